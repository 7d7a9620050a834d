#include "sync_run.h"

#include "core/process/process_manager.h"
#include "core/process/tool_process_group.h"

#include <QProcess>

#include <memory>

SyncRunResult run_process_sync(const QStringList &command, std::chrono::milliseconds timeout)
{
    SyncRunResult result;
    if (command.isEmpty() || command.first().isEmpty()) {
        result.error = QStringLiteral("пустая команда");
        return result;
    }
    auto process = std::make_unique<QProcess>();
    start_apart(*process);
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
