/*
 * Updates the firmware of one device as a chain of sub-jobs, each started from the result of the
 * one before. A details query checks the device, the update writes the file, a restore follows if
 * the update reset the settings, and a second query verifies the version. state_ says where the
 * chain stands and also steers what a stop does and which handler a query's answer goes to. The
 * paths out of the chain meet in end(), which stores the reason, announces the state and finishes
 * the job.
 */
#include "core/jobs/device_firmware_job.h"

#include "core/log/log.h"
#include "core/devices/device_name.h"
#include "core/jobs/device_details_job.h"
#include "core/jobs/device_restore_job.h"

#include <utility>

namespace {
// Turns the "not available" placeholder into an empty string, so that an unknown version is not
// handed to flashed_version_problem() as if it were a version text.
QString told(const QString &version)
{
    return version == NOT_AVAILABLE ? QString() : version;
}
} // namespace

DeviceFirmwareJob::DeviceFirmwareJob(OperationManager &guard, PortGate &gate, const FirmwarePlanRow &row,
                                     Settings settings, QObject *parent)
    : CompositeJob(parent)
    , guard_(guard)
    , gate_(gate)
    , row_(row)
    , settings_(settings)
{
}

QString DeviceFirmwareJob::description() const
{
    return QStringLiteral("обновление прошивки (устройство %1)").arg(device_name(row_.device, NameBy::Port));
}

QString DeviceFirmwareJob::interruption_risk() const
{
    return QStringLiteral("Прерванное обновление прошивки может оставить устройство неработоспособным.");
}

void DeviceFirmwareJob::do_start()
{
    set_state(State::Checking);
    query();
}

void DeviceFirmwareJob::do_stop()
{
    // Nothing has been written in these two states, so the job can end at once as not started.
    if (state_ == State::Pending || state_ == State::Checking) {
        // Its details query only reads.
        for (DeviceJob *job : subjobs())
            job->kill();
        end(State::NotStarted, QStringLiteral("обновление остановлено"), QStringLiteral("stopped"));
        return;
    }
    // While updating, the stop goes to the sub-job, and on_updated() sees how it ended. During the
    // restore and the verification a stop does nothing here: the firmware is already written, and
    // the chain runs on to its result.
    if (state_ == State::Updating)
        CompositeJob::do_stop();
}

void DeviceFirmwareJob::set_state(State state)
{
    state_ = state;
    emit state_changed(state);
}

void DeviceFirmwareJob::query()
{
    auto *job = new DeviceDetailsJob(gate_, row_.device, settings_.query_timeout);
    add_subjob(job);
    // Fixed when the query is created, so the answer goes to the handler of the phase that asked,
    // whatever state_ is by then.
    const bool after_update = state_ == State::Verifying;
    connect(job, &DeviceJob::result, this, [this, job, after_update](DeviceJob::Outcome outcome, const QString &message) {
        // Sent before the outcome is looked at, so listeners also hear of failed queries, whose
        // fields are "N/A".
        emit details_answered(row_.device, job->info());
        if (after_update)
            on_verified(outcome, message, job->info());
        else
            on_checked(outcome, message, job->info());
    });
    job->start();
}

void DeviceFirmwareJob::on_checked(DeviceJob::Outcome outcome, const QString &message, const DeviceInfo &info)
{
    // Nothing has been written yet, so a silent device is skipped, which end() reports as
    // Unchanged and not as a failure.
    if (outcome != Outcome::Succeeded) {
        end(State::Skipped, QStringLiteral("устройство не отвечает: ") + message, QStringLiteral("no_answer"));
        return;
    }
    version_before_ = told(info.firmware);
    const QString expected = row_.device.text(&DeviceRecord::signature);
    // The file was chosen for the listed signature, so a device that now answers with another one
    // is not flashed. The match is exact: an answer of "N/A" is skipped too.
    if (info.signature != expected) {
        end(State::Skipped, QStringLiteral("устройство ответило с сигнатурой %1, файл для %2").arg(info.signature, expected),
            QStringLiteral("other_signature"));
        return;
    }
    update();
}

void DeviceFirmwareJob::update()
{
    set_state(State::Updating);
    auto *job = new FirmwareUpdateJob(guard_, gate_, row_.device, row_.file, settings_.delays);
    add_subjob(job);
    connect(job, &DeviceJob::result, this,
            [this, job](DeviceJob::Outcome outcome, const QString &message) { on_updated(outcome, message, *job); });
    job->start();
}

void DeviceFirmwareJob::on_updated(DeviceJob::Outcome outcome, const QString &message, const FirmwareUpdateJob &update)
{
    // Whether the update reset the device to standard settings; this decides between restoring and
    // verifying directly.
    const bool reset = update.standard_settings();
    // Stopped is taken to mean that writing never began, hence NotStarted; any other unsuccessful
    // end counts as a failed flash.
    if (outcome == Outcome::Stopped) {
        end(State::NotStarted, QStringLiteral("обновление остановлено до начала записи"), QStringLiteral("stopped"));
        return;
    }
    if (outcome != Outcome::Succeeded) {
        // An update may fail without a message; this text then stands in, so that the reason is
        // not empty.
        end(State::Failed, message.isEmpty() ? QStringLiteral("Не удалось запустить процесс прошивки") : message,
            QStringLiteral("flash_failed"));
        return;
    }
    // The standard settings may have moved the device to another address and speed: it is asked nothing at
    // its old ones until it is found and put back there.
    if (reset)
        restore();
    else
        verify();
}

void DeviceFirmwareJob::restore()
{
    set_state(State::Restoring);
    auto *job = new DeviceRestoreJob(guard_, gate_, row_.device, settings_.speeds);
    add_subjob(job);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        on_restored(outcome, message, job->left_in_place());
    });
    job->start();
}

void DeviceFirmwareJob::on_restored(DeviceJob::Outcome outcome, const QString &message, bool left_in_place)
{
    // Without a successful restore the device may not be at its listed address and speed, so the
    // verification is left out. The code tells a device left in place from one whose settings were
    // not put back.
    if (outcome != Outcome::Succeeded) {
        end(State::Failed, message, left_in_place ? QStringLiteral("reset_left") : QStringLiteral("reset_not_restored"));
        return;
    }
    // Kept until the end: the final reason, good or bad, still has to mention the restore.
    restore_note_ = message;
    verify();
}

void DeviceFirmwareJob::verify()
{
    set_state(State::Verifying);
    query();
}

void DeviceFirmwareJob::on_verified(DeviceJob::Outcome outcome, const QString &message, const DeviceInfo &info)
{
    if (outcome != Outcome::Succeeded) {
        end(State::Failed, with_note(QStringLiteral("после прошивки устройство не отвечает: ") + message),
            QStringLiteral("no_answer_after_flash"));
        return;
    }
    version_after_ = told(info.firmware);
    // With a file of version 2.5.0, a device answering "2.5" passes, while one still at 2.4.0
    // fails, although the flasher itself reported success.
    if (const std::optional<VersionProblem> problem = flashed_version_problem(version_before_, version_after_, row_.file_version)) {
        end(State::Failed, with_note(problem->reason), problem->code);
        return;
    }
    // A success has a reason and a code only when the restore left a note; otherwise both are
    // empty.
    end(State::Updated, restore_note_, restore_note_.isEmpty() ? QString() : QStringLiteral("reset_restored"));
}

QString DeviceFirmwareJob::with_note(const QString &reason) const
{
    // The note comes first, then "; " and the failure, so a device that was reset and then failed
    // shows both.
    return restore_note_.isEmpty() ? reason : restore_note_ + QStringLiteral("; ") + reason;
}

void DeviceFirmwareJob::end(State state, const QString &reason, const QString &code)
{
    // Reason and code are stored before set_state(), since a listener to state_changed may read
    // them at once; finish() comes last, when state and log are complete.
    reason_ = reason;
    reason_code_ = code;
    set_state(state);
    const QString device = QStringLiteral("%1 (адрес %2, порт %3)")
                               .arg(row_.device.text(&DeviceRecord::model), row_.device.text(&DeviceRecord::modbus_id), port());
    switch (state) {
    case State::Updated:
        log_message(QStringLiteral("✅ Прошивка обновлена: %1, версия %2").arg(device, version_after_));
        finish(Outcome::Succeeded, reason);
        break;
    case State::Skipped:
        log_message(QStringLiteral("⚠️ Устройство пропущено: %1: %2").arg(device, reason));
        finish(Outcome::Unchanged, reason);
        break;
    case State::NotStarted:
        log_message(QStringLiteral("🛑 Устройство не начато: %1: %2").arg(device, reason));
        finish(Outcome::Stopped, reason);
        break;
    // Reached with Failed, the one remaining state that the handlers above pass in.
    default:
        log_message(QStringLiteral("❌ Прошивка не обновлена: %1: %2").arg(device, reason));
        finish(Outcome::Failed, reason);
        break;
    }
}

// True from the first query to the verification; false for Pending and for the states a job ends
// in.
bool device_under_way(DeviceFirmwareJob::State state)
{
    using State = DeviceFirmwareJob::State;
    return state == State::Checking || state == State::Updating || state == State::Restoring || state == State::Verifying;
}
