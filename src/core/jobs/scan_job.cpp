#include "core/jobs/scan_job.h"

#include "core/tools/device_manager.h"
#include "core/log/log.h"
#include "core/process/port_gate.h"

ScanJob::ScanJob(PortGate &gate, const QString &port, const QString &baud_rate, bool debug_mode, bool legacy_mode,
                 QObject *parent)
    : SearchJob(parent)
    , gate_(gate)
    , port_(port)
    , baud_rate_(baud_rate)
    , debug_mode_(debug_mode)
    , legacy_mode_(legacy_mode)
{
    connect(&runner_, &ProcessManager::on_stdout, this, &ScanJob::read_stdout);
    connect(&runner_, &ProcessManager::on_stderr, this, &ScanJob::read_stderr);
    connect(&runner_, &ProcessManager::on_finished, this, [this](int exit_code, QProcess::ExitStatus status) {
        crashed_ = status == QProcess::CrashExit;
        read_end(exit_code);
    });
}

QStringList ScanJob::scanner_failures() const
{
    if (const std::optional<QString> failure = scanner_failure())
        return {baud_rate_ + QStringLiteral(": ") + *failure};
    return {};
}

QHash<QString, QString> ScanJob::incomplete_speeds() const
{
    if (const std::optional<QString> why = incompleteness())
        return {{baud_rate_, *why}};
    return {};
}

std::optional<QString> ScanJob::incompleteness() const
{
    if (stopped_)
        return QStringLiteral("поиск остановлен");
    return scanner_failure();
}

namespace {
QString flag_text(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

void ScanJob::log_banner() const
{
    const QString frame = QStringLiteral("+") + QString(49, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" Начинаем поиск устройств...").leftJustified(51, QLatin1Char(' ')));
    log_message(QStringLiteral("  * Serial Порт : %1 ").arg(port_));
    log_message(QStringLiteral("  * Скорость    : %1   ").arg(baud_rate_));
    log_message(QStringLiteral("  * Debug mode  : %1  ").arg(flag_text(debug_mode_)));
    log_message(QStringLiteral("  * Legacy mode : %1 ").arg(flag_text(legacy_mode_)));
    log_message(frame);
}

void ScanJob::do_start()
{
    log_banner();
    const PortTurn turn = take_port(gate_, port_, PortGate::Use::Scan, [this] { start_scanner(); });
    if (turn == PortTurn::Waiting)
        log_port_wait(port_);
    if (turn == PortTurn::Granted)
        start_scanner();
}

void ScanJob::start_scanner()
{
    if (!run_scanner())
        finish(Outcome::NotStarted, start_error());
}

bool ScanJob::run_scanner()
{
    log_message(QStringLiteral("🔍 Сканирование сети..."));
    const QStringList command = DeviceManager::create_scanner_command(port_, baud_rate_, debug_mode_, legacy_mode_);
    set_command(command);
    log_message(QStringLiteral("Запускаем команду: ") + command.join(QLatin1Char(' ')));
    reader_.emplace(port_, baud_rate_);
    output_began_ = false;
    found_count_ = 0;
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

std::optional<QString> ScanJob::scanner_failure() const
{
    // A scanner ended on request is no failure of its own.
    if (stopped_ || !exit_code_)
        return std::nullopt;
    if (crashed_)
        return QStringLiteral("сканер завершился аварийно");
    if (*exit_code_ != 0)
        return QStringLiteral("сканер завершился с кодом %1").arg(*exit_code_);
    return std::nullopt;
}

void ScanJob::do_stop()
{
    stopped_ = true;
    if (is_waiting_for_port())
        kill();
    else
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
    report(reader_->feed(text));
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
        report(reader_->finish());
    reader_.reset();
    output_began_ = false;
    exit_code_ = exit_code;
    finish(Outcome::Succeeded);
}

void ScanJob::report(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    for (const ScannerOutputReader::BlockUpdate &update : updates)
        found_count_ = std::max(found_count_, update.index + 1);
    emit blocks_found(updates);
}
