#pragma once

#include "core/process/process_manager.h"

#include <chrono>

// One device operation at a time: refuses a start while the previous tool still runs, while an operation waits
// for its port, and while a run of many devices holds it. Jobs working under such a run's port lease run their
// tools on runners of their own and never meet it.
class OperationManager
{
public:
    OperationManager() = default;

    bool execute_operation_async(const QStringList &command, OutputCallback stdout_callback = {},
                                 FinishedCallback finished_callback = {});
    // Why the last start failed (the system's words); empty after a start, or when the guard refused it.
    QString start_error() const { return refused_ ? QString() : process_manager.start_error(); }
    // True, with the guard's warning logged, while a tool runs or the guard is held.
    bool refuse_if_busy();
    bool is_busy() const { return process_manager.is_running() || holds_ > 0; }
    // Held by an operation waiting for its port, or by a run of many devices for its whole length: others are
    // refused meanwhile. Every hold() is matched by one let_go().
    void hold() { ++holds_; }
    void let_go() { holds_ = holds_ > 0 ? holds_ - 1 : 0; }
    // Whether the operation's tool runs now.
    bool is_running() const { return process_manager.is_running(); }
    // Asks the operation's tool to end, kills it past grace, and lets it go without telling anyone.
    void terminate_and_release(std::chrono::milliseconds grace) { process_manager.terminate_and_release(grace); }

private:
    ProcessManager process_manager;
    bool refused_ = false;
    int holds_ = 0;
};

