#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/devices/device_name.h"
#include "core/platform/port_name.h"

#include <algorithm>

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

    // Whether another device of its line answers at its address: each of them hears a query there, and whose
    // answer came cannot be told.
    static bool shares_address(const DeviceRecord &device, const QList<DeviceRecord> &devices)
    {
        return std::count_if(devices.cbegin(), devices.cend(), [&device](const DeviceRecord &other) {
                   return other.baud_rate == device.baud_rate && other.modbus_id == device.modbus_id;
               }) > 1;
    }

    void report(const QString &port)
    {
        QList<DeviceRecord> devices = devices_of(port);
        QStringList unanswered;
        if (request_.details) {
            const QList<DeviceRecord> listed = devices;
            for (DeviceRecord &device : devices) {
                const QString name = device_name(device, NameBy::AddressAndSerial);
                if (shares_address(device, listed)) {
                    device.bootloader = device.firmware = device.signature = std::nullopt;
                    unanswered << name;
                    progress_.line(QStringLiteral("%1: версии и сигнатура не различимы: по этому адресу отвечают несколько "
                                                  "устройств")
                                       .arg(name));
                } else if (!is_told(device.firmware) && !is_told(device.bootloader) && !is_told(device.signature)) {
                    // A device whose details query failed shows none; the list is then not all the run promised.
                    unanswered << name;
                    progress_.line(QStringLiteral("%1: версии и сигнатура не получены").arg(name));
                }
            }
        }
        print_devices(devices);
        if (devices.isEmpty())
            fail(EXIT_FAILED, QStringLiteral("устройства не найдены"));
        else if (!scanner_failures_.isEmpty())
            fail(EXIT_FAILED, QStringLiteral("поиск не завершён: ") + scanner_failures_.join(QStringLiteral("; ")));
        else if (!unanswered.isEmpty())
            end_partial(QStringLiteral("версии получены не от всех устройств (не получены: %1)").arg(unanswered.size()));
        else
            end(EXIT_DONE);
    }
};
} // namespace

std::unique_ptr<Command> make_scan_command(const CliRequest &request)
{
    return std::make_unique<ScanCommand>(request);
}
