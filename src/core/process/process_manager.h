#pragma once

#include "core/tools/output_decoding.h"

#include <QList>
#include <QObject>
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
// Kills the process and waits a bounded time; false when it outlived the wait. Such a process is left to
// itself: its object is kept, since destroying it would wait again, and for much longer.
bool kill_and_reap(QProcess *process);

// Runs one external tool at a time and reports its decoded output and its end: through the signals for
// start_process, through the callbacks given to start_process_async.
class ProcessManager : public QObject
{
    Q_OBJECT

public:
    explicit ProcessManager(QObject *parent = nullptr);
    ~ProcessManager() override;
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
    // Asks the running tool to end, kills it past grace, and lets it go without telling anyone. On Windows,
    // where a console tool cannot be asked, both stops kill at once.
    void terminate_and_release(std::chrono::milliseconds grace);

    // What the ended tool left unread on a channel (runs that read their output as a whole at the end).
    QByteArray read_all_standard_output();
    QByteArray read_all_standard_error();
    // The tool's process object while one is held (tests look at its state).
    const QProcess *process() const { return process_; }
    // Takes over a process object started elsewhere, as if this runner had started it (tests: one still starting).
    void set_process(QProcess *process);

signals:
    void on_stdout(const QString &text);
    void on_stderr(const QString &text);
    void on_finished(int exit_code, QProcess::ExitStatus status);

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

    QProcess *process_ = nullptr;
    QString start_error_;
    bool start_failure_logged_ = true;
    int notification_depth_ = 0;
    QList<QProcess *> released_during_notification_;
    OutputChunkDecoder stdout_decoder_;
    OutputChunkDecoder stderr_decoder_;
};

// The reason a program could not be started, in the user's words where the file itself tells it
// (missing, a folder, not executable), else the system's error text.
QString describe_start_failure(const QString &program, const QString &error);
// Whether the program's file is there to be started (a file, executable); the start may still fail.
bool is_program_file_startable(const QString &program);

