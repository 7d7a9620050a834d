/*
 * Fills in the hooks of a device operation for an address change. announce() builds the tool's
 * command from the device record and the new address, logs both and returns the command;
 * on_output() copies the tool's text to the log; on_finished() turns the exit code into the job's
 * result. Nothing here writes the new address into the record, so old_address() still gives the
 * former one in the success message.
 */
#include "core/jobs/address_change_job.h"

#include "core/app/constants.h"
#include "core/tools/device_manager.h"
#include "core/app/log.h"
#include "core/process/operation_manager.h"

AddressChangeJob::AddressChangeJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, int new_address,
                                   QObject *parent)
    : DeviceOperationJob(operations, gate, device, parent)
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

QStringList AddressChangeJob::announce()
{
    const QStringList command = DeviceManager::create_address_change_command(device_, new_address_);
    log_message(QStringLiteral("🔄 Выполняем смену адреса устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device_.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Серийный номер: ") + device_.text(&DeviceRecord::serial_dec));
    log_message(QStringLiteral("   Текущий адрес: %1 -> Новый адрес: %2").arg(old_address()).arg(new_address_));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    return command;
}

QString AddressChangeJob::not_started_line() const
{
    return QStringLiteral("❌ Не удалось запустить процесс смены адреса");
}

void AddressChangeJob::on_output(const QString &text)
{
    // Chunks of white space alone are dropped, or the log would fill with lines holding only the
    // prefix.
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        log_message(QStringLiteral("Смена адреса: ") + trimmed);
}

void AddressChangeJob::on_finished(int exit_code)
{
    // The exit code alone decides the outcome; the tool's output is logged but not searched for
    // errors.
    if (exit_code != 0) {
        finish(Outcome::Failed, QStringLiteral("Ошибка смены адреса (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Адрес успешно изменен\nСтарый Адрес: %1\nНовый Адрес: %2")
                    .arg(old_address())
                    .arg(new_address_));
    finish(Outcome::Succeeded, QString());
}

void AddressChangeJob::log_banner() const
{
    log_operation_banner(QStringLiteral("Смена адреса устройства"), device_, QStringLiteral("Новый адрес: %1").arg(new_address_));
}

bool AddressChangeJob::changes_nothing() const
{
    // Compared as text: "12" equals a new address of 12, while "012" or an empty address counts as
    // a change.
    return old_address() == QString::number(new_address_);
}
