/*
 * Describes the address change and the speed change as plain ToolOperation values; nothing is run
 * or logged here. Each function reads the old value from the device record while building, so
 * every text keeps that value even if the record is updated later. ToolOperationJob then takes the
 * fields in its own order: banner, refusal, announcement, command, result.
 */
#include "core/jobs/tool_operations.h"

#include "core/rules/device_rules.h"
#include "core/tools/device_manager.h"

QString address_change_risk()
{
    return QStringLiteral("Прерванная смена адреса может оставить устройство как на старом, так и на новом адресе.");
}

ToolOperation address_change(const DeviceRecord &device, int new_address)
{
    const QString old_address = device.text(&DeviceRecord::modbus_id);
    ToolOperation operation;
    operation.description = QStringLiteral("смена адреса");
    operation.risk = address_change_risk();
    operation.banner = QStringLiteral("Смена адреса устройства");
    operation.banner_extra = QStringLiteral("Новый адрес: %1").arg(new_address);
    // Only the presence of a refusal matters here; its text is dropped.
    operation.changes_nothing = address_unchanged_refusal(device, new_address).has_value();
    // Going from address 12 to 25, the last line reads "Текущий адрес: 12 -> Новый адрес: 25".
    operation.announcement = {
        QStringLiteral("🔄 Выполняем смену адреса устройства:"),
        QStringLiteral("   Устройство: ") + device.text(&DeviceRecord::model),
        QStringLiteral("   Серийный номер: ") + device.text(&DeviceRecord::serial_dec),
        QStringLiteral("   Текущий адрес: %1 -> Новый адрес: %2").arg(old_address).arg(new_address),
    };
    operation.command_label = QStringLiteral("   Команда: ");
    // The first element must be the program file, since will_be_refused checks that it can be
    // started.
    operation.command = DeviceManager::create_address_change_command(device, new_address);
    operation.not_started_line = QStringLiteral("❌ Не удалось запустить процесс смены адреса");
    operation.output_label = QStringLiteral("Смена адреса: ");
    // "%1" stays unfilled on purpose: the exit code is known only when the tool ends.
    operation.failure = QStringLiteral("Ошибка смены адреса (код: %1)");
    // One message with two line breaks; the log file splits it into three lines, each with the
    // same time stamp.
    operation.success_line =
        QStringLiteral("✅ Адрес успешно изменен\nСтарый Адрес: %1\nНовый Адрес: %2").arg(old_address).arg(new_address);
    return operation;
}

ToolOperation speed_change(const DeviceRecord &device, const QString &new_speed)
{
    const QString old_speed = device.text(&DeviceRecord::baud_rate);
    ToolOperation operation;
    operation.description = QStringLiteral("смена скорости");
    operation.risk =
        QStringLiteral("Прерванная смена скорости может оставить устройство как на старой, так и на новой скорости.");
    operation.banner = QStringLiteral("Смена скорости устройства");
    operation.banner_extra = QStringLiteral("Новая скорость: ") + new_speed;
    operation.changes_nothing = speed_unchanged_refusal(device, new_speed).has_value();
    operation.announcement = {
        QStringLiteral("🔄 Изменение скорости устройства:"),
        QStringLiteral("   Устройство: ") + device.text(&DeviceRecord::model),
        QStringLiteral("   Адрес: ") + device.text(&DeviceRecord::modbus_id),
        QStringLiteral("   Текущая скорость: %1 -> Новая скорость: %2").arg(old_speed, new_speed),
    };
    operation.command_label = QStringLiteral("   Команда: ");
    // The speed stays text all the way from the request to the command builder.
    operation.command = DeviceManager::create_modbus_command(device, QStringLiteral("change_baud_rate"), new_speed);
    operation.not_started_line = QStringLiteral("❌ Не удалось запустить процесс изменения скорости");
    // output_label is left empty for this operation, so what the tool prints is not logged.
    operation.failure = QStringLiteral("Ошибка изменения скорости (код: %1)");
    // Both speeds go in through one arg call, so a "%2" inside the first text would not be taken
    // for a placeholder.
    operation.success_line =
        QStringLiteral("✅ Скорость успешно изменена\nСтарая скорость: %1\nНовая скорость: %2").arg(old_speed, new_speed);
    return operation;
}
