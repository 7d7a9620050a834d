#include "core/jobs/speed_change_job.h"

#include "core/app/constants.h"
#include "core/tools/device_manager.h"
#include "core/app/log.h"
#include "core/process/operation_manager.h"

SpeedChangeJob::SpeedChangeJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, const QString &new_speed,
                               QObject *parent)
    : DeviceOperationJob(operations, gate, device, parent)
    , new_speed_(new_speed)
{
}

QString SpeedChangeJob::interruption_risk() const
{
    return QStringLiteral("Прерванная смена скорости может оставить устройство как на старой, так и на новой скорости.");
}

QString SpeedChangeJob::description() const
{
    return QStringLiteral("смена скорости");
}

QStringList SpeedChangeJob::announce()
{
    const QStringList command =
        DeviceManager::create_modbus_command(device_, QStringLiteral("change_baud_rate"), new_speed_);
    log_message(QStringLiteral("🔄 Изменение скорости устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device_.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + device_.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Текущая скорость: %1 -> Новая скорость: %2").arg(old_speed(), new_speed_));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    return command;
}

QString SpeedChangeJob::not_started_line() const
{
    return QStringLiteral("❌ Не удалось запустить процесс изменения скорости");
}

void SpeedChangeJob::on_finished(int exit_code)
{
    if (exit_code != 0) {
        finish(Outcome::Failed, QStringLiteral("Ошибка изменения скорости (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Скорость успешно изменена\nСтарая скорость: %1\nНовая скорость: %2")
                    .arg(old_speed(), new_speed_));
    finish(Outcome::Succeeded, QString());
}

void SpeedChangeJob::log_banner() const
{
    log_operation_banner(QStringLiteral("Смена скорости устройства"), device_, QStringLiteral("Новая скорость: ") + new_speed_);
}

bool SpeedChangeJob::changes_nothing() const
{
    return old_speed() == new_speed_;
}
