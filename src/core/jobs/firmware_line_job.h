#pragma once

#include "core/devices/firmware_plan.h"
#include "core/jobs/composite_job.h"
#include "core/jobs/device_firmware_job.h"

#include <QList>

// The devices of one serial port in a cabinet's run, one after another. The line has the port to itself
// for the whole run: it takes it once from the program's gate and hands its lease to its devices, so no scan
// or details query talks between them, while lines on other ports run beside it. A failure ends the line;
// so does a stop, once the device under way is done.
class FirmwareLineJob : public CompositeJob
{
    Q_OBJECT

public:
    // With `until_first_update`, the line also ends after its first device that was updated.
    FirmwareLineJob(OperationManager &guard, PortGate &gate, const QList<FirmwarePlanRow> &rows,
                    DeviceFirmwareJob::Settings settings, bool until_first_update, QObject *parent = nullptr);

    QString description() const override;
    QString port() const override;
    QString interruption_risk() const override;

signals:
    // The device's state while it is under way (Checking to Verifying).
    void device_state(int index, DeviceFirmwareJob::State state);
    void device_progress(int index, int percent);
    void device_finished(int index, const DeviceFirmwareJob *device);
    void details_answered(const DeviceRecord &device, const DeviceInfo &info);

protected:
    void do_start() override;
    // Lets the device under way finish and starts no more; a line still waiting for its port ends now.
    void do_stop() override;

private:
    void start_device(int index);
    void on_device_result(int index, const DeviceFirmwareJob *device);

    OperationManager &guard_;
    PortGate &gate_;
    QList<FirmwarePlanRow> rows_;
    DeviceFirmwareJob::Settings settings_;
    bool until_first_update_ = false;
};
