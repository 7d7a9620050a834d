#include "core/jobs/firmware_update_job.h"

#include "core/app/constants.h"
#include "core/tools/device_manager.h"
#include "core/tools/flasher_output.h"
#include "core/log/log.h"
#include "core/process/operation_manager.h"

FirmwareUpdateJob::FirmwareUpdateJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                                     const QString &firmware_file, Delays delays, QObject *parent)
    : DeviceOperationJob(operations, gate, device, parent)
    , firmware_file_(firmware_file)
    , delays_(delays)
{
    step_timer_.setSingleShot(true);
    step_timer_.setTimerType(Qt::PreciseTimer);
    connect(&step_timer_, &QTimer::timeout, this, &FirmwareUpdateJob::on_step_timer);
}

QString FirmwareUpdateJob::description() const
{
    return QStringLiteral("обновление прошивки");
}

QString FirmwareUpdateJob::interruption_risk() const
{
    return QStringLiteral("Прерванное обновление прошивки может оставить устройство неработоспособным.");
}

void FirmwareUpdateJob::do_start()
{
    log_operation_banner(QStringLiteral("Обновление прошивки"), device_, QStringLiteral("Файл: ") + firmware_file_);
    log_message(QStringLiteral("🔧 Начинаем обновление прошивки..."));
    // The port stays taken through every step, the pauses between them included.
    step_ = Step::WaitingForPort;
    // Its own steps meet the guard: a check refused while another tool runs falls back to the standard
    // settings, a refused flash fails the update.
    begin(WhenBusy::GoOn);
}

void FirmwareUpdateJob::run()
{
    check_support();
}

void FirmwareUpdateJob::do_kill()
{
    step_timer_.stop();
    if (step_ != Step::WaitingToFlash && step_ != Step::WaitingToComplete)
        DeviceOperationJob::do_kill();
    step_ = Step::Done;
}

void FirmwareUpdateJob::do_stop()
{
    if (writing_begun() || step_ == Step::Done)
        return;
    step_timer_.stop();
    // The register check only reads: it is ended like a search.
    DeviceOperationJob::do_kill();
    step_ = Step::Done;
    log_message(QStringLiteral("🛑 Обновление прошивки остановлено до начала записи: устройство не затронуто"));
    finish(Outcome::Stopped, QStringLiteral("обновление остановлено до начала записи, устройство не затронуто"));
}

void FirmwareUpdateJob::check_support()
{
    step_ = Step::CheckingSupport;
    const QStringList command = DeviceManager::create_register_131_check_command(device_);
    log_message(QStringLiteral("🔍 Проверяем поддержку -J: ") + command.join(QLatin1Char(' ')));
    if (!run_tool(command, {}, [this](int exit_code) { on_check_finished(exit_code); })) {
        log_message(QStringLiteral("❌ Не удалось запустить проверку поддержки -J"));
        standard_settings_ = true;
        wait_for(Step::WaitingToFlash, delays_.flash_start);
    }
}

void FirmwareUpdateJob::on_check_finished(int exit_code)
{
    standard_settings_ = exit_code != 0;
    if (standard_settings_)
        log_message(QStringLiteral("❌ Устройство НЕ поддерживает -J, используем стандартные настройки (-j)"));
    else
        log_message(QStringLiteral("✅ Устройство поддерживает -J, используем текущую скорость"));
    // Flashing starts from the timer: the check's own notification is still being delivered here.
    wait_for(Step::WaitingToFlash, delays_.flash_start);
}

void FirmwareUpdateJob::flash()
{
    step_ = Step::Flashing;
    flash_started_ = true;
    const QStringList command = standard_settings_
        ? DeviceManager::create_standard_flash_command(device_, firmware_file_)
        : DeviceManager::create_flash_command(device_, firmware_file_);
    log_message(standard_settings_ ? QStringLiteral("🔄 Прошиваем со стандартными настройками (-j)")
                                   : QStringLiteral("⚡ Прошиваем с текущими настройками (-J)"));
    log_message(QStringLiteral("Команда: ") + command.join(QLatin1Char(' ')));
    emit progress(0);
    if (!run_tool(command, [this](const QString &output) { on_flash_output(output); },
                  [this](int exit_code) { on_flash_finished(exit_code); })) {
        fail(QStringLiteral("Не удалось запустить процесс прошивки"));
    }
}

void FirmwareUpdateJob::on_flash_output(const QString &output)
{
    const QString text = output.trimmed();
    if (text.isEmpty())
        return;
    log_message(QStringLiteral("Прошивка: ") + text);
    if (const std::optional<int> value = parse_flash_progress(output); value && *value >= 0 && *value <= 100)
        emit progress(*value);
}

void FirmwareUpdateJob::on_flash_finished(int exit_code)
{
    if (exit_code != 0) {
        emit progress(0);
        fail(QStringLiteral("Ошибка прошивки (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Прошивка успешно завершена!"));
    emit progress(100);
    wait_for(Step::WaitingToComplete, delays_.completion);
}

void FirmwareUpdateJob::wait_for(Step step, std::chrono::milliseconds delay)
{
    step_ = step;
    step_timer_.start(delay);
}

void FirmwareUpdateJob::on_step_timer()
{
    if (step_ == Step::WaitingToFlash)
        flash();
    else if (step_ == Step::WaitingToComplete)
        complete();
}

void FirmwareUpdateJob::complete()
{
    step_ = Step::Done;
    log_message(QStringLiteral("🎉 Обновление прошивки полностью завершено!"));
    finish(Outcome::Succeeded, QString());
}

void FirmwareUpdateJob::fail(const QString &message)
{
    step_ = Step::Done;
    log_message(QStringLiteral("❌ ") + message);
    finish(Outcome::Failed, message);
}
