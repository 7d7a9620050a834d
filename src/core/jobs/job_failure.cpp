#include "core/jobs/job_failure.h"

#include "core/process/port_lock.h"
#include "core/process/process_manager.h"

#include <QDir>
#include <QFileInfo>

JobFailure describe_job_failure(const DeviceJob &job)
{
    JobFailure failure{job.error(), QString(), job.error_text(), job.error_text()};
    switch (job.error()) {
    case DeviceJob::Error::None:
    case DeviceJob::Error::Failed:
        break;
    case DeviceJob::Error::Busy:
        failure.reason = QStringLiteral("Предыдущая операция еще выполняется");
        failure.text = failure.reason;
        break;
    case DeviceJob::Error::PortHeld:
        failure.title = QStringLiteral("Порт занят");
        // A file left by a program that has ended is never waited out: its text says what to do.
        if (!is_port_lock_left_text(failure.reason))
            failure.text = failure.reason + QStringLiteral("\n\nДождитесь, когда она закончит работу с портом, и повторите.");
        break;
    case DeviceJob::Error::ToolNotStarted: {
        failure.title = QStringLiteral("Ошибка запуска утилиты");
        const QString program = job.command().value(0);
        failure.text = QStringLiteral("Не удалось запустить утилиту %1.\n\nПуть: %2\nПричина: %3\n\n"
                                      "Поместите утилиты в папку utils рядом с программой.")
                           .arg(QFileInfo(program).fileName(), QDir::toNativeSeparators(program),
                                describe_start_failure(program, job.start_error()));
        break;
    }
    }
    return failure;
}
