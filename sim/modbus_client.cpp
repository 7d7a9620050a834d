// Simulated Modbus RTU client: writes register 110 (line speed / 100) or reads register 131.
#include "simulator.h"

#include <QCoreApplication>

using namespace sim;

namespace {

// positional holds the port and, for a write, the value after it. Parity and stop bits are kept as
// text and are only printed.
struct Arguments {
    QString mode;
    int baud_rate = 0;
    QString parity;
    QString stop_bits;
    std::optional<int> address;
    QString function;
    std::optional<int> reg;
    QStringList positional;
};

// Single-letter options take their value attached (-mrtu) or as the next argument (-b 9600).
Arguments parse(const QStringList &args)
{
    Arguments parsed;
    bool has_baud = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == "--debug")
            continue;
        // A lone "-" counts as positional. A negative number does not: "-5" is read as option 5
        // and refused.
        if (!arg.startsWith('-') || arg.size() < 2) {
            parsed.positional.append(arg);
            continue;
        }
        const QChar option = arg[1];
        // These letters have to agree with the cases of the switch below: one listed here without
        // a case would be accepted and dropped.
        if (!QStringLiteral("mbpsatr").contains(option))
            fail(EXIT_USAGE, QStringLiteral("Usage error: unknown argument \"%1\"").arg(arg));
        // "-mrtu" leaves "rtu" here; "-b" leaves nothing, and the next argument is taken whatever
        // it looks like.
        QString value = arg.mid(2);
        if (value.isEmpty()) {
            if (i + 1 >= args.size())
                fail(EXIT_USAGE, QStringLiteral("Usage error: %1 needs a value").arg(arg));
            value = args[++i];
        }
        // Built anew from the letter, so that an error about "-bfast" names the option as -b and
        // the value as "fast".
        const QString name = QStringLiteral("-") + option;
        switch (option.toLatin1()) {
        case 'm': parsed.mode = value; break;
        case 'b': parsed.baud_rate = static_cast<int>(number_argument(name, value)); has_baud = true; break;
        case 'p': parsed.parity = value; break;
        case 's': parsed.stop_bits = value; break;
        case 'a': parsed.address = static_cast<int>(number_argument(name, value)); break;
        case 't': parsed.function = value; break;
        case 'r': parsed.reg = static_cast<int>(number_argument(name, value)); break;
        }
    }
    // From here on there are one or two positional arguments, so main() can take the first without
    // a check. The address and the register are set as well.
    if (parsed.mode != "rtu" || !has_baud || !parsed.address || !parsed.reg || parsed.function.isEmpty()
        || parsed.positional.isEmpty() || parsed.positional.size() > 2)
        fail(EXIT_USAGE, QStringLiteral("Usage error: [--debug] -mrtu -b BAUD -pPARITY -sSTOP PORT -a ADDRESS -tTYPE -rREGISTER [VALUE]"));
    return parsed;
}

// Gives the first matching device in bus file order, and throws when none answers at this port,
// speed and address.
Device answering_device(const Bus &bus, const QString &port, const Arguments &args)
{
    const auto device = bus.find_by_address(port, args.baud_rate, *args.address);
    if (!device)
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: timeout, no answer from device %1 on %2").arg(*args.address).arg(port));
    return *device;
}

// Needs the second positional argument; main() comes here only after counting two.
int change_speed(const Bus &bus, const QString &port, const Arguments &args)
{
    const qint64 value = number_argument(QStringLiteral("VALUE"), args.positional[1]);
    // Checked before multiplying: 96 becomes 9600 baud, and the largest value, 100000, becomes
    // 10000000, which still fits an int.
    if (value <= 0 || value > 100000)
        fail(EXIT_USAGE, QStringLiteral("Usage error: speed value %1 is out of range").arg(value));
    const Device device = answering_device(bus, port, args);
    // Every device at the address takes the write; the first one's answer and faults are what the tool sees.
    const QList<Device> reached = bus.all_at_address(port, args.baud_rate, *args.address);
    const int new_speed = static_cast<int>(value * 100);
    // Sets the encoding and fetches the fault, but does not act on it yet.
    const Fault fault = begin(device, "speed");
    // The entry must be open before the fault strikes, so that a crash or failure can close it
    // with its outcome.
    journal_began({{"operation", "speed"}, {"tool", "modbus_client"}, {"port", port}, {"speed", args.baud_rate},
                   {"address", *args.address}, {"serials", serials_json(reached)}, {"new_speed", new_speed}});
    // A fault that ends the tool does so here, before the update, and leaves the devices at their
    // old speed.
    strike(fault);
    QList<qint64> serials;
    for (const Device &each : reached)
        serials << each.serial;
    // From now on these devices answer at the new speed only, and a further request at the old one
    // times out.
    update_devices(serials, [new_speed](qint64, QJsonObject &object) { object["baud_rate"] = new_speed; });
    journal_ended(QStringLiteral("done"), {{"changed", serials_json(reached)}});
    out().line(QStringLiteral("Written register 110 = %1").arg(value));
    return EXIT_OK;
}

// Changes nothing on the bus, so no journal entry is opened. A device without the register ends
// with the same exit code as one that does not answer; only the message tells them apart.
int check_register_131(const Bus &bus, const QString &port, const Arguments &args)
{
    const Device device = answering_device(bus, port, args);
    strike(begin(device, "check"));
    if (!device.register_131)
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: exception 0x02 (illegal data address) from device %1").arg(*args.address));
    out().line(QStringLiteral("Register 131 = 1"));
    return EXIT_OK;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return run_tool([&] {
        const Arguments args = parse(app.arguments().mid(1));
        const QString port = args.positional[0];
        // The function is compared as text, so "6" or "0x6" is not taken for "0x06". The count of
        // positional arguments is part of the test: a write needs a value and a read must not have
        // one.
        const bool write_110 = args.function == "0x06" && *args.reg == 110 && args.positional.size() == 2;
        const bool read_131 = args.function == "0x03" && *args.reg == 131 && args.positional.size() == 1;
        if (!write_110 && !read_131)
            fail(EXIT_USAGE, QStringLiteral("Usage error: only writing register 110 (-t0x06 -r110 VALUE) and reading register 131 (-t0x03 -r131) are simulated"));
        // Loaded only after the request is known to be one of the two supported, so a usage error
        // does not depend on the bus file.
        const Bus bus = load_bus();
        // Both lines come out before the device is looked up, so they stand in the output even
        // when the request then times out.
        out().line(QStringLiteral("Opening %1 at %2 bps, parity %3, stop bits %4").arg(port).arg(args.baud_rate).arg(args.parity, args.stop_bits));
        out().line(QStringLiteral("Request: device %1, function %2, register %3").arg(*args.address).arg(args.function).arg(*args.reg));
        return write_110 ? change_speed(bus, port, args) : check_register_131(bus, port, args);
    });
}
