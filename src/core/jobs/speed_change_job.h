#pragma once

#include "core/device_record.h"
#include "core/jobs/device_operation_job.h"

class OperationManager;

// Switches one device to another line speed; the device answers only at the new speed afterwards.
class SpeedChangeJob : public DeviceOperationJob
{
    Q_OBJECT

public:
    SpeedChangeJob(OperationManager &operations, const DeviceRecord &device, const QString &new_speed,
                   QObject *parent = nullptr);

    QString description() const override;
    QString interruption_risk() const override;
    QString new_speed() const { return new_speed_; }
    QString old_speed() const { return device_.text(&DeviceRecord::baud_rate); }

protected:
    QStringList announce() override;
    QString not_started_line() const override;

private:
    void on_finished(int exit_code) override;

    QString new_speed_;
};
