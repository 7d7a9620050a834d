#pragma once

#include "core/output_decoding.h"
#include "core/port_gate.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

using OutputCallback = std::function<void(const QString &)>;
using FinishedCallback = std::function<void(int, QProcess::ExitStatus)>;

inline constexpr std::chrono::milliseconds PROCESS_START_TIMEOUT_MS{5000};
inline constexpr std::chrono::milliseconds STOP_KILL_TIMEOUT_MS{1000};
// How long a killed tool is waited for on the GUI thread; one stuck in the kernel is left behind after it.
inline constexpr std::chrono::milliseconds KILLED_PROCESS_WAIT_MS{3000};

// Waits for a killed process to end, at most the given time; true when it did.
using KilledProcessWait = std::function<bool(QProcess &, std::chrono::milliseconds)>;
// Tests look at the bound through this; an empty one restores QProcess::waitForFinished.
void set_killed_process_wait(KilledProcessWait wait);

// Runs one external tool at a time and reports its decoded output and its end through callbacks.
class ProcessManager
{
public:
    ProcessManager() = default;
    ~ProcessManager();
    ProcessManager(const ProcessManager &) = delete;
    ProcessManager &operator=(const ProcessManager &) = delete;

    bool start_process(const QStringList &command);
    bool start_process_async(const QStringList &command, OutputCallback stdout_callback = {},
                             FinishedCallback finished_callback = {});
    void stop_process(int timeout_ms = static_cast<int>(STOP_KILL_TIMEOUT_MS.count()));
    bool is_running() const;
    // Why the last start failed (the system's words); empty after a start that succeeded.
    QString start_error() const { return start_error_; }
    // Whether a failed start is logged here (on by default); a caller that reports it in its own words turns it off.
    void set_start_failure_logged(bool logged) { start_failure_logged_ = logged; }
    // Asks the running tool to end, kills it past grace, and lets it go without telling anyone.
    void terminate_and_release(std::chrono::milliseconds grace);

    QProcess *process = nullptr;
    OutputCallback on_stdout;
    OutputCallback on_stderr;
    FinishedCallback on_finished;

private:
    void release_process();
    // Both starts: the callbacks given are connected (an empty one leaves its channel unread).
    bool start(const QStringList &command, OutputCallback stdout_callback, OutputCallback stderr_callback,
               FinishedCallback finished_callback, const QString &error_prefix);
    bool launch(const QStringList &command, const QString &error_prefix);
    // Reads what the channel holds, decodes it and hands non-blank text on.
    void deliver(QProcess *source, QProcess::ProcessChannel channel, const OutputCallback &callback);
    // At the tool's end: what is still read and what the decoders still hold goes out before the end is told.
    void drain(QProcess *source, const OutputCallback &stdout_callback, const OutputCallback &stderr_callback);

    // Runs one notification of a process object; objects released meanwhile are destroyed after it.
    void notify(const std::function<void()> &deliver_notification);

    QString start_error_;
    bool start_failure_logged_ = true;
    int notification_depth_ = 0;
    QList<QProcess *> released_during_notification_;
    OutputChunkDecoder stdout_decoder_;
    OutputChunkDecoder stderr_decoder_;
};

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

    ProcessManager process_manager;
    // Who talks on which serial line now: device operations and details queries take turns on a port.
    PortGate port_gate;

private:
    bool refused_ = false;
    bool waiting_ = false;
};

// The reason a program could not be started, in the user's words where the file itself tells it
// (missing, a folder, not executable), else the system's error text.
QString describe_start_failure(const QString &program, const QString &error);

// A tool run to its end on the calling thread.
struct SyncRunResult {
    bool started = false;
    bool timed_out = false;
    QString error;
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
};

// Starts the command, waits up to timeout for it to end, kills and reaps it past that.
SyncRunResult run_process_sync(const QStringList &command, std::chrono::milliseconds timeout);
