#include "core/jobs/address_change_job.h"

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/log.h"
#include "core/process_manager.h"

#include <utility>

AddressChangeJob::AddressChangeJob(OperationManager &operations, const DeviceRecord &device, int new_address,
                                   QObject *parent)
    : DeviceJob(parent)
    , operations_(operations)
    , device_(device)
    , new_address_(new_address)
{
}

QString AddressChangeJob::interruption_risk() const
{
    return risk();
}

QString AddressChangeJob::risk()
{
    return QStringLiteral("Прерванная смена адреса может оставить устройство как на старом, так и на новом адресе.");
}

QString AddressChangeJob::description() const
{
    return QStringLiteral("смена адреса");
}

bool AddressChangeJob::do_start()
{
    const QStringList command = DeviceManager::create_address_change_command(device_, new_address_);
    set_command(command);
    log_message(QStringLiteral("🔄 Выполняем смену адреса устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device_.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Серийный номер: ") + device_.text(&DeviceRecord::serial_dec));
    log_message(QStringLiteral("   Текущий адрес: %1 -> Новый адрес: %2").arg(old_address()).arg(new_address_));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    if (operations_.refuse_if_busy()) {
        log_message(QStringLiteral("❌ Не удалось запустить процесс смены адреса"));
        return false;
    }
    const QString port = device_.text(&DeviceRecord::port);
    if (!take_port(operations_.port_gate, port, PortGate::Use::Operation, [this] { start_when_port_free(); })) {
        waiting_for_port_ = true;
        operations_.set_waiting(true);
        log_message(QStringLiteral("⏳ На порту %1 идёт запрос информации об устройстве: смена адреса начнётся после него")
                        .arg(port));
        return true;
    }
    return run_tool();
}

void AddressChangeJob::start_when_port_free()
{
    waiting_for_port_ = false;
    operations_.set_waiting(false);
    if (!run_tool())
        finish(Outcome::NotStarted, start_error());
}

bool AddressChangeJob::run_tool()
{
    const bool started = operations_.execute_operation_async(
        command(), [this](const QString &text) { on_output(text); },
        [this](int exit_code, QProcess::ExitStatus) { on_finished(exit_code); });
    if (!started) {
        set_start_error(operations_.start_error());
        log_message(QStringLiteral("❌ Не удалось запустить процесс смены адреса"));
    }
    return started;
}

void AddressChangeJob::do_kill()
{
    if (std::exchange(waiting_for_port_, false)) {
        operations_.set_waiting(false);
        return;
    }
    operations_.process_manager.terminate_and_release(STOP_KILL_TIMEOUT_MS);
}

void AddressChangeJob::on_output(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        log_message(QStringLiteral("Смена адреса: ") + trimmed);
}

void AddressChangeJob::on_finished(int exit_code)
{
    if (exit_code != 0) {
        finish(Outcome::Failed, QStringLiteral("Ошибка смены адреса (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Адрес успешно изменен\nСтарый Адрес: %1\nНовый Адрес: %2")
                    .arg(old_address())
                    .arg(new_address_));
    finish(Outcome::Succeeded, QString());
}
