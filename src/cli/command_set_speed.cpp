/*
 * Runs two searches of the same port, the second nested in the first one's callback. The first, at
 * the current speed, finds the device; the second, at the new speed, shows who answers there
 * already. The change starts only when both are complete and no rule refuses it.
 */
#include "cli/command.h"
#include "cli/command_table.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/rules/device_rules.h"

namespace {
// A device's new speed, refused when it is its own.
class SetSpeedCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString port = request_.ports.first();
        if (!tools_present({TOOL_SCANNER, TOOL_MODBUS_CLIENT}) || !port_usable(port))
            return;
        search(port, [this, port] {
            if (!line_searched_whole(port))
                return;
            const std::optional<DeviceRecord> device = requested_device();
            if (!device)
                return;
            const QString new_speed = request_.new_speed->text;
            // Asked before the second search, so a speed the device already has costs no further
            // scan.
            if (const std::optional<Refusal> unchanged = speed_unchanged_refusal(*device, new_speed)) {
                refuse(*unchanged);
                return;
            }
            // Who answers at the new speed: the device must not land at an address another has there.
            search(
                port,
                [this, port, found = *device, new_speed] {
                    // An incomplete search cannot show that the address is free at the new speed,
                    // so it counts as a refusal.
                    if (const std::optional<QString> why = session_.incomplete_search(port, new_speed)) {
                        refuse(incomplete_search_refusal(port, new_speed, *why));
                        return;
                    }
                    // A device at address 5 going from 9600 to 115200 is refused if another
                    // answers at 5 there. Unlike an address change, this has no --force.
                    if (const std::optional<Refusal> taken =
                            speed_taken_refusal(found, new_speed, session_.devices().devices_on_line(port, new_speed))) {
                        refuse(*taken);
                        return;
                    }
                    progress_.line(QStringLiteral("Смена скорости %1 → %2...").arg(found.text(&DeviceRecord::baud_rate), new_speed));
                    DeviceRecord after = found;
                    after.baud_rate = new_speed;
                    follow_change(session_.change_speed(found, new_speed), after, QStringLiteral("Смена скорости"));
                },
                new_speed);
        });
    }
};
} // namespace

std::unique_ptr<Command> make_set_speed_command(const CliRequest &request)
{
    return std::make_unique<SetSpeedCommand>(request);
}
