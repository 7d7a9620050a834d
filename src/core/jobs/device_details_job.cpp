/*
 * Asks one device for its details by running the flasher once. do_start() takes the port,
 * run_query() starts the tool and the time limit, and on_finished() parses the answer. Past the
 * limit, on_time_limit() asks the tool to end and arms a second timer, which gives up on a tool
 * that still does not. Failures of the query go through fail(), so that a log line, a blank answer
 * and a Failed result come together.
 */
#include "core/jobs/device_details_job.h"

#include "core/tools/device_info_manager.h"
#include "core/tools/output_decoding.h"
#include "core/tools/device_manager.h"
#include "core/tools/flasher_output.h"
#include "core/log/log.h"

DeviceDetailsJob::DeviceDetailsJob(PortGate &gate, const DeviceRecord &device, std::chrono::milliseconds timeout,
                                   QObject *parent)
    : DeviceJob(parent)
    , gate_(gate)
    , device_(device)
    , timeout_(timeout)
{
    // The query's own failure line says why a flasher could not start.
    runner_.set_start_failure_logged(false);
    limit_timer_.setSingleShot(true);
    limit_timer_.setTimerType(Qt::PreciseTimer);
    connect(&limit_timer_, &QTimer::timeout, this, &DeviceDetailsJob::on_time_limit);
    give_up_timer_.setSingleShot(true);
    connect(&give_up_timer_, &QTimer::timeout, this, &DeviceDetailsJob::give_up_on_tool);
}

QString DeviceDetailsJob::description() const
{
    return QStringLiteral("получение информации об устройстве");
}

void DeviceDetailsJob::do_start()
{
    const QString port = device_.text(&DeviceRecord::port);
    // A turn granted at once runs the query here; the callback serves a turn that comes later.
    // Only a wait for a scan is logged.
    const PortTurn turn = take_port(gate_, port, PortGate::Use::Query, [this] { run_query(); });
    if (turn == PortTurn::Granted)
        run_query();
    else if (turn == PortTurn::Waiting && waited_for() == PortGate::Use::Scan)
        log_port_wait(port);
}

void DeviceDetailsJob::run_query()
{
    const QString modbus_id = device_.text(&DeviceRecord::modbus_id);
    const QStringList command = DeviceManager::create_device_info_command(device_);
    set_command(command);
    log_message(QStringLiteral("🔍 Получаем информацию об устройстве %1...").arg(modbus_id));
    // Both channels stay unread until the end: the answer is decoded as a whole.
    if (!runner_.start_process_async(command, {}, [this](int exit_code, QProcess::ExitStatus) { on_finished(exit_code); })) {
        fail(QStringLiteral("❌ Ошибка получения информации устройства %1: %2").arg(modbus_id, runner_.start_error()),
             runner_.start_error());
        return;
    }
    // Started after the tool, so time spent waiting for the port does not count against the limit.
    limit_timer_.start(timeout_);
}

void DeviceDetailsJob::on_time_limit()
{
    // Set before the stop, because the ending process leads to on_finished(), which must report a
    // timeout and not the exit code of a tool that was stopped.
    timed_out_ = true;
    // Asked to end, killed past a grace time; one that outlives even that is left behind.
    runner_.stop_process();
    // Covers the grace time before the kill and the wait after it, so the job gives up only when
    // both have passed.
    give_up_timer_.start(STOP_KILL_TIMEOUT_MS + KILLED_PROCESS_WAIT_MS);
}

void DeviceDetailsJob::give_up_on_tool()
{
    log_message(QStringLiteral("⚠️ Процесс не завершился после принудительной остановки: ") + command().value(0));
    // No further wait: the give-up timer has already used up the time allowed.
    runner_.terminate_and_release(std::chrono::milliseconds(0));
    fail(QStringLiteral("⏰ Таймаут получения информации устройства %1").arg(device_.text(&DeviceRecord::modbus_id)),
         QStringLiteral("Таймаут"));
}

void DeviceDetailsJob::on_finished(int exit_code)
{
    // Neither timer may fire for a process that has ended, or the job would report a timeout after
    // its result.
    limit_timer_.stop();
    give_up_timer_.stop();
    const QString modbus_id = device_.text(&DeviceRecord::modbus_id);
    // Checked before the exit code: once the limit has passed, even a tool that ended with 0
    // counts as timed out and its output is not read.
    if (timed_out_) {
        fail(QStringLiteral("⏰ Таймаут получения информации устройства %1").arg(modbus_id), QStringLiteral("Таймаут"));
        return;
    }
    const QByteArray standard_output = runner_.read_all_standard_output();
    const QByteArray standard_error = runner_.read_all_standard_error();
    if (exit_code != 0) {
        const QString text = decode_utf8_dropping_invalid(standard_error);
        const QString error = text.isEmpty() ? QStringLiteral("Unknown error") : text.trimmed();
        fail(QStringLiteral("❌ Ошибка получения информации устройства %1: %2").arg(modbus_id, error), error);
        return;
    }
    info_ = DeviceInfoManager::_parse_device_info(decode_utf8_dropping_invalid(standard_output), device_);
    log_message(QStringLiteral("✅ Устройство %1: Bootloader=%2, Firmware=%3").arg(modbus_id, info_.bootloader, info_.firmware));
    finish(Outcome::Succeeded, QString());
}

void DeviceDetailsJob::fail(const QString &log_line, const QString &message)
{
    log_message(log_line);
    // Cleared before finish(), because whoever hears the result reads info() at that moment.
    info_ = DeviceInfo();
    finish(Outcome::Failed, message);
}

void DeviceDetailsJob::do_kill()
{
    // A killed job must not go on to report a timeout, so both timers stop before the process is
    // released.
    limit_timer_.stop();
    give_up_timer_.stop();
    runner_.terminate_and_release(STOP_KILL_TIMEOUT_MS);
}
