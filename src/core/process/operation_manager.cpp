#include "core/process/operation_manager.h"

#include "core/log/log.h"

bool OperationManager::execute_operation_async(const QStringList &command, OutputCallback stdout_callback,
                                               FinishedCallback finished_callback)
{
    if (refuse_if_busy())
        return false;
    return process_manager.start_process_async(command, std::move(stdout_callback), std::move(finished_callback));
}

bool OperationManager::refuse_if_busy()
{
    refused_ = is_busy();
    if (refused_)
        log_message(QStringLiteral("⚠️ Предыдущая операция еще выполняется"));
    return refused_;
}

