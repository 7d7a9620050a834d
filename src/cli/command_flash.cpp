#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/log/log.h"
#include "core/jobs/device_restore_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/rules/device_rules.h"

#include <QFileInfo>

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
        FirmwareUpdateJob *job = session_.update_firmware(listed, file);
        watch_writing(job, [this] {
            progress_.line(QStringLiteral("Прошивка не прерывается: программа завершится после этого устройства. "
                                          "Ctrl+C ещё раз прерывает прошивку."));
        });
        connect(job, &DeviceJob::progress, this, [this](int percent) { progress_.percent(QStringLiteral("Прошивка"), percent); });
        connect(job, &DeviceJob::result, this, [this, job, listed](DeviceJob::Outcome outcome) {
            if (outcome != DeviceJob::Outcome::Succeeded) {
                fail_job(*job);
                return;
            }
            progress_.line(QStringLiteral("Прошивка завершена"));
            const bool reset = job->standard_settings();
            // The session asks the device for its versions once the update is over.
            connect(job, &DeviceJob::finished, this, [this, listed, reset] {
                if (reset)
                    restore(listed);
                else
                    after_details([this, listed] { print_flashed(listed); });
            });
        });
    }

    void restore(const DeviceRecord &listed)
    {
        // The standard settings may have moved the device: found by its serial number and put back, as the
        // cabinet run does.
        progress_.line(QStringLiteral("Прошивка со стандартными настройками: поиск устройства на всех скоростях..."));
        DeviceRestoreJob *job = session_.restore_device(listed);
        watch_writing(job, [this] {
            progress_.line(QStringLiteral("Возврат адреса и скорости не прерывается: программа завершится после него. "
                                          "Ctrl+C ещё раз прерывает его."));
        });
        connect(job, &DeviceJob::result, this, [this, job, listed](DeviceJob::Outcome outcome, const QString &message) {
            if (outcome != DeviceJob::Outcome::Succeeded) {
                const QString where = job->found() ? QStringLiteral(" Устройство сейчас: ") + device_settings_text(*job->found())
                                                   : QString();
                fail(failure_exit_code(*job), QStringLiteral("прошивка завершена, но ") + message + where);
                return;
            }
            if (!message.isEmpty())
                progress_.line(message);
            // Its versions, asked at its own address and speed again.
            query_device(listed, [this, listed] { print_flashed(listed); });
        });
    }

    void print_flashed(const DeviceRecord &listed)
    {
        print_devices({listed_now(listed)});
        end(EXIT_DONE);
    }
};
} // namespace

std::unique_ptr<Command> make_flash_command(const CliRequest &request)
{
    return std::make_unique<FlashCommand>(request);
}
