#pragma once

#include "core/devices/firmware_plan.h"
#include "core/jobs/device_firmware_job.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"

#include <QList>
#include <QPointer>

// The devices of one serial port in a cabinet's run, one after another. The line has the port to itself
// for the whole run: it takes it once from the program's gate, so no scan or details query talks between
// its devices, and its devices' tools go through a guard and a gate of the line's own, so that lines on
// other ports run beside it. A failure ends the line; so does a stop, once the device under way is done.
class FirmwareLineJob : public DeviceJob
{
    Q_OBJECT

public:
    // With `until_first_update`, the line also ends after its first device that was updated.
    FirmwareLineJob(PortGate &gate, const QList<FirmwarePlanRow> &rows, DeviceFirmwareJob::Settings settings,
                    bool until_first_update, QObject *parent = nullptr);

    QString description() const override;
    QString port() const override;
    QString interruption_risk() const override;
    // Lets the device under way finish and starts no more.
    void stop();

signals:
    void device_stage(int index, DeviceFirmwareJob::Stage stage);
    void device_progress(int index, int percent);
    void device_finished(int index, const DeviceFirmwareJob *device);
    void details_answered(const DeviceRecord &device, const DeviceInfo &info);

protected:
    void do_start() override;
    void do_kill() override;

private:
    void start_device(int index);
    void on_device_result(int index, const DeviceFirmwareJob *device);

    PortGate &gate_;
    QList<FirmwarePlanRow> rows_;
    DeviceFirmwareJob::Settings settings_;
    bool until_first_update_ = false;
    bool stopping_ = false;
    int current_ = 0;
    // The line's own: its devices' tools meet nobody else's here.
    OperationManager line_guard_;
    PortGate line_gate_;
    QPointer<DeviceFirmwareJob> device_;
};
