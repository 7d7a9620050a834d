#include "core/tools/device_info_manager.h"

#include "core/log/log.h"
#include "core/tools/flasher_output.h"


DeviceInfo DeviceInfoManager::_parse_device_info(const QString &answer, const DeviceRecord &device)
{
    const DeviceInfo info = parse_device_info_answer(answer);
    log_message(QStringLiteral("✅ Получена информация об устройстве %1: Bootloader=%2, Firmware=%3, Signature=%4")
                    .arg(device.text(&DeviceRecord::modbus_id), info.bootloader, info.firmware, info.signature));
    return info;
}
