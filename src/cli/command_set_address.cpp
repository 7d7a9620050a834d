/*
 * Searches the line at the given speed, picks the requested device from what answered and starts
 * the address change once each check has let it through. The checks run inside the search's
 * callback, since they compare the device with its neighbours, and the first one that objects ends
 * the path.
 */
#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/devices/device_name.h"
#include "core/jobs/tool_operation_job.h"
#include "core/rules/device_rules.h"

namespace {
// A device's new address, refused as in the window: its own address, or one another device of the line has
// (unless --force).
class SetAddressCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString port = request_.ports.first();
        if (!tools_present({TOOL_SCANNER}) || !port_usable(port))
            return;
        search(port, [this, port] {
            // A search with gaps could have missed the device that holds the new address, and the
            // check for a taken address would then pass wrongly.
            if (!line_searched_whole(port))
                return;
            const std::optional<DeviceRecord> device = requested_device();
            if (!device)
                return;
            const int new_address = *request_.new_address;
            if (const std::optional<Refusal> taken =
                    address_taken_refusal(*device, new_address, session_.devices().devices_on_line(port, request_.speed->text));
                taken && !request_.force) {
                refuse(*taken, QStringLiteral(". Чтобы всё равно сменить адрес, добавьте --force"));
                return;
            }
            // --force does not lift this one: without a serial number the change has nothing to
            // name the device by.
            if (!device->serial_dec) {
                fail(EXIT_FAILED, QStringLiteral("у устройства %1 нет серийного номера, а адрес меняется по нему")
                                      .arg(device_name(*device, NameBy::AddressAndSerial)));
                return;
            }
            // Refused before anything is said to start.
            if (const std::optional<Refusal> unchanged = address_unchanged_refusal(*device, new_address)) {
                refuse(*unchanged);
                return;
            }
            progress_.line(QStringLiteral("Смена адреса %1 → %2...").arg(device->text(&DeviceRecord::modbus_id), QString::number(new_address)));
            // The device as it should be after the change: a copy in which the address alone
            // differs, say 5 become 7.
            DeviceRecord after = *device;
            after.modbus_id = QString::number(new_address);
            follow_change(session_.change_address(*device, new_address), after, QStringLiteral("Смена адреса"));
        });
    }
};
} // namespace

std::unique_ptr<Command> make_set_address_command(const CliRequest &request)
{
    return std::make_unique<SetAddressCommand>(request);
}
