/*
 * Runs a child program through QProcess and turns its raw output and its end into text and finish
 * callbacks. A start releases the previous process, connects the handlers, then blocks in launch
 * until the program is up or the wait fails. Afterwards the handlers run inside notify: output
 * goes through deliver and the channel's decoder, and the end goes through drain before the finish
 * callback. process_ marks the current run, and handlers compare it with the object they captured,
 * so a callback may start or release a tool and the old run falls silent.
 */
#include "core/process/process_manager.h"

#include "core/log/log.h"
#include "core/process/tool_process_group.h"
#include "core/tools/output_decoding.h"

#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
// Windows asks a program to end by closing its windows; a console tool has none and runs on, so there only
// the kill ends it, and a grace waited out first would only make every stop slower.
#ifdef Q_OS_WIN
constexpr bool TOOLS_HEED_TERMINATE = false;
#else
constexpr bool TOOLS_HEED_TERMINATE = true;
#endif

KilledProcessWait &killed_process_wait()
{
    static KilledProcessWait wait;
    return wait;
}
} // namespace

// On true the caller still owns the object and may delete it; on false it must drop the pointer,
// as release_process does.
bool kill_and_reap(QProcess *process)
{
    process->kill();
    const bool ended = killed_process_wait()
        ? killed_process_wait()(*process, KILLED_PROCESS_WAIT_MS)
        : process->waitForFinished(static_cast<int>(KILLED_PROCESS_WAIT_MS.count()));
    // The wait also returns false for a process that had already ended, so the state decides
    // whether it really survived.
    if (!ended && process->state() != QProcess::NotRunning) {
        log_message(QStringLiteral("⚠️ Процесс не завершился после принудительной остановки: ") + process->program());
        static QList<QProcess *> abandoned;
        abandoned.append(process);
        return false;
    }
    return true;
}

void set_killed_process_wait(KilledProcessWait wait)
{
    killed_process_wait() = std::move(wait);
}

ProcessManager::ProcessManager(QObject *parent)
    : QObject(parent)
{
}

ProcessManager::~ProcessManager()
{
    release_process();
    qDeleteAll(released_during_notification_);
}

void ProcessManager::release_process()
{
    // process_ is cleared before the kill wait, so code reached meanwhile finds no current run.
    // The decoders are cleared too, or the old tool's leftover bytes would lead the next tool's
    // text.
    QProcess *old = process_;
    process_ = nullptr;
    stdout_decoder_.clear();
    stderr_decoder_.clear();
    if (!old)
        return;
    // The kill wait below can emit finished; disconnecting first keeps a released run from
    // reporting its end.
    old->disconnect();
    if (old->state() != QProcess::NotRunning && !kill_and_reap(old))
        return;
    // Destroying the object from inside one of its own notifications would pull it from under Qt;
    // a nested event loop (a message box) may run inside it, so even deleteLater has to wait.
    if (notification_depth_ > 0)
        released_during_notification_.append(old);
    else
        delete old;
}

void ProcessManager::notify(const std::function<void()> &deliver_notification)
{
    // Callbacks can nest through an inner event loop. If an output callback opens a message box
    // (depth 1) and the finish handler inside it (depth 2) starts another tool, the old object is
    // parked; the return to 1 leaves it alone, and the return to 0 schedules its deletion.
    ++notification_depth_;
    deliver_notification();
    if (--notification_depth_ == 0) {
        for (QProcess *released : std::exchange(released_during_notification_, {}))
            released->deleteLater();
    }
}

void ProcessManager::deliver(QProcess *source, QProcess::ProcessChannel channel, const OutputCallback &callback)
{
    // Without a callback the bytes stay in the process, where the read_all methods can still fetch
    // them.
    if (process_ != source || !callback)
        return;
    OutputChunkDecoder &decoder = channel == QProcess::StandardOutput ? stdout_decoder_ : stderr_decoder_;
    const QByteArray bytes = channel == QProcess::StandardOutput ? source->readAllStandardOutput()
                                                                 : source->readAllStandardError();
    if (const std::optional<QString> text = decoder.feed(bytes))
        callback(*text);
}

void ProcessManager::drain(QProcess *source, const OutputCallback &stdout_callback,
                           const OutputCallback &stderr_callback)
{
    if (process_ != source)
        return;
    if (stdout_callback) {
        deliver(source, QProcess::StandardOutput, stdout_callback);
        if (const std::optional<QString> text = stdout_decoder_.finish(); text && process_ == source)
            stdout_callback(*text);
    }
    // The stdout callback may have started another tool, and stderr_decoder_ would then belong to
    // that new run.
    if (stderr_callback && process_ == source) {
        deliver(source, QProcess::StandardError, stderr_callback);
        if (const std::optional<QString> text = stderr_decoder_.finish(); text && process_ == source)
            stderr_callback(*text);
    }
}

bool ProcessManager::launch(const QStringList &command, const QString &error_prefix)
{
    start_error_.clear();
    if (command.isEmpty() || command.first().isEmpty()) {
        start_error_ = QStringLiteral("пустая команда");
        if (start_failure_logged_)
            log_message(error_prefix + start_error_);
        return false;
    }
    // Arguments are passed as a list with no shell between, so one holding spaces stays a single
    // argument.
    process_->start(command.first(), command.mid(1));
    // This blocks the calling thread for up to 5000 ms. After a failure the object stays in
    // process_ until the next release.
    if (!process_->waitForStarted(static_cast<int>(PROCESS_START_TIMEOUT_MS.count()))) {
        start_error_ = process_->errorString();
        if (start_failure_logged_)
            log_message(error_prefix + start_error_);
        return false;
    }
    return true;
}

void ProcessManager::terminate_and_release(std::chrono::milliseconds grace)
{
    if (process_) {
        // Disconnected before the wait, which could otherwise announce the end. With a grace of
        // 500 ms the caller may be blocked for about 3500 ms where tools heed terminate: 500 here,
        // then up to 3000 after the kill.
        process_->disconnect();
        if (TOOLS_HEED_TERMINATE && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            process_->waitForFinished(static_cast<int>(grace.count()));
        }
    }
    release_process();
}

// The order matters: folders usually carry the execute permission, so they are recognised before
// that test. A bare program name is checked against the current folder, not PATH.
QString describe_start_failure(const QString &program, const QString &error)
{
    const QFileInfo file(program);
    if (!file.exists())
        return QStringLiteral("файл не найден");
    if (file.isDir())
        return QStringLiteral("на месте файла находится папка");
    if (!file.isExecutable())
        return QStringLiteral("нет права на запуск файла");
    return error;
}

bool is_program_file_startable(const QString &program)
{
    const QFileInfo file(program);
    return file.exists() && !file.isDir() && file.isExecutable();
}

bool ProcessManager::start_process(const QStringList &command)
{
    // The callbacks set on this runner, looked up at each notification.
    return start(command, [this](const QString &text) { emit on_stdout(text); },
                 [this](const QString &text) { emit on_stderr(text); },
                 [this](int exit_code, QProcess::ExitStatus status) { emit on_finished(exit_code, status); },
                 QStringLiteral("❌ Ошибка запуска процесса: "));
}

bool ProcessManager::start_process_async(const QStringList &command, OutputCallback stdout_callback,
                                         FinishedCallback finished_callback)
{
    // stderr gets no callback, so its bytes remain readable through read_all_standard_error, for
    // instance inside the finish callback.
    return start(command, std::move(stdout_callback), {}, std::move(finished_callback),
                 QStringLiteral("❌ Ошибка запуска асинхронного процесса: "));
}

bool ProcessManager::start(const QStringList &command, OutputCallback stdout_callback, OutputCallback stderr_callback,
                           FinishedCallback finished_callback, const QString &error_prefix)
{
    release_process();
    QProcess *proc = new QProcess;
    start_apart(*proc);
    process_ = proc;
    // Handlers are connected before launch, so a tool that writes and exits at once is still
    // heard.
    if (stdout_callback) {
        QObject::connect(proc, &QProcess::readyReadStandardOutput, proc, [this, proc, stdout_callback] {
            notify([&] { deliver(proc, QProcess::StandardOutput, stdout_callback); });
        });
    }
    if (stderr_callback) {
        QObject::connect(proc, &QProcess::readyReadStandardError, proc, [this, proc, stderr_callback] {
            notify([&] { deliver(proc, QProcess::StandardError, stderr_callback); });
        });
    }
    QObject::connect(proc, &QProcess::finished, proc,
                     [this, proc, stdout_callback, stderr_callback, finished_callback](int exit_code,
                                                                                       QProcess::ExitStatus status) {
                         notify([&] {
                             drain(proc, stdout_callback, stderr_callback);
                             // Checked again after drain, since a text callback may have replaced
                             // the run, whose end then goes unreported.
                             if (finished_callback && process_ == proc)
                                 finished_callback(exit_code, status);
                         });
                     });
    return launch(command, error_prefix);
}

// Returns without waiting and keeps the handlers connected, so the end still arrives through the
// finish callback, unlike terminate_and_release.
void ProcessManager::stop_process(int timeout_ms)
{
    if (!is_running())
        return;
    QProcess *target = process_;
    if (!TOOLS_HEED_TERMINATE) {
        target->kill();
        return;
    }
    target->terminate();
    // Bound to the process object itself: once it is released and destroyed the timer dies with it.
    QTimer::singleShot(timeout_ms, target, [this, target] {
        // With a timeout of 1000 ms, a tool that ended after 200 is no longer Running here and is
        // left alone.
        if (process_ == target && target->state() == QProcess::Running)
            target->kill();
    });
}

bool ProcessManager::is_running() const
{
    // A process still starting counts as not running here, whereas release_process kills it as
    // well.
    return process_ && process_->state() == QProcess::Running;
}


QByteArray ProcessManager::read_all_standard_output()
{
    // Raw, undecoded bytes; a channel that has a callback was already emptied by deliver. Call it
    // before the next start or release discards the process.
    return process_ ? process_->readAllStandardOutput() : QByteArray();
}

QByteArray ProcessManager::read_all_standard_error()
{
    return process_ ? process_->readAllStandardError() : QByteArray();
}

void ProcessManager::set_process(QProcess *process)
{
    // The new object becomes this runner's to delete, so it must be heap-allocated. No handlers
    // are connected to it.
    release_process();
    process_ = process;
}
