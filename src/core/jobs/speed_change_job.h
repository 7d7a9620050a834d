/*
 * Couples a requested line speed with the device record held by the base job; the overrides supply
 * the texts and the no-change answer, and on_finished receives the tool's exit code.
 */
#pragma once

#include "core/devices/device_record.h"
#include "core/jobs/device_operation_job.h"

class OperationManager;
class PortGate;

// Switches one device to another line speed; the device answers only at the new speed afterwards.
class SpeedChangeJob : public DeviceOperationJob
{
    Q_OBJECT

public:
    SpeedChangeJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, const QString &new_speed,
                   QObject *parent = nullptr);

    QString description() const override;
    bool changes_nothing() const override;
    QString interruption_risk() const override;
    QString new_speed() const { return new_speed_; }
    // Read from the job's own device record, so it is the recorded speed, not one asked of the
    // device.
    QString old_speed() const { return device_.text(&DeviceRecord::baud_rate); }

protected:
    void log_banner() const override;
    QStringList announce() override;
    QString not_started_line() const override;

private:
    void on_finished(int exit_code) override;

    QString new_speed_;
};
