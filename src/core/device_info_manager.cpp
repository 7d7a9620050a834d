#include "core/device_info_manager.h"

#include "core/device_manager.h"
#include "core/log.h"
#include "core/process_manager.h"
#include "core/flasher_output.h"

#include <QStringDecoder>

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    text.remove(QChar::ReplacementCharacter);
    return text;
}

DeviceInfo DeviceInfoManager::get_device_info(const DeviceRecord &device, std::chrono::milliseconds timeout)
{
    const QString modbus_id = device.text(&DeviceRecord::modbus_id);
    const QStringList command = DeviceManager::create_device_info_command(device);
    log_message(QStringLiteral("🔍 Получаем информацию об устройстве %1...").arg(modbus_id));

    const SyncRunResult result = run_process_sync(command, timeout);
    if (result.timed_out) {
        log_message(QStringLiteral("⏰ Таймаут получения информации устройства %1").arg(modbus_id));
        return _get_empty_info();
    }
    if (!result.started) {
        log_message(QStringLiteral("❌ Ошибка получения информации устройства %1: %2").arg(modbus_id, result.error));
        return _get_empty_info();
    }
    if (result.exit_code != 0) {
        const QString standard_error = decode_utf8_dropping_invalid(result.standard_error);
        const QString error = standard_error.isEmpty() ? QStringLiteral("Unknown error") : standard_error.trimmed();
        log_message(QStringLiteral("❌ Ошибка получения информации устройства %1: %2").arg(modbus_id, error));
        return _get_empty_info();
    }
    const DeviceInfo info = _parse_device_info(decode_utf8_dropping_invalid(result.standard_output), device);
    log_message(QStringLiteral("✅ Устройство %1: Bootloader=%2, Firmware=%3").arg(modbus_id, info.bootloader, info.firmware));
    return info;
}

DeviceInfo DeviceInfoManager::_parse_device_info(const QString &answer, const DeviceRecord &device)
{
    const DeviceInfo info = parse_device_info_answer(answer);
    log_message(QStringLiteral("✅ Получена информация об устройстве %1: Bootloader=%2, Firmware=%3, Signature=%4")
                    .arg(device.text(&DeviceRecord::modbus_id), info.bootloader, info.firmware, info.signature));
    return info;
}

DeviceInfo DeviceInfoManager::_get_empty_info()
{
    return DeviceInfo();
}
