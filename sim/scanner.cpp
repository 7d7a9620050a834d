// Simulated Modbus device scanner: scans a port, or changes a device's address by its serial number.
#include "simulator.h"

#include <QCoreApplication>

using namespace sim;

namespace {

// Whether serial is set decides between the two jobs: with it the tool changes an address, without
// it it scans.
struct Arguments {
    QString port;
    int baud_rate = 0;
    std::optional<qint64> serial;
    std::optional<int> new_address;
};

Arguments parse(const QStringList &args)
{
    Arguments parsed;
    bool has_port = false;
    bool has_baud = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Accepted and ignored: neither flag takes a value or changes the run.
        if (arg == "-D" || arg == "-L")
            continue;
        if (arg != "-d" && arg != "-b" && arg != "-s" && arg != "-i")
            fail(EXIT_USAGE, QStringLiteral("Usage error: unknown argument \"%1\"").arg(arg));
        if (i + 1 >= args.size())
            fail(EXIT_USAGE, QStringLiteral("Usage error: %1 needs a value").arg(arg));
        const QString value = args[++i];
        if (arg == "-d") {
            parsed.port = value;
            has_port = true;
        } else if (arg == "-b") {
            parsed.baud_rate = static_cast<int>(number_argument(arg, value));
            has_baud = true;
        } else if (arg == "-s") {
            // Kept in 64 bits, unlike the address and the speed, because serial numbers are 64-bit
            // throughout the simulator.
            parsed.serial = number_argument(arg, value);
        } else {
            parsed.new_address = static_cast<int>(number_argument(arg, value));
        }
    }
    if (!has_port || !has_baud)
        fail(EXIT_USAGE, QStringLiteral("Usage error: -d PORT -b BAUD [-s SERIAL -i NEW_ADDRESS] [-D] [-L]"));
    // Refuses one without the other. main() relies on it: it tests only the serial, and
    // change_address() then reads both.
    if (parsed.serial.has_value() != parsed.new_address.has_value())
        fail(EXIT_USAGE, QStringLiteral("Usage error: -s and -i go together"));
    return parsed;
}

int scan(const Bus &bus, const Arguments &args)
{
    out().line(QStringLiteral("Scanning %1 at %2 baud").arg(args.port).arg(args.baud_rate));
    // The list comes from the bus as loaded at the start, so a change another tool makes during
    // the scan does not show.
    const QList<Device> devices = bus.answering(args.port, args.baud_rate);
    for (qsizetype i = 0; i < devices.size(); ++i) {
        // Between devices, so that the output arrives in several chunks.
        if (i > 0)
            sleep_ms(bus.settings.scan_pause_ms);
        const Device &device = devices[i];
        // Each device's own scan fault strikes before its lines, so the devices ahead of it are
        // already in the output. An encoding set for one device stays for the following ones until
        // another sets its own.
        strike(begin(device, "scan"));
        out().line(QStringLiteral("Found device (%1) serial %2 [%3]").arg(i + 1).arg(device.serial).arg(device.serial_hex()));
        out().line(QStringLiteral("    modbus id: %1").arg(device.modbus_id));
        const QString model_line = QStringLiteral("    model: %1").arg(device.model);
        // Only the model line is split, to let a reader meet a line, or a character in it, that
        // arrives in two parts.
        if (bus.settings.split_pause_ms > 0)
            out().line_in_two_writes(model_line, bus.settings.split_pause_ms);
        else
            out().line(model_line);
    }
    // An empty line is not an error: it reports 0 devices and exits normally.
    out().line(QStringLiteral("Scan finished, devices: %1").arg(devices.size()));
    return EXIT_OK;
}

int change_address(const Bus &bus, const Arguments &args)
{
    const qint64 serial = *args.serial;
    const int new_address = *args.new_address;
    // The range of Modbus device addresses: 0 is for broadcast and those above 247 are reserved.
    // Tested before the lookup, so a bad address is a usage error whether or not the device is
    // there.
    if (new_address < 1 || new_address > 247)
        fail(EXIT_USAGE, QStringLiteral("Usage error: address %1 is outside 1..247").arg(new_address));
    // Found by serial number, so that one of several devices sharing an address can be given its
    // own.
    const auto device = bus.find_by_serial(args.port, args.baud_rate, serial);
    if (!device)
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: no device with serial %1 answers on %2 at %3 baud")
                                 .arg(serial).arg(args.port).arg(args.baud_rate));
    const Fault fault = begin(*device, "address");
    out().line(QStringLiteral("Device %1 found at address %2").arg(serial).arg(device->modbus_id));
    journal_began({{"operation", "address"}, {"tool", "scanner"}, {"port", args.port}, {"speed", args.baud_rate},
                   {"serial", serial}, {"serials", serials_json({*device})}, {"new_address", new_address}});
    // Strikes with the journal entry open and the bus file still unchanged, so a run that ends
    // here leaves the old address in place.
    strike(fault);
    update_device(serial, [new_address](QJsonObject &object) { object["modbus_id"] = new_address; });
    journal_ended(QStringLiteral("done"), {{"changed", serials_json({*device})}});
    // The device is a copy taken before the update, so it still holds the old address.
    out().line(QStringLiteral("Address of %1 changed: %2 -> %3").arg(serial).arg(device->modbus_id).arg(new_address));
    return EXIT_OK;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Exits thrown while parsing, loading or working are turned into the exit code by run_tool().
    return run_tool([&] {
        const Arguments args = parse(app.arguments().mid(1));
        const Bus bus = load_bus();
        return args.serial ? change_address(bus, args) : scan(bus, args);
    });
}
