#include "core/jobs/firmware_line_job.h"

#include "core/log/log.h"

FirmwareLineJob::FirmwareLineJob(OperationManager &guard, PortGate &gate, const QList<FirmwarePlanRow> &rows,
                                 DeviceFirmwareJob::Settings settings, bool until_first_update, QObject *parent)
    : CompositeJob(parent)
    , guard_(guard)
    , gate_(gate)
    , rows_(rows)
    , settings_(settings)
    , until_first_update_(until_first_update)
{
}

QString FirmwareLineJob::description() const
{
    if (const DeviceFirmwareJob *device = subjob<DeviceFirmwareJob>())
        return device->description();
    return QStringLiteral("обновление прошивок на порту ") + port();
}

QString FirmwareLineJob::port() const
{
    return rows_.isEmpty() ? QString() : rows_.first().device.text(&DeviceRecord::port);
}

QString FirmwareLineJob::interruption_risk() const
{
    return QStringLiteral("Прерванное обновление прошивки может оставить устройство неработоспособным.");
}

void FirmwareLineJob::do_stop()
{
    // A line still waiting for its port has no device under way: it ends now, its devices not started.
    if (is_waiting_for_port()) {
        finish(Outcome::Succeeded);
        return;
    }
    // The device under way ends at once if nothing has been written to it yet.
    CompositeJob::do_stop();
}

void FirmwareLineJob::do_start()
{
    if (rows_.isEmpty()) {
        finish(Outcome::Unchanged);
        return;
    }
    const PortTurn turn = take_port(gate_, port(), PortGate::Use::Operation, [this] {
        if (is_stopping())
            finish(Outcome::Succeeded);
        else
            start_device(0);
    });
    if (turn == PortTurn::Granted)
        start_device(0);
    else if (turn == PortTurn::Waiting)
        log_port_wait(port());
}

void FirmwareLineJob::start_device(int index)
{
    auto *device = new DeviceFirmwareJob(guard_, gate_, rows_[index], settings_);
    add_subjob(device);
    connect(device, &DeviceFirmwareJob::state_changed, this, [this, index](DeviceFirmwareJob::State state) {
        if (device_under_way(state))
            emit device_state(index, state);
    });
    connect(device, &DeviceJob::progress, this, [this, index](int percent) { emit device_progress(index, percent); });
    connect(device, &DeviceFirmwareJob::details_answered, this, &FirmwareLineJob::details_answered);
    connect(device, &DeviceJob::result, this, [this, index, device] { on_device_result(index, device); });
    device->start();
}

void FirmwareLineJob::on_device_result(int index, const DeviceFirmwareJob *device)
{
    emit device_finished(index, device);
    // Whoever heard the device may have ended the line meanwhile.
    if (!is_running())
        return;
    const DeviceFirmwareJob::State state = device->state();
    if (state == DeviceFirmwareJob::State::Failed) {
        finish(Outcome::Failed, device->reason());
        return;
    }
    const bool enough = until_first_update_ && state == DeviceFirmwareJob::State::Updated;
    if (enough || is_stopping() || index + 1 >= rows_.size()) {
        finish(Outcome::Succeeded);
        return;
    }
    start_device(index + 1);
}
