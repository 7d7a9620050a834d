#include "core/process_manager.h"

#include "core/log.h"
#include "core/utils.h"

#include <QTimer>

#include <utility>

ProcessManager::~ProcessManager()
{
    release_process();
    qDeleteAll(released_during_notification_);
}

void ProcessManager::release_process()
{
    QProcess *old = process;
    process = nullptr;
    held_stdout_.clear();
    held_stderr_.clear();
    if (!old)
        return;
    old->disconnect();
    if (old->state() != QProcess::NotRunning) {
        old->kill();
        old->waitForFinished(-1);
    }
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
    QByteArray &held = channel == QProcess::StandardOutput ? held_stdout_ : held_stderr_;
    const QByteArray bytes = channel == QProcess::StandardOutput ? source->readAllStandardOutput()
                                                                 : source->readAllStandardError();
    const QString text = decode_process_output(bytes);
    if (text.trimmed().isEmpty()) {
        held += bytes;
        return;
    }
    const QString leading = held.isEmpty() ? QString() : decode_process_output(held);
    held.clear();
    callback(leading + text);
}

bool ProcessManager::launch(const QStringList &command, const QString &error_prefix)
{
    if (command.isEmpty() || command.first().isEmpty()) {
        log_message(error_prefix + QStringLiteral("пустая команда"));
        return false;
    }
    process->start(command.first(), command.mid(1));
    if (!process->waitForStarted(static_cast<int>(PROCESS_START_TIMEOUT_MS.count()))) {
        log_message(error_prefix + process->errorString());
        return false;
    }
    return true;
}

bool ProcessManager::start_process(const QStringList &command)
{
    release_process();
    QProcess *proc = new QProcess;
    process = proc;
    QObject::connect(proc, &QProcess::readyReadStandardOutput, proc, [this, proc] {
        notify([&] { deliver(proc, QProcess::StandardOutput, on_stdout); });
    });
    QObject::connect(proc, &QProcess::readyReadStandardError, proc, [this, proc] {
        notify([&] { deliver(proc, QProcess::StandardError, on_stderr); });
    });
    QObject::connect(proc, &QProcess::finished, proc, [this](int exit_code, QProcess::ExitStatus status) {
        if (!on_finished)
            return;
        notify([&] { on_finished(exit_code, status); });
    });
    return launch(command, QStringLiteral("❌ Ошибка запуска процесса: "));
}

bool ProcessManager::start_process_async(const QStringList &command, OutputCallback stdout_callback,
                                         FinishedCallback finished_callback)
{
    release_process();
    QProcess *proc = new QProcess;
    process = proc;
    if (stdout_callback) {
        QObject::connect(proc, &QProcess::readyReadStandardOutput, proc, [this, proc, stdout_callback] {
            notify([&] { deliver(proc, QProcess::StandardOutput, stdout_callback); });
        });
    }
    if (finished_callback) {
        QObject::connect(proc, &QProcess::finished, proc,
                         [this, finished_callback](int exit_code, QProcess::ExitStatus status) {
                             notify([&] { finished_callback(exit_code, status); });
                         });
    }
    return launch(command, QStringLiteral("❌ Ошибка запуска асинхронного процесса: "));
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
    if (process_manager.is_running()) {
        log_message(QStringLiteral("⚠️ Предыдущая операция еще выполняется"));
        return false;
    }
    return process_manager.start_process_async(command, std::move(stdout_callback), std::move(finished_callback));
}

SyncRunResult run_process_sync(const QStringList &command, std::chrono::milliseconds timeout)
{
    SyncRunResult result;
    if (command.isEmpty() || command.first().isEmpty()) {
        result.error = QStringLiteral("пустая команда");
        return result;
    }
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(static_cast<int>(PROCESS_START_TIMEOUT_MS.count()))) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        if (process.state() != QProcess::NotRunning) {
            result.timed_out = true;
            process.kill();
            process.waitForFinished(-1);
            return result;
        }
    }
    result.exit_code = process.exitCode();
    result.standard_output = process.readAllStandardOutput();
    result.standard_error = process.readAllStandardError();
    return result;
}
