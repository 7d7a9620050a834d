#pragma once

#include "core/jobs/device_job.h"

#include <QString>

// A job's failure in the user's words, for the window's box and the console program's standard error alike.
struct JobFailure {
    DeviceJob::Error error = DeviceJob::Error::None;
    // The box's title ("Порт занят", "Ошибка запуска утилиты"); empty for a failure the job has told itself.
    QString title;
    // What the window's box says: the reason and what to do about it.
    QString text;
    // The reason alone, in one line where the system's words allow: what the console program prints.
    QString reason;
};

// Why the job did not succeed; Error::None once it did (or changed nothing).
JobFailure describe_job_failure(const DeviceJob &job);
