/*
 * Turns a device's info answer into DeviceInfo, logging what was read, and decodes raw bytes to
 * text.
 */
#include "core/device_info_manager.h"

#include "core/log.h"
#include "core/flasher_output.h"

#include <QStringDecoder>

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as invalid instead of waiting for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    text.remove(QChar::ReplacementCharacter);
    return text;
}

DeviceInfo DeviceInfoManager::_parse_device_info(const QString &answer, const DeviceRecord &device)
{
    const DeviceInfo info = parse_device_info_answer(answer);
    log_message(QStringLiteral("✅ Получена информация об устройстве %1: Bootloader=%2, Firmware=%3, Signature=%4")
                    .arg(device.text(&DeviceRecord::modbus_id), info.bootloader, info.firmware, info.signature));
    return info;
}
