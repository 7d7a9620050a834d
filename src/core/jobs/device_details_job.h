#pragma once

#include "core/device_record.h"
#include "core/jobs/device_job.h"

#include <chrono>

// One device's details query: its bootloader and firmware versions and its firmware signature, each "N/A"
// when the flasher does not tell it.
class DeviceDetailsJob : public DeviceJob
{
    Q_OBJECT

public:
    DeviceDetailsJob(const DeviceRecord &device, std::chrono::milliseconds timeout, QObject *parent = nullptr);

    QString description() const override;
    const DeviceRecord &device() const { return device_; }
    // The answer once the result has come ("N/A" fields after a failure).
    const DeviceInfo &info() const { return info_; }

protected:
    bool do_start() override;
    void do_kill() override;

private:
    DeviceRecord device_;
    std::chrono::milliseconds timeout_;
    DeviceInfo info_;
};
