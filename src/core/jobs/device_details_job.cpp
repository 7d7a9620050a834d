#include "core/jobs/device_details_job.h"

#include "core/device_info_manager.h"

DeviceDetailsJob::DeviceDetailsJob(const DeviceRecord &device, std::chrono::milliseconds timeout, QObject *parent)
    : DeviceJob(parent)
    , device_(device)
    , timeout_(timeout)
{
}

QString DeviceDetailsJob::description() const
{
    return QStringLiteral("получение информации об устройстве");
}

bool DeviceDetailsJob::do_start()
{
    info_ = DeviceInfoManager::get_device_info(device_, timeout_);
    finish(Outcome::Succeeded, QString());
    return true;
}

void DeviceDetailsJob::do_kill()
{
}
