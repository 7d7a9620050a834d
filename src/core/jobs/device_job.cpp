#include "core/jobs/device_job.h"

DeviceJob::DeviceJob(QObject *parent)
    : QObject(parent)
{
}

bool DeviceJob::start()
{
    if (running_)
        return false;
    running_ = true;
    start_error_.clear();
    if (!do_start()) {
        running_ = false;
        return false;
    }
    return true;
}

void DeviceJob::kill()
{
    if (!running_)
        return;
    running_ = false;
    do_kill();
}

void DeviceJob::finish(Outcome outcome, const QString &message)
{
    if (!running_)
        return;
    running_ = false;
    emit result(outcome, message);
}
