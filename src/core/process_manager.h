#pragma once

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

    QProcess *process = nullptr;
    OutputCallback on_stdout;
    OutputCallback on_stderr;
    FinishedCallback on_finished;

private:
    void release_process();
    bool launch(const QStringList &command, const QString &error_prefix);
    // Reads what the channel holds, decodes it and hands non-blank text on.
    void deliver(QProcess *source, QProcess::ProcessChannel channel, const OutputCallback &callback);

    // Runs one notification of a process object; objects released meanwhile are destroyed after it.
    void notify(const std::function<void()> &deliver_notification);

    int notification_depth_ = 0;
    QList<QProcess *> released_during_notification_;
    // Blank output is not handed on alone; it leads the next chunk so that no line break is lost.
    QByteArray held_stdout_;
    QByteArray held_stderr_;
};

// One device operation at a time: refuses a start while the previous tool still runs.
class OperationManager
{
public:
    OperationManager() = default;

    bool execute_operation_async(const QStringList &command, OutputCallback stdout_callback = {},
                                 FinishedCallback finished_callback = {});

    ProcessManager process_manager;
};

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
