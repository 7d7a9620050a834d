#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/log/log.h"
#include "core/jobs/device_restore_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/rules/device_rules.h"
#include "core/devices/firmware_plan.h"

#include <QFileInfo>
#include <QPointer>

namespace {
// A device's firmware from a file, taken only by the exact rule of a cabinet's run (or with --force); a device
// flashed with the standard settings is found and put back, as the cabinet run does.
class FlashCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString port = request_.ports.first();
        const QString file = request_.file;
        if (!QFileInfo(file).isFile()) {
            fail(EXIT_USAGE, QStringLiteral("файл прошивки не найден: ") + file);
            return;
        }
        if (!tools_present({TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) || !port_usable(port))
            return;
        // The line is searched first: the device's serial number finds it again should the flash move it, and
        // an address that several devices answer at would carry the image to all of them.
        search(port, [this, port, file] {
            if (!line_searched_whole(port))
                return;
            const QString speed = request_.speed->text;
            const QString address = QString::number(*request_.address);
            const QList<DeviceRecord> answering = answering_at_address();
            if (answering.size() > 1) {
                fail(EXIT_FAILED, QStringLiteral("по адресу %1 на линии отвечают несколько устройств (серийные номера: %2): "
                                                 "прошивка дошла бы до всех; сначала дайте им разные адреса")
                                      .arg(address, serials_of(answering)));
                return;
            }
            DeviceRecord device;
            if (answering.isEmpty()) {
                device.port = port;
                device.baud_rate = speed;
                device.modbus_id = address;
                session_.add_device(device);
            } else {
                device = answering.first();
            }
            // The device's signature decides whether the file fits: nobody looks at the file here.
            query_device(device, [this, device, file] {
                const DeviceRecord listed = listed_now(device);
                if (const std::optional<Refusal> refusal = firmware_file_refusal(listed, file)) {
                    if (!request_.force) {
                        refuse(*refusal, QStringLiteral(". Чтобы всё равно прошить, добавьте --force"));
                        return;
                    }
                    log_message(QStringLiteral("⚠️ Прошивка по --force: ") + refusal->reason);
                    progress_.line(refusal->reason + QStringLiteral(": прошивается по --force"));
                }
                flash(listed, file);
            });
        });
    }

    // The device's row as the session holds it now (its details answered).
    DeviceRecord listed_now(const DeviceRecord &device)
    {
        return session_.devices().device_at(session_.devices().find_device_row(device)).value_or(device);
    }

    void flash(const DeviceRecord &listed, const QString &file)
    {
        listed_ = listed;
        file_version_ = firmware_file_version(file);
        FirmwareUpdateJob *job = session_.update_firmware(listed, file);
        const QPointer<FirmwareUpdateJob> update(job);
        watch_writing(
            job,
            [this, update](bool timed_out) {
                // Before the flasher starts nothing has been written: the update ends there. A flash goes on.
                if (update)
                    update->stop();
                if (update && update->is_running() && !timed_out)
                    progress_.line(QStringLiteral("Прошивка не прерывается: программа завершится после этого устройства. "
                                                  "Ctrl+C ещё раз прерывает прошивку."));
            },
            [] { return QStringLiteral("прошивка прервана: устройство может не работать"); });
        connect(job, &DeviceJob::progress, this, [this, update](int percent) {
            // The flasher has started: from here on the device has a row whatever ends the run.
            if (update && update->writing_begun() && !written_) {
                written_ = true;
                standard_settings_ = update->standard_settings();
                set_rows_so_far([this] { return device_table({known_now()}); });
            }
            progress_.percent(QStringLiteral("Прошивка"), percent);
        });
        connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) {
            if (outcome == DeviceJob::Outcome::Stopped) {
                end_stopped_before_write(QStringLiteral("Прошивка"));
                return;
            }
            if (outcome != DeviceJob::Outcome::Succeeded) {
                fail_job(*job);
                return;
            }
            progress_.line(QStringLiteral("Прошивка завершена"));
            const bool reset = job->standard_settings();
            // The session asks the device for its versions once the update is over.
            connect(job, &DeviceJob::finished, this, [this, reset] {
                if (reset)
                    restore();
                else
                    verify();
            });
        });
    }

    // What is known of the flashed device now: its versions only once asked after the flash, its address and
    // speed unless the standard settings may have moved it and it was not found since.
    DeviceRecord known_now() const
    {
        DeviceRecord device = verified_.value_or(listed_);
        if (!verified_) {
            device.firmware = std::nullopt;
            device.bootloader = std::nullopt;
        }
        if (standard_settings_ && !restored_) {
            device.modbus_id = found_ ? found_->modbus_id : std::nullopt;
            device.baud_rate = found_ ? found_->baud_rate : std::nullopt;
        }
        return device;
    }

    void restore()
    {
        // The standard settings may have moved the device: found by its serial number and put back, as the
        // cabinet run does.
        progress_.line(QStringLiteral("Прошивка со стандартными настройками: поиск устройства на всех скоростях..."));
        DeviceRestoreJob *job = session_.restore_device(listed_);
        const QPointer<DeviceRestoreJob> restoring(job);
        watch_writing(
            job,
            [this](bool timed_out) {
                if (!timed_out)
                    progress_.line(QStringLiteral("Возврат адреса и скорости не прерывается: программа завершится после "
                                                  "него. Ctrl+C ещё раз прерывает его."));
            },
            [this, restoring] {
                if (restoring)
                    found_ = restoring->found();
                return QStringLiteral("возврат адреса и скорости прерван: устройство сброшено прошивкой, ")
                    + (found_ ? QStringLiteral("последний раз найдено: ") + device_settings_text(*found_)
                              : QStringLiteral("где оно отвечает, неизвестно"));
            },
            false);
        connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
            found_ = job->found();
            if (outcome != DeviceJob::Outcome::Succeeded) {
                // Left in place, the message says where already.
                const QString where = found_ && !job->left_in_place()
                    ? QStringLiteral(" Устройство сейчас: ") + device_settings_text(*found_)
                    : QString();
                fail(failure_exit_code(*job), QStringLiteral("прошивка завершена, но ") + message + where);
                return;
            }
            restored_ = true;
            if (!message.isEmpty())
                progress_.line(message);
            verify();
        });
    }

    // Its versions, asked at its own address and speed: the flash counts only once the device reports the
    // file's version. Past --timeout no query starts: the row tells no version.
    void verify()
    {
        query_device(listed_, [this] {
            const DeviceRecord now = listed_now(listed_);
            verified_ = now;
            const QString after = is_told(now.firmware) ? *now.firmware : QString();
            if (after.isEmpty()) {
                verified_.reset();
                fail(EXIT_FAILED, QStringLiteral("после прошивки устройство не отвечает на запрос версий"));
                return;
            }
            const QString before = is_told(listed_.firmware) ? *listed_.firmware : QString();
            if (const std::optional<VersionProblem> problem = flashed_version_problem(before, after, file_version_)) {
                print_devices({now});
                fail(EXIT_FAILED, problem->reason);
                return;
            }
            print_devices({now});
            end(EXIT_DONE);
        });
    }

    DeviceRecord listed_;
    QString file_version_;
    // The flasher has started; it flashed with the standard settings; the device was put back.
    // Where it was found after the flash, and the device as asked after the flash.
    bool written_ = false;
    bool standard_settings_ = false;
    bool restored_ = false;
    std::optional<DeviceRecord> found_;
    std::optional<DeviceRecord> verified_;
};
} // namespace

std::unique_ptr<Command> make_flash_command(const CliRequest &request)
{
    return std::make_unique<FlashCommand>(request);
}
