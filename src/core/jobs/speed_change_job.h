#pragma once

#include "core/device_record.h"
#include "core/jobs/device_job.h"

class OperationManager;

// Switches one device to another line speed; the device answers only at the new speed afterwards.
class SpeedChangeJob : public DeviceJob
{
    Q_OBJECT

public:
    SpeedChangeJob(OperationManager &operations, const DeviceRecord &device, const QString &new_speed,
                   QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return device_.text(&DeviceRecord::port); }
    QString interruption_risk() const override;
    const DeviceRecord &device() const { return device_; }
    QString new_speed() const { return new_speed_; }
    QString old_speed() const { return device_.text(&DeviceRecord::baud_rate); }

protected:
    bool do_start() override;
    void do_kill() override;

private:
    bool run_tool();
    void start_when_port_free();
    void on_finished(int exit_code);

    OperationManager &operations_;
    bool waiting_for_port_ = false;
    DeviceRecord device_;
    QString new_speed_;
};
