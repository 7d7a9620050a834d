#pragma once

#include "core/process/process_manager.h"

#include <chrono>

// One device operation at a time: refuses a start while the previous tool still runs.
class OperationManager
{
public:
    OperationManager() = default;

    bool execute_operation_async(const QStringList &command, OutputCallback stdout_callback = {},
                                 FinishedCallback finished_callback = {});
    // Why the last start failed (the system's words); empty after a start, or when the guard refused it.
    QString start_error() const { return refused_ ? QString() : process_manager.start_error(); }
    // True, with the guard's warning logged, while a tool runs or an operation waits for its port.
    bool refuse_if_busy();
    // An operation waiting for its port counts as running: the guard refuses others meanwhile.
    void set_waiting(bool waiting) { waiting_ = waiting; }
    bool is_waiting() const { return waiting_; }
    // While operations run under guards of their own (a cabinet's lines, one guard each), this one refuses.
    void set_held(bool held) { held_ = held; }
    // Whether the operation's tool runs now.
    bool is_running() const { return process_manager.is_running(); }
    // Asks the operation's tool to end, kills it past grace, and lets it go without telling anyone.
    void terminate_and_release(std::chrono::milliseconds grace) { process_manager.terminate_and_release(grace); }
    // Takes over a process object started elsewhere (tests: one still starting).
    void set_process(QProcess *process) { process_manager.set_process(process); }

private:
    ProcessManager process_manager;
    bool refused_ = false;
    bool waiting_ = false;
    bool held_ = false;
};

