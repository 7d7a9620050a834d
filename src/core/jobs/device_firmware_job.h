#pragma once

#include "core/app/constants.h"
#include "core/devices/firmware_plan.h"
#include "core/jobs/composite_job.h"
#include "core/jobs/firmware_update_job.h"


#include <chrono>

class OperationManager;
class PortGate;

// One device of a cabinet's run: its details first (a device that does not answer, or answers with another
// signature, is skipped without flashing), then the firmware update exactly as for one device; a flash with
// the standard settings is followed by the device found and put back at its address and speed; then its
// details again, which must show the file's version when the file's name tells one.
class DeviceFirmwareJob : public CompositeJob
{
    Q_OBJECT

public:
    // Where one device of a cabinet's run stands, from waiting for its turn to its end; its end is Updated
    // (Succeeded), Skipped (Unchanged) or Failed, or NotStarted for a device whose line never had its port.
    enum class State { Pending, Checking, Updating, Restoring, Verifying, Updated, Skipped, Failed, NotStarted };
    Q_ENUM(State)

    struct Settings {
        std::chrono::milliseconds query_timeout;
        FirmwareUpdateJob::Delays delays;
        // The speeds a device reset by its flash is looked for at.
        QStringList speeds = DEFAULT_BAUD_RATES;
    };

    // Started as a line's sub-job, it works under the line's port lease and its hold of the guard.
    DeviceFirmwareJob(OperationManager &guard, PortGate &gate, const FirmwarePlanRow &row, Settings settings,
                      QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return row_.device.text(&DeviceRecord::port); }
    QString interruption_risk() const override;

    State state() const { return state_; }
    // Why the device was not updated, once the result has come.
    QString reason() const { return reason_; }
    // The reason's stable code for scripts ("no_answer", "version_unchanged", ...); empty for an update
    // that needed nothing more.
    QString reason_code() const { return reason_code_; }
    // The firmware version the device reported before and after; empty when it did not tell.
    QString version_before() const { return version_before_; }
    QString version_after() const { return version_after_; }

signals:
    void state_changed(DeviceFirmwareJob::State state);
    // Every details answer, "N/A" fields when the query failed, for the device's row in the list.
    void details_answered(const DeviceRecord &device, const DeviceInfo &info);

protected:
    void do_start() override;
    // Before its flasher starts a device has had nothing written: a stop ends it there, not started. A flash
    // under way, and the putting back after it, is finished.
    void do_stop() override;

private:
    void set_state(State state);
    void query();
    void on_checked(DeviceJob::Outcome outcome, const QString &message, const DeviceInfo &info);
    void update();
    void on_updated(DeviceJob::Outcome outcome, const QString &message, const FirmwareUpdateJob &update);
    void restore();
    void on_restored(DeviceJob::Outcome outcome, const QString &message, bool left_in_place);
    void verify();
    void on_verified(DeviceJob::Outcome outcome, const QString &message, const DeviceInfo &info);
    // A failure's reason after a reset device was put back starts with what was done to it.
    QString with_note(const QString &reason) const;
    void end(State state, const QString &reason, const QString &code);

    OperationManager &guard_;
    PortGate &gate_;
    FirmwarePlanRow row_;
    Settings settings_;
    State state_ = State::Pending;
    QString reason_;
    QString reason_code_;
    QString version_before_;
    QString version_after_;
    // What putting back a device reset by its flash came to; empty when it was not reset.
    QString restore_note_;
};

// Whether a device in this state is under way (checked, flashed, put back or verified now).
bool device_under_way(DeviceFirmwareJob::State state);
