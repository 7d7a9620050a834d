/*
 * Runs a device operation in one of two modes, chosen in begin() by whether a lease was handed
 * over. On its own it checks the shared guard, takes the port and starts tools through
 * operations_; under a parent it skips the guard and uses its own runner_. A hold on the guard is
 * taken while the port is awaited, and stop_waiting() gives it back once the port is granted or
 * refused.
 */
#include "core/jobs/device_operation_job.h"

#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"

#include <utility>

DeviceOperationJob::DeviceOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                                       QObject *parent)
    : DeviceJob(parent)
    , operations_(operations)
    , device_(device)
    , gate_(gate)
{
}

void DeviceOperationJob::begin(WhenBusy when_busy, const QString &not_started)
{
    // Must be read before take_port(), which stores a lease of the job's own and would make this
    // look like a parent's.
    under_parent_ = lease() != nullptr;
    if (!under_parent_ && when_busy == WhenBusy::Refuse && operations_.refuse_if_busy()) {
        if (!not_started.isEmpty())
            log_message(not_started);
        finish(Outcome::Busy);
        return;
    }
    switch (take_port(gate_, port(), PortGate::Use::Operation, [this] { on_port_granted(); })) {
    case PortTurn::Granted:
        run();
        return;
    case PortTurn::Waiting:
        operations_.hold();
        holds_guard_ = true;
        log_port_wait(port());
        return;
    case PortTurn::Refused:
        return;
    }
}

void DeviceOperationJob::stop_waiting()
{
    // The exchange makes a call without a hold harmless, such as a refusal that comes without any
    // wait.
    if (std::exchange(holds_guard_, false))
        operations_.let_go();
}

void DeviceOperationJob::port_refused()
{
    stop_waiting();
}

void DeviceOperationJob::on_port_granted()
{
    // The waiting hold is returned before run(), whose tools go through the guard themselves.
    stop_waiting();
    run();
}

bool DeviceOperationJob::run_tool(const QStringList &command, OutputCallback output,
                                  std::function<void(int exit_code)> finished)
{
    set_command(command);
    auto on_finished = [finished = std::move(finished)](int exit_code, QProcess::ExitStatus) { finished(exit_code); };
    if (under_parent()) {
        const bool started = runner_.start_process_async(command, std::move(output), std::move(on_finished));
        if (!started)
            set_start_error(runner_.start_error());
        return started;
    }
    const bool started = operations_.execute_operation_async(command, std::move(output), std::move(on_finished));
    if (!started)
        set_start_error(operations_.start_error());
    return started;
}

void DeviceOperationJob::do_kill()
{
    if (is_waiting_for_port()) {
        stop_waiting();
        return;
    }
    if (under_parent())
        runner_.terminate_and_release(STOP_KILL_TIMEOUT_MS);
    else
        operations_.terminate_and_release(STOP_KILL_TIMEOUT_MS);
}
