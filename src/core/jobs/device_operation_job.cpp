#include "core/jobs/device_operation_job.h"

#include "core/app/log.h"
#include "core/process/operation_manager.h"
#include "core/session/port_gate.h"

#include <utility>

DeviceOperationJob::DeviceOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                                       QObject *parent)
    : DeviceJob(parent)
    , operations_(operations)
    , device_(device)
    , gate_(gate)
{
}

bool DeviceOperationJob::do_start()
{
    log_banner();
    if (changes_nothing())
        return false;
    set_command(announce());
    if (operations_.refuse_if_busy()) {
        log_message(not_started_line());
        return false;
    }
    if (!take_port(gate_, port(), PortGate::Use::Operation, [this] { start_when_port_free(); })) {
        waiting_for_port_ = true;
        operations_.set_waiting(true);
        log_message(port_wait_line(port(), waited_for().value_or(PortGate::Use::Query), description()));
        return true;
    }
    return run_tool();
}

void DeviceOperationJob::start_when_port_free()
{
    waiting_for_port_ = false;
    operations_.set_waiting(false);
    if (!run_tool())
        finish(Outcome::NotStarted, start_error());
}

bool DeviceOperationJob::run_tool()
{
    const bool started = operations_.execute_operation_async(
        command(), [this](const QString &text) { on_output(text); },
        [this](int exit_code, QProcess::ExitStatus) { on_finished(exit_code); });
    if (!started) {
        set_start_error(operations_.start_error());
        log_message(not_started_line());
    }
    return started;
}

void DeviceOperationJob::do_kill()
{
    if (std::exchange(waiting_for_port_, false)) {
        operations_.set_waiting(false);
        return;
    }
    operations_.terminate_and_release(STOP_KILL_TIMEOUT_MS);
}
