#include "core/jobs/device_firmware_job.h"

#include "core/app/log.h"
#include "core/devices/device_name.h"
#include "core/jobs/device_details_job.h"
#include "core/jobs/device_restore_job.h"

#include <utility>

namespace {
QString told(const QString &version)
{
    return version == NOT_AVAILABLE ? QString() : version;
}
} // namespace

DeviceFirmwareJob::DeviceFirmwareJob(OperationManager &guard, PortGate &gate, const FirmwarePlanRow &row,
                                     Settings settings, QObject *parent)
    : DeviceJob(parent)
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
    query();
}

void DeviceFirmwareJob::set_stage(Stage stage)
{
    stage_ = stage;
    emit stage_changed(stage);
}

void DeviceFirmwareJob::query()
{
    auto *job = new DeviceDetailsJob(gate_, row_.device, settings_.query_timeout, this);
    step_ = job;
    const bool after_update = stage_ == Stage::Verifying;
    connect(job, &DeviceJob::result, this, [this, job, after_update](DeviceJob::Outcome outcome, const QString &message) {
        step_ = nullptr;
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
    if (outcome != Outcome::Succeeded) {
        end(Verdict::Skipped, QStringLiteral("устройство не отвечает: ") + message, QStringLiteral("no_answer"));
        return;
    }
    version_before_ = told(info.firmware);
    const QString expected = row_.device.text(&DeviceRecord::signature);
    if (info.signature != expected) {
        end(Verdict::Skipped, QStringLiteral("устройство ответило с сигнатурой %1, файл для %2").arg(info.signature, expected),
            QStringLiteral("other_signature"));
        return;
    }
    update();
}

void DeviceFirmwareJob::update()
{
    set_stage(Stage::Updating);
    auto *job = new FirmwareUpdateJob(guard_, gate_, row_.device, row_.file, settings_.delays, this);
    step_ = job;
    connect(job, &DeviceJob::progress, this, &DeviceJob::progress);
    connect(job, &DeviceJob::result, this, &DeviceFirmwareJob::on_updated);
    job->start();
}

void DeviceFirmwareJob::on_updated(DeviceJob::Outcome outcome, const QString &message)
{
    const auto *update = qobject_cast<const FirmwareUpdateJob *>(step_.data());
    const bool reset = update && update->standard_settings();
    step_ = nullptr;
    if (outcome != Outcome::Succeeded) {
        end(Verdict::Failed, message.isEmpty() ? QStringLiteral("Не удалось запустить процесс прошивки") : message,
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
    set_stage(Stage::Restoring);
    auto *job = new DeviceRestoreJob(guard_, gate_, row_.device, settings_.speeds, this);
    step_ = job;
    connect(job, &DeviceJob::result, this, &DeviceFirmwareJob::on_restored);
    job->start();
}

void DeviceFirmwareJob::on_restored(DeviceJob::Outcome outcome, const QString &message)
{
    step_ = nullptr;
    if (outcome != Outcome::Succeeded) {
        end(Verdict::Failed, message, QStringLiteral("reset_not_restored"));
        return;
    }
    restore_note_ = message;
    verify();
}

void DeviceFirmwareJob::verify()
{
    set_stage(Stage::Verifying);
    query();
}

void DeviceFirmwareJob::on_verified(DeviceJob::Outcome outcome, const QString &message, const DeviceInfo &info)
{
    if (outcome != Outcome::Succeeded) {
        end(Verdict::Failed, with_note(QStringLiteral("после прошивки устройство не отвечает: ") + message),
            QStringLiteral("no_answer_after_flash"));
        return;
    }
    version_after_ = told(info.firmware);
    const QString expected = row_.file_version;
    // Versions compare as versions ("2.5" is "2.5.0"). A flash the device did not take leaves its old version;
    // without a version in the file's name (a latest file the server did not name) a version other than
    // before is all there is to know.
    const bool unchanged = !version_before_.isEmpty() && compare_versions(version_after_, version_before_) == 0;
    const bool as_expected = expected.isEmpty() ? !unchanged : compare_versions(version_after_, expected) == 0;
    if (!as_expected) {
        const bool same = unchanged || version_after_ == version_before_;
        end(Verdict::Failed,
            with_note(same ? QStringLiteral("версия прошивки не изменилась: %1").arg(version_after_)
                           : QStringLiteral("после прошивки версия %1, ожидалась %2").arg(version_after_, expected)),
            same ? QStringLiteral("version_unchanged") : QStringLiteral("version_mismatch"));
        return;
    }
    end(Verdict::Updated, restore_note_, restore_note_.isEmpty() ? QString() : QStringLiteral("reset_restored"));
}

QString DeviceFirmwareJob::with_note(const QString &reason) const
{
    return restore_note_.isEmpty() ? reason : restore_note_ + QStringLiteral("; ") + reason;
}

void DeviceFirmwareJob::end(Verdict verdict, const QString &reason, const QString &code)
{
    verdict_ = verdict;
    reason_ = reason;
    reason_code_ = code;
    set_stage(Stage::Done);
    const QString device = QStringLiteral("%1 (адрес %2, порт %3)")
                               .arg(row_.device.text(&DeviceRecord::model), row_.device.text(&DeviceRecord::modbus_id), port());
    switch (verdict) {
    case Verdict::Updated:
        log_message(QStringLiteral("✅ Прошивка обновлена: %1, версия %2").arg(device, version_after_));
        finish(Outcome::Succeeded, reason);
        break;
    case Verdict::Skipped:
        log_message(QStringLiteral("⚠️ Устройство пропущено: %1: %2").arg(device, reason));
        finish(Outcome::Unchanged, reason);
        break;
    case Verdict::Failed:
        log_message(QStringLiteral("❌ Прошивка не обновлена: %1: %2").arg(device, reason));
        finish(Outcome::Failed, reason);
        break;
    }
}

void DeviceFirmwareJob::do_kill()
{
    if (DeviceJob *step = std::exchange(step_, nullptr))
        step->kill();
}
