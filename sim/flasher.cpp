// Simulated MCU firmware flasher: reads device info, or flashes a firmware file with progress lines.
#include "simulator.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

using namespace sim;

namespace {

// The optionals tell "not given" from a given value. After parse() the address is set, and exactly
// one of device_info and file is.
struct Arguments {
    QString port;
    int baud_rate = 0;
    std::optional<int> address;
    bool device_info = false;
    std::optional<QString> file;
    bool keep_settings = false;
    bool standard_settings = false;
};

// Leaves through fail(), which throws, so it has to be called inside run_tool(). The caller gets
// arguments that have passed the checks at the end.
Arguments parse(const QStringList &args)
{
    Arguments parsed;
    bool has_port = false;
    bool has_baud = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (arg == "--get-device-info") {
            parsed.device_info = true;
            continue;
        }
        // Both flags may be set here; the comparison after the loop refuses the pair.
        if (arg == "-J" || arg == "-j") {
            (arg == "-J" ? parsed.keep_settings : parsed.standard_settings) = true;
            continue;
        }
        // Tested before the value is looked for, so that an unknown option in last place is
        // reported as unknown and not as lacking a value.
        if (arg != "-d" && arg != "-b" && arg != "-a" && arg != "-f")
            fail(EXIT_USAGE, QStringLiteral("Usage error: unknown argument \"%1\"").arg(arg));
        if (i + 1 >= args.size())
            fail(EXIT_USAGE, QStringLiteral("Usage error: %1 needs a value").arg(arg));
        // The next argument is taken whatever it looks like: "-d -b" makes "-b" the port. The ++
        // keeps the loop from reading the value as an option.
        const QString value = args[++i];
        if (arg == "-d") {
            parsed.port = value;
            has_port = true;
        } else if (arg == "-b") {
            parsed.baud_rate = static_cast<int>(number_argument(arg, value));
            has_baud = true;
        } else if (arg == "-a") {
            parsed.address = static_cast<int>(number_argument(arg, value));
        } else {
            parsed.file = value;
        }
    }
    const bool flash = parsed.file.has_value();
    // The equality catches two mistakes at once: both modes asked for (true == true) and neither
    // (false == false).
    if (!has_port || !has_baud || !parsed.address || parsed.device_info == flash)
        fail(EXIT_USAGE, QStringLiteral("Usage error: -d PORT -b BAUD -a ADDRESS (--get-device-info | -f FILE -J | -f FILE -j)"));
    // The same test for -J and -j: exactly one may be set. Without -f they are not looked at.
    if (flash && parsed.keep_settings == parsed.standard_settings)
        fail(EXIT_USAGE, QStringLiteral("Usage error: flashing needs exactly one of -J (keep settings) and -j (standard settings)"));
    return parsed;
}

// Of several devices at the address this gives the first in bus file order. It throws when there
// is none, so callers can use the result unchecked.
Device answering_device(const Bus &bus, const Arguments &args)
{
    const auto device = bus.find_by_address(args.port, args.baud_rate, *args.address);
    if (!device)
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: device %1 does not answer on %2 at %3 baud")
                                 .arg(*args.address).arg(args.port).arg(args.baud_rate));
    return *device;
}

// begin() has to come before the first line, as it chooses the encoding. The fault strikes after
// the heading, so a run that fails there has already shown some output.
int device_info(const Bus &bus, const Arguments &args)
{
    const Device device = answering_device(bus, args);
    const Fault fault = begin(device, "info");
    out().line(QStringLiteral("Reading device info: address %1, port %2, %3 baud").arg(*args.address).arg(args.port).arg(args.baud_rate));
    strike(fault);
    out().line(QStringLiteral("Bootloader version: %1").arg(device.bootloader_version));
    out().line(QStringLiteral("Firmware version: %1").arg(device.firmware_version));
    out().line(QStringLiteral("Firmware signature (fw-sig): %1").arg(device.firmware_signature));
    return EXIT_OK;
}

QString progress_line(const QString &form, int step, int steps)
{
    if (form == "russian")
        return QStringLiteral("Блок данных %1 из %2").arg(step).arg(steps);
    // Adding half of steps rounds to the nearest whole percent: with 3 steps the figures are 101/3
    // = 33, 201/3 = 67 and 301/3 = 100. The bus settings keep steps at 1 or more, so the division
    // holds.
    if (form == "percent")
        return QStringLiteral("Progress: %1%").arg((step * 100 + steps / 2) / steps);
    if (form == "bracket")
        return QStringLiteral("[%1/%2]").arg(step).arg(steps);
    return QStringLiteral("Sending data block %1 of %2").arg(step).arg(steps);
}

QString closing_line(const QString &form)
{
    if (form == "russian")
        return QStringLiteral("Успешно");
    if (form == "percent")
        return QStringLiteral("Complete");
    if (form == "bracket")
        return QStringLiteral("Готово");
    return QStringLiteral("All done!");
}

// A factor above zero makes the time follow file size and speed: factor 1, 48000 bytes and 9600
// baud give 48000 * 10 * 1000 / 9600 = 50000 ms. Otherwise the fixed duration applies, which also
// keeps a zero speed out of the division.
int flash_duration_ms(const Settings &settings, qint64 file_bytes, int baud_rate)
{
    if (settings.flash_time_factor <= 0 || baud_rate <= 0)
        return settings.flash_duration_ms;
    return static_cast<int>(settings.flash_time_factor * static_cast<double>(file_bytes) * 10.0 * 1000.0 / baud_rate);
}

int flash(const Bus &bus, const Arguments &args)
{
    // The file is checked first, so a missing one is reported without a device being looked up and
    // before anything is journalled.
    const QFileInfo file(*args.file);
    if (!file.isFile())
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: cannot open firmware file %1").arg(*args.file));
    const Device device = answering_device(bus, args);
    const Fault fault = begin(device, "flash");
    const QString form = device.progress_form;
    const bool russian = form == "russian";
    // No file name in the output: a name could look like a progress figure.
    out().line(russian ? QStringLiteral("Файл прошивки: %1 байт").arg(file.size())
                       : QStringLiteral("Firmware image: %1 bytes").arg(file.size()));
    if (args.keep_settings)
        out().line(russian ? QStringLiteral("Настройки устройства сохраняются") : QStringLiteral("Keeping the device's settings"));
    else
        out().line(russian ? QStringLiteral("Будут записаны стандартные настройки") : QStringLiteral("Writing standard settings"));

    // The image goes to every device at the address; the first one's answer and faults are what the tool sees.
    const QList<Device> reached = bus.all_at_address(args.port, args.baud_rate, *args.address);
    // Written before the first step and before a fault can strike, so that a run cut short still
    // leaves a "began" entry naming the devices it was about to change.
    journal_began({{"operation", "flash"}, {"tool", "flasher"}, {"port", args.port}, {"speed", args.baud_rate},
                   {"address", *args.address}, {"serials", serials_json(reached)}, {"file", file.fileName()},
                   {"standard_settings", args.standard_settings}});
    const int steps = bus.settings.flash_steps;
    const int duration_ms = flash_duration_ms(bus.settings, file.size(), args.baud_rate);
    for (int step = 1; step <= steps; ++step) {
        // Strikes once the given number of progress lines is out: with after_steps 3 that is just
        // before the fourth, with 0 before the first. A fault that does not end the tool returns,
        // and flashing goes on.
        if (step - 1 == fault.after_steps)
            strike(fault);
        // Whole milliseconds: 1000 ms over 3 steps sleeps 333 each time, and a duration shorter
        // than the number of steps does not sleep at all.
        sleep_ms(duration_ms / steps);
        out().line(progress_line(form, step, steps));
    }
    // With 10 steps the loop compares after_steps with 0 to 9, so a value of 10 or more strikes
    // here: after the last progress line, yet before the bus file changes.
    if (fault.after_steps >= steps)
        strike(fault);
    // Each device takes the image unless it is one that does not, and reports its own version afterwards.
    static const QRegularExpression version(QStringLiteral(R"((\d+\.\d+\.\d+))"));
    const QString file_name = file.fileName();
    // Keyed by serial number. An empty version means that the device took the image but the file
    // name held no version number.
    QHash<qint64, QString> new_versions;
    for (const Device &each : reached) {
        // Here each device's own fault counts, not that of the first one. Without reports_version
        // the version comes from the file name: "fw_2.10.3.bin" gives "2.10.3".
        const Fault taken = each.fault("flash");
        if (!taken.no_effect)
            new_versions.insert(each.serial, taken.reports_version.isEmpty() ? version.match(file_name).captured(1)
                                                                             : taken.reports_version);
    }
    // The tool still reports success; only the journal tells that nothing was changed. Going on
    // would be wrong too, since update_devices() fails when it finds no device to change.
    if (new_versions.isEmpty()) {
        journal_ended(QStringLiteral("no_effect"));
        out().line(closing_line(form));
        return EXIT_OK;
    }
    const Settings standard = bus.settings;
    const bool reset = args.standard_settings;
    // The lambda runs under the bus file's lock, once for each matching device entry.
    update_devices(new_versions.keys(), [&](qint64 serial, QJsonObject &object) {
        object["firmware_file"] = file_name;
        // Without a version in the file name the device keeps the one it had.
        if (!new_versions.value(serial).isEmpty())
            object["firmware_version"] = new_versions.value(serial);
        // With -j the device moves to the standard address and speed, so later calls must look for
        // it there.
        if (reset) {
            object["modbus_id"] = standard.standard_modbus_id;
            object["baud_rate"] = standard.standard_baud_rate;
        }
    });
    // Built by walking the reached devices, because the hash gives its keys in no fixed order.
    QJsonArray taken;
    for (const Device &each : reached) {
        if (new_versions.contains(each.serial))
            taken.append(each.serial);
    }
    // Comes after the update has succeeded. Had update_devices() thrown, run_tool() would have
    // closed the entry as "failed".
    journal_ended(QStringLiteral("done"), {{"changed", taken}});
    out().line(closing_line(form));
    return EXIT_OK;
}

} // namespace

// The application object must exist before the bus is loaded, as the bus file is found through the
// application's folder. Arguments are parsed first, so a usage error is reported even when there
// is no readable bus file.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return run_tool([&] {
        const Arguments args = parse(app.arguments().mid(1));
        const Bus bus = load_bus();
        return args.device_info ? device_info(bus, args) : flash(bus, args);
    });
}
