#include "core/jobs/scan_job.h"

#include "core/device_manager.h"
#include "core/log.h"

ScanJob::ScanJob(const QString &port, const QString &baud_rate, bool debug_mode, bool legacy_mode, QObject *parent)
    : DeviceJob(parent)
    , port_(port)
    , baud_rate_(baud_rate)
    , debug_mode_(debug_mode)
    , legacy_mode_(legacy_mode)
{
    runner_.on_stdout = [this](const QString &text) { read_stdout(text); };
    runner_.on_stderr = [this](const QString &text) { read_stderr(text); };
    runner_.on_finished = [this](int exit_code, QProcess::ExitStatus) { read_end(exit_code); };
}

QString ScanJob::description() const
{
    return QStringLiteral("поиск устройств");
}

bool ScanJob::do_start()
{
    log_message(QStringLiteral("🔍 Сканирование сети..."));
    const QStringList command = DeviceManager::create_scanner_command(port_, baud_rate_, debug_mode_, legacy_mode_);
    set_command(command);
    log_message(QStringLiteral("Запускаем команду: ") + command.join(QLatin1Char(' ')));
    reader_.emplace(port_, baud_rate_);
    output_began_ = false;
    if (!runner_.start_process(command)) {
        set_start_error(runner_.start_error());
        return false;
    }
    return true;
}

void ScanJob::do_kill()
{
    // Like a runner that starts another tool: the old one is killed, not asked.
    runner_.terminate_and_release(std::chrono::milliseconds(0));
}

void ScanJob::stop()
{
    runner_.stop_process();
}

void ScanJob::read_stdout(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    log_message(QStringLiteral("STDOUT: ") + text.trimmed());
    if (!reader_)
        reader_.emplace(port_, baud_rate_);
    if (!output_began_) {
        output_began_ = true;
        emit output_began();
    }
    // A device block can span chunks, and a line can be cut between two of them.
    emit blocks_found(reader_->feed(text));
}

void ScanJob::read_stderr(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    log_message(QStringLiteral("STDERR: ") + text.trimmed());
}

void ScanJob::read_end(int exit_code)
{
    log_message(QStringLiteral("Процесс сканирования завершен с кодом: %1").arg(exit_code));
    if (reader_)
        emit blocks_found(reader_->finish());
    reader_.reset();
    output_began_ = false;
    emit finished(exit_code);
    finish(Outcome::Succeeded, QString());
}
