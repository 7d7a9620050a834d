#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/devices/device_name.h"
#include "core/platform/port_name.h"

namespace {
// The devices of a line, with --details also their versions and signatures.
class ScanCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString port = request_.ports.first();
        if (!tools_present({TOOL_SCANNER}) || (request_.details && !tools_present({TOOL_FLASHER})) || !port_usable(port))
            return;
        // A search ended early (Ctrl+C, --timeout) still tells what it had found.
        set_rows_so_far([this, port] { return device_table(devices_of(port)); });
        search(port, [this, port] {
            if (request_.details)
                query_details({port}, [this, port] { report(port); });
            else
                report(port);
        });
    }

    QList<DeviceRecord> devices_of(const QString &port) const
    {
        QList<DeviceRecord> devices;
        for (const DeviceRecord &device : session_.devices().all_devices()) {
            if (same_port(device.text(&DeviceRecord::port), port))
                devices << device;
        }
        return devices;
    }

    void report(const QString &port)
    {
        const QList<DeviceRecord> devices = devices_of(port);
        print_devices(devices);
        // A device whose details query failed shows none; the list is then not all the run promised.
        QStringList unanswered;
        if (request_.details) {
            for (const DeviceRecord &device : std::as_const(devices)) {
                if (!is_told(device.firmware) && !is_told(device.bootloader) && !is_told(device.signature))
                    unanswered << device_name(device, NameBy::AddressAndSerial);
            }
            for (const QString &device : std::as_const(unanswered))
                progress_.line(QStringLiteral("%1: версии и сигнатура не получены").arg(device));
        }
        if (devices.isEmpty())
            fail(EXIT_FAILED, QStringLiteral("устройства не найдены"));
        else if (!scanner_failures_.isEmpty())
            fail(EXIT_FAILED, QStringLiteral("поиск не завершён: ") + scanner_failures_.join(QStringLiteral("; ")));
        else if (!unanswered.isEmpty())
            fail(EXIT_PARTIAL, QStringLiteral("версии получены не от всех устройств (не получены: %1)").arg(unanswered.size()));
        else
            end(EXIT_DONE);
    }
};
} // namespace

std::unique_ptr<Command> make_scan_command(const CliRequest &request)
{
    return std::make_unique<ScanCommand>(request);
}
