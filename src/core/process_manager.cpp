#include "core/process_manager.h"

#include "core/log.h"
#include "core/output_decoding.h"

#include <QFileInfo>
#include <QTimer>

#include <memory>
#include <utility>

namespace {
KilledProcessWait &killed_process_wait()
{
    static KilledProcessWait wait;
    return wait;
}

// Kills the process and waits a bounded time. A process that outlives the wait is left to itself: its
// object is kept, since destroying it would wait again, and for much longer.
bool kill_and_reap(QProcess *process)
{
    process->kill();
    const bool ended = killed_process_wait()
        ? killed_process_wait()(*process, KILLED_PROCESS_WAIT_MS)
        : process->waitForFinished(static_cast<int>(KILLED_PROCESS_WAIT_MS.count()));
    if (!ended && process->state() != QProcess::NotRunning) {
        log_message(QStringLiteral("⚠️ Процесс не завершился после принудительной остановки: ") + process->program());
        static QList<QProcess *> abandoned;
        abandoned.append(process);
        return false;
    }
    return true;
}
} // namespace

void set_killed_process_wait(KilledProcessWait wait)
{
    killed_process_wait() = std::move(wait);
}

ProcessManager::~ProcessManager()
{
    release_process();
    qDeleteAll(released_during_notification_);
}

void ProcessManager::release_process()
{
    QProcess *old = process;
    process = nullptr;
    stdout_decoder_.clear();
    stderr_decoder_.clear();
    if (!old)
        return;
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
    ++notification_depth_;
    deliver_notification();
    if (--notification_depth_ == 0) {
        for (QProcess *released : std::exchange(released_during_notification_, {}))
            released->deleteLater();
    }
}

void ProcessManager::deliver(QProcess *source, QProcess::ProcessChannel channel, const OutputCallback &callback)
{
    if (process != source || !callback)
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
    if (process != source)
        return;
    if (stdout_callback) {
        deliver(source, QProcess::StandardOutput, stdout_callback);
        if (const std::optional<QString> text = stdout_decoder_.finish(); text && process == source)
            stdout_callback(*text);
    }
    if (stderr_callback && process == source) {
        deliver(source, QProcess::StandardError, stderr_callback);
        if (const std::optional<QString> text = stderr_decoder_.finish(); text && process == source)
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
    process->start(command.first(), command.mid(1));
    if (!process->waitForStarted(static_cast<int>(PROCESS_START_TIMEOUT_MS.count()))) {
        start_error_ = process->errorString();
        if (start_failure_logged_)
            log_message(error_prefix + start_error_);
        return false;
    }
    return true;
}

void ProcessManager::terminate_and_release(std::chrono::milliseconds grace)
{
    if (process) {
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            process->waitForFinished(static_cast<int>(grace.count()));
        }
    }
    release_process();
}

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

bool ProcessManager::start_process(const QStringList &command)
{
    // The callbacks set on this runner, looked up at each notification.
    return start(command, [this](const QString &text) { if (on_stdout) on_stdout(text); },
                 [this](const QString &text) { if (on_stderr) on_stderr(text); },
                 [this](int exit_code, QProcess::ExitStatus status) { if (on_finished) on_finished(exit_code, status); },
                 QStringLiteral("❌ Ошибка запуска процесса: "));
}

bool ProcessManager::start_process_async(const QStringList &command, OutputCallback stdout_callback,
                                         FinishedCallback finished_callback)
{
    return start(command, std::move(stdout_callback), {}, std::move(finished_callback),
                 QStringLiteral("❌ Ошибка запуска асинхронного процесса: "));
}

bool ProcessManager::start(const QStringList &command, OutputCallback stdout_callback, OutputCallback stderr_callback,
                           FinishedCallback finished_callback, const QString &error_prefix)
{
    release_process();
    QProcess *proc = new QProcess;
    process = proc;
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
                             if (finished_callback && process == proc)
                                 finished_callback(exit_code, status);
                         });
                     });
    return launch(command, error_prefix);
}

void ProcessManager::stop_process(int timeout_ms)
{
    if (!is_running())
        return;
    QProcess *target = process;
    target->terminate();
    // Bound to the process object itself: once it is released and destroyed the timer dies with it.
    QTimer::singleShot(timeout_ms, target, [this, target] {
        if (process == target && target->state() == QProcess::Running)
            target->kill();
    });
}

bool ProcessManager::is_running() const
{
    return process && process->state() == QProcess::Running;
}

bool OperationManager::execute_operation_async(const QStringList &command, OutputCallback stdout_callback,
                                               FinishedCallback finished_callback)
{
    if (refuse_if_busy())
        return false;
    return process_manager.start_process_async(command, std::move(stdout_callback), std::move(finished_callback));
}

bool OperationManager::refuse_if_busy()
{
    refused_ = process_manager.is_running() || waiting_;
    if (refused_)
        log_message(QStringLiteral("⚠️ Предыдущая операция еще выполняется"));
    return refused_;
}

SyncRunResult run_process_sync(const QStringList &command, std::chrono::milliseconds timeout)
{
    SyncRunResult result;
    if (command.isEmpty() || command.first().isEmpty()) {
        result.error = QStringLiteral("пустая команда");
        return result;
    }
    auto process = std::make_unique<QProcess>();
    process->start(command.first(), command.mid(1));
    if (!process->waitForStarted(static_cast<int>(PROCESS_START_TIMEOUT_MS.count()))) {
        result.error = process->errorString();
        return result;
    }
    result.started = true;
    if (!process->waitForFinished(static_cast<int>(timeout.count()))) {
        if (process->state() != QProcess::NotRunning) {
            result.timed_out = true;
            if (!kill_and_reap(process.get()))
                process.release();
            return result;
        }
    }
    result.exit_code = process->exitCode();
    result.standard_output = process->readAllStandardOutput();
    result.standard_error = process->readAllStandardError();
    return result;
}
