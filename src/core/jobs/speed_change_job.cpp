#include "core/jobs/speed_change_job.h"

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/log.h"
#include "core/process_manager.h"

#include <utility>

SpeedChangeJob::SpeedChangeJob(OperationManager &operations, const DeviceRecord &device, const QString &new_speed,
                               QObject *parent)
    : DeviceJob(parent)
    , operations_(operations)
    , device_(device)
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

bool SpeedChangeJob::do_start()
{
    const QStringList command =
        DeviceManager::create_modbus_command(device_, QStringLiteral("change_baud_rate"), new_speed_);
    set_command(command);
    log_message(QStringLiteral("🔄 Изменение скорости устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device_.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + device_.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Текущая скорость: %1 -> Новая скорость: %2").arg(old_speed(), new_speed_));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    if (operations_.refuse_if_busy()) {
        log_message(QStringLiteral("❌ Не удалось запустить процесс изменения скорости"));
        return false;
    }
    const QString port = device_.text(&DeviceRecord::port);
    if (!take_port(operations_.port_gate, port, PortGate::Use::Operation, [this] { start_when_port_free(); })) {
        waiting_for_port_ = true;
        operations_.set_waiting(true);
        log_message(QStringLiteral("⏳ На порту %1 идёт запрос информации об устройстве: смена скорости начнётся после него")
                        .arg(port));
        return true;
    }
    return run_tool();
}

void SpeedChangeJob::start_when_port_free()
{
    waiting_for_port_ = false;
    operations_.set_waiting(false);
    if (!run_tool())
        finish(Outcome::NotStarted, start_error());
}

bool SpeedChangeJob::run_tool()
{
    const bool started = operations_.execute_operation_async(
        command(), {}, [this](int exit_code, QProcess::ExitStatus) { on_finished(exit_code); });
    if (!started) {
        set_start_error(operations_.start_error());
        log_message(QStringLiteral("❌ Не удалось запустить процесс изменения скорости"));
    }
    return started;
}

void SpeedChangeJob::do_kill()
{
    if (std::exchange(waiting_for_port_, false)) {
        operations_.set_waiting(false);
        return;
    }
    operations_.process_manager.terminate_and_release(STOP_KILL_TIMEOUT_MS);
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
