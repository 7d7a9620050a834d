// The device simulator: command lines, output, faults and changes to the bus file.
#include "testsupport.h"

#include "core/platform/path_file.h"
#include "core/platform/system_info.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <functional>

#include <optional>

#if defined(Q_OS_WIN)
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"
#else
#include <iconv.h>
#endif

namespace {

// The serials of RELAY and TEMP are above 2147483647, so they need qint64: an int would turn
// 4267201234 negative. The rows rely on how these five differ: RELAY and TEMP share a port and a
// speed, INPUT has the port but another speed, and DIMMER and SPARE are on the "*" port.
const qint64 RELAY = 4267201234;  // COM3, address 12, 9600 baud
const qint64 TEMP = 3000123456;   // COM3, address 3, 9600 baud, register 131 unsupported
const qint64 INPUT = 1234567890;  // COM3, address 5, 19200 baud
const qint64 DIMMER = 1100200300; // "*" (any port but COM3), address 27, 115200 baud
const qint64 SPARE = 2147480001;  // "*" (any port but COM3), address 40, 9600 baud

// Negative values cannot clash with the exit codes the rows expect, which run from 0 up. tool_run
// checks an exit code only when the outcome is neither of these two.
enum Outcome { CRASH = -1, HANG = -2 };

// Gives the keys a plain device has. Optional ones such as "progress_form" and "faults" are put in
// afterwards by TestBus::set and TestBus::fault.
QJsonObject device(qint64 serial, int address, int baud, const QString &model, const QString &firmware,
                   const QString &signature, bool register_131)
{
    return {{"serial", serial},           {"modbus_id", address},     {"baud_rate", baud},
            {"model", model},             {"bootloader_version", "1.2.0"}, {"firmware_version", firmware},
            {"firmware_signature", signature}, {"register_131", register_131}};
}

// Applies edit to every device of every port of a bus.
void edit_devices(QJsonObject &root, const std::function<void(QJsonObject &)> &edit)
{
    // The JSON getters return copies, so a change to a device reaches root only because each level
    // is written back in turn: device into its array, array into its port, port into the list,
    // list into the root. Leave out one step and the edit is lost without an error. A root without
    // "ports" gains an empty array here.
    QJsonArray ports = root.value("ports").toArray();
    for (qsizetype p = 0; p < ports.size(); ++p) {
        QJsonObject port = ports[p].toObject();
        QJsonArray devices = port.value("devices").toArray();
        for (qsizetype d = 0; d < devices.size(); ++d) {
            QJsonObject object = devices[d].toObject();
            edit(object);
            devices[d] = object;
        }
        port["devices"] = devices;
        ports[p] = port;
    }
    root["ports"] = ports;
}

// A bus of two ports, changed by the row.
struct TestBus {
    // Other parts of the tests depend on these numbers: 4 flash steps give the "4 of 4" and 25%
    // patterns, and 100 and 38400 are what the -j rows expect a device to end up with.
    QJsonObject root{
        {"settings", QJsonObject{{"flash_steps", 4}, {"standard_modbus_id", 100}, {"standard_baud_rate", 38400}}},
        {"ports",
         QJsonArray{QJsonObject{{"name", "COM3"},
                                {"devices", QJsonArray{device(RELAY, 12, 9600, "RZ-RELAY6", "2.4.1", "rzrelay6", true),
                                                       device(TEMP, 3, 9600, "RZ-TEMP4", "3.0.2", "rztemp4", false),
                                                       device(INPUT, 5, 19200, "RZ-INPUT8", "1.4.5", "rzinput8", false)}}},
                    QJsonObject{{"name", "*"},
                                {"devices", QJsonArray{device(DIMMER, 27, 115200, "RZ-DIMMER2", "1.7.0", "rzdimmer2", true),
                                                       device(SPARE, 40, 9600, "RZ-RELAY6", "2.3.0", "rzrelay6", true)}}}}}};

    // Adds the key when the device lacks it and replaces it otherwise. A serial that is not on the
    // bus changes nothing and is not reported, so a row with a wrong serial would run on the plain
    // bus.
    TestBus &set(qint64 serial, const QString &key, const QJsonValue &value)
    {
        edit_devices(root, [&](QJsonObject &object) {
            if (object.value("serial").toInteger() == serial)
                object[key] = value;
        });
        return *this;
    }
    // Replaces the whole "faults" object, so a device carries the fault of one operation only. A
    // second call for the same serial drops the first: "info" followed by "flash" leaves just
    // "flash".
    TestBus &fault(qint64 serial, const QString &operation, const QJsonObject &fault)
    {
        return set(serial, "faults", QJsonObject{{operation, fault}});
    }
    // A port of its own with no device on it.
    TestBus &empty_line(const QString &port)
    {
        // The new port goes behind the "*" port in the array. Rows that use it therefore also show
        // that a port's own line wins over "*" wherever it stands in the list.
        QJsonArray ports = root.value("ports").toArray();
        ports.append(QJsonObject{{"name", port}, {"devices", QJsonArray{}}});
        root["ports"] = ports;
        return *this;
    }
    TestBus &setting(const QString &key, int value)
    {
        QJsonObject settings = root.value("settings").toObject();
        settings[key] = value;
        root["settings"] = settings;
        return *this;
    }
    // Lets a finished chain be passed straight to install_simulator. The rows still write
    // QByteArray(...) around it, because the << of a test row takes the type as it is and would
    // not convert it to the column's type.
    operator QByteArray() const { return QJsonDocument(root).toJson(); }
};

// What a run must show. Output patterns match in order; a pattern starting with '!' must match nowhere.
struct Expect {
    // An exit code, or one of the Outcome values.
    int outcome = 0;
    QStringList out;
    QString err; // empty: standard error stays empty
    // The keys are serials as decimal text, since JSON keys are strings. changing writes them and
    // with_changes looks them up in the same form.
    QJsonObject changes; // serial -> fields the run sets; everything else stays
    // Standard output and standard error are both decoded with this. Any name other than "UTF-8"
    // also makes tool_run require that the bytes are not valid UTF-8.
    QString encoding = "UTF-8";
    // This and min_ms are lower bounds; at 0 they hold for any run.
    int min_out_bytes = 0;
    int min_ms = 0;

    // Calls for different serials add up, as in the rows with two devices at one address. A second
    // call for the same serial replaces its fields and does not merge them.
    Expect &changing(qint64 serial, const QJsonObject &fields)
    {
        changes[QString::number(serial)] = fields;
        return *this;
    }
    Expect &in(const QString &name)
    {
        encoding = name;
        return *this;
    }
    // The journal's lines, each holding at least these fields; unset: the journal is not looked at.
    std::optional<QList<QJsonObject>> journal;
    // An empty list is not the same as no call: journaled({}) demands that the run wrote no line
    // at all.
    Expect &journaled(const QList<QJsonObject> &lines)
    {
        journal = lines;
        return *this;
    }
};

// A write's two journal lines: what began, and how it ended.
QList<QJsonObject> write_lines(const QJsonObject &began, const QJsonObject &ended)
{
    // The order of the returned list counts, because tool_run compares entry i with line i of the
    // journal. Working on copies lets several rows share one "began" object.
    QJsonObject began_line = began;
    began_line["event"] = "began";
    QJsonObject ended_line = ended;
    ended_line["event"] = "ended";
    return {began_line, ended_line};
}

// JSON arrays compare in order, so the numbers must be given in the order the journal has them:
// RELAY before TEMP, as on the bus.
QJsonArray serials(std::initializer_list<qint64> numbers)
{
    QJsonArray array;
    for (const qint64 number : numbers)
        array.append(number);
    return array;
}

// The journal's lines as the tools left them (none when it is missing).
QList<QJsonObject> read_journal(const QString &path)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The newline that ends the last line leaves an empty piece after the split, which is skipped.
    // A line that is not valid JSON becomes an empty object and still counts, so it fails on its
    // missing fields and does not vanish.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

// Leaving out err is a demand, not a gap: tool_run then requires standard error to be empty.
Expect exits(int outcome, const QStringList &out, const QString &err = QString())
{
    Expect expect;
    expect.outcome = outcome;
    expect.out = out;
    expect.err = err;
    return expect;
}

// Decodes strictly: bytes that do not fit the encoding give no value, where a lenient decoder
// would put in replacement characters. tool_run needs this both to accept the expected encoding
// and to prove that the output is not UTF-8.
std::optional<QString> decode(const QByteArray &bytes, const QString &encoding)
{
#if defined(Q_OS_WIN)
    return decode_strict(bytes, encoding.toLower());
#else
    // A stream with no output yields an empty string, not "no value", so silence counts as valid
    // text.
    if (bytes.isEmpty())
        return QString();
    iconv_t converter = iconv_open("UTF-8", encoding.toLatin1().constData());
    // An encoding name that iconv does not know looks the same to the caller as bytes that do not
    // fit.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // iconv moves the pointers it is given and wants a non-const input, hence a copy of the bytes.
    QByteArray input = bytes;
    // A UTF-8 character takes at most 4 bytes and comes from at least one input byte, so the
    // output always fits. Ten Cyrillic letters in CP866 are 10 bytes: 40 are reserved and 20 used.
    QByteArray output(bytes.size() * 4, '\0');
    char *in = input.data();
    char *to = output.data();
    size_t in_left = static_cast<size_t>(input.size());
    size_t out_left = static_cast<size_t>(output.size());
    // The result is kept in a variable so that the converter is closed on failure too. iconv
    // reports both an invalid sequence and one cut off at the end as -1.
    const bool ok = iconv(converter, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1) && in_left == 0;
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    // out_left is the room not used, so the difference is the length written: 40 reserved less 20
    // left gives 20 bytes of text.
    return QString::fromUtf8(output.constData(), output.size() - static_cast<qsizetype>(out_left));
#endif
}

// Checks the patterns on the text; the first failing one is returned.
std::optional<QString> unmatched(const QString &text, const QStringList &patterns)
{
    // Where the search for the next required pattern starts. An empty pattern list passes on any
    // text, so rows with {} leave the content of standard output unchecked.
    qsizetype from = 0;
    for (const QString &pattern : patterns) {
        const bool forbidden = pattern.startsWith('!');
        // With the multiline option ^ and $ match at each line's start and end, so a pattern can
        // pin down one whole line of a longer output.
        const QRegularExpression expression(forbidden ? pattern.mid(1) : pattern, QRegularExpression::MultilineOption);
        if (forbidden) {
            // A forbidden pattern is searched in the whole text and leaves the position alone, so
            // its place in the list does not matter.
            if (expression.match(text).hasMatch())
                return pattern;
            continue;
        }
        const auto match = expression.match(text, from);
        if (!match.hasMatch())
            return pattern;
        // The next pattern starts behind this match. After "block 1 of 4$" the search goes on at
        // the line break, so "^...block 2 of 4$" can match the next line, but a block 2 printed
        // before block 1 would fail.
        from = match.capturedEnd();
    }
    return std::nullopt;
}

QString program(const ToolFolder &folder, const QString &tool_id)
{
    return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
}

QStringList scan(const QString &port, const QString &baud) { return {"-d", port, "-b", baud}; }
QStringList info(const QString &port, const QString &baud, const QString &address)
{
    return {"-d", port, "-b", baud, "-a", address, "--get-device-info"};
}
// The device is found by serial here, not by address, so this also works when two devices share an
// address. The value after -i is the new address.
QStringList set_address(const QString &port, const QString &baud, qint64 serial, const QString &address)
{
    return {"-d", port, "-b", baud, "-s", QString::number(serial), "-i", address};
}
// The value is the speed divided by 100: "1152" stands for 115200, which would not fit into one
// 16-bit Modbus register. baud is the speed the device has now, since it answers at no other.
QStringList set_speed(const QString &port, const QString &baud, const QString &address, const QString &value)
{
    return {"--debug", "-mrtu", "-b", baud, "-pnone", "-s2", port, "-a", address, "-t0x06", "-r110", value};
}
QStringList check_131(const QString &port, const QString &baud, const QString &address)
{
    return {"--debug", "-mrtu", "-b", baud, "-pnone", "-s2", port, "-a", address, "-t0x03", "-r131"};
}
// "@DIR@" stands for the test's scratch folder, which holds fw_2.5.0.bin and plain.bin.
QStringList flash(const QString &baud, const QString &address, const QString &file, const QString &mode)
{
    // The mode must stay the last of the nine arguments: the row with neither -J nor -j cuts it
    // off with mid(0, 8). The port is COM3 throughout, so "*" devices are not reached.
    return {"-d", "COM3", "-b", baud, "-f", "@DIR@/" + file, "-a", address, mode};
}

// Builds the bus a run should leave behind from the one read before it. Devices without an entry
// keep all their fields, so an unwanted change to a neighbour shows up in the comparison.
QJsonObject with_changes(QJsonObject root, const QJsonObject &changes)
{
    // Needed for the rows whose bus file is missing or broken: edit_devices would add an empty
    // "ports" array to a root that has none, and the comparison would fail.
    if (changes.isEmpty())
        return root;
    edit_devices(root, [&](QJsonObject &object) {
        const QJsonObject fields = changes[QString::number(object.value("serial").toInteger())].toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            object[it.key()] = it.value();
    });
    // The trip through JSON text gives the values set here the same form as values parsed from a
    // file, so both sides of the comparison are built alike.
    return QJsonDocument::fromJson(QJsonDocument(root).toJson()).object();
}

} // namespace

// Makes the type usable as a test column and in QFETCH. The macro has to stand outside the unnamed
// namespace, after Expect is complete.
Q_DECLARE_METATYPE(Expect)

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this by the _data suffix and runs tool_run once for each row it adds. The
    // other slots have no rows and run once.
    void tool_run_data();
    void tool_run();
    void scan_output_arrives_in_chunks();
    void parallel_changes_keep_each_other();
    void a_read_waits_for_a_change_under_way();
};

void TestSimulator::tool_run_data()
{
    // Each row must fill these four columns in this order and with exactly these types; Qt Test
    // stops on a mismatch at run time, not when compiling.
    QTest::addColumn<QByteArray>("bus");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Expect>("expect");

    // Either wording will do, so that rows for the flasher and the Modbus client can share the
    // pattern.
    const QString no_answer = "does not answer|no answer";

    // Command lines.
    QTest::newRow("scan lists the port's devices at the speed, -D -L ignored")
        << QByteArray(TestBus()) << TOOL_SCANNER << (scan("COM3", "9600") << "-D" << "-L")
        << exits(0, {"^Found device \\(1\\) serial 4267201234 \\[FE5852D2\\]$", "^\\s*modbus id: 12$", "^\\s*model: RZ-RELAY6$",
                     "^Found device \\(2\\) serial 3000123456 \\[B2D24040\\]$", "^\\s*modbus id: 3$", "^\\s*model: RZ-TEMP4$",
                     "!Found device \\(3\\)", "!RZ-INPUT8|RZ-DIMMER2"});
    // A '*' port answers wherever the bus has no line of that port's own.
    QTest::newRow("scan: a '*' device is not on a port with a line of its own")
        << QByteArray(TestBus()) << TOOL_SCANNER << scan("COM3", "115200") << exits(0, {"!Found device|RZ-DIMMER2"});
    // SPARE has this very address and speed, so only the port keeps it from answering.
    QTest::newRow("info: a '*' device is not on a port with a line of its own")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("COM3", "9600", "40") << exits(1, {"!version"}, no_answer);
    QTest::newRow("scan: a port's line without devices is empty")
        << QByteArray(TestBus().empty_line("/dev/ttyUSB1")) << TOOL_SCANNER << scan("/dev/ttyUSB1", "115200")
        << exits(0, {"!Found device|RZ-DIMMER2"});
    // The line for /dev/ttyUSB1 takes that one port away from "*"; /dev/ttyUSB0 has no line and
    // still falls to it.
    QTest::newRow("scan: a '*' device beside lines of their own answers elsewhere")
        << QByteArray(TestBus().empty_line("/dev/ttyUSB1")) << TOOL_SCANNER << scan("/dev/ttyUSB0", "115200")
        << exits(0, {"^Found device \\(1\\) serial 1100200300 ", "model: RZ-DIMMER2$", "!Found device \\(2\\)"});
    // The whole name travels as one argument. The brackets hold the serial in hexadecimal:
    // 1100200300 is 4193B96C.
    QTest::newRow("scan: a '*' port answers a port name with spaces")
        << QByteArray(TestBus()) << TOOL_SCANNER << scan("/dev/tty USB 7", "115200")
        << exits(0, {"^Found device \\(1\\) serial 1100200300 \\[4193B96C\\]$", "model: RZ-DIMMER2$", "!Found device \\(2\\)"});
    QTest::newRow("scan: no device at that speed")
        << QByteArray(TestBus()) << TOOL_SCANNER << scan("COM3", "57600") << exits(0, {"!Found device|modbus id:|model:|serial \\d"});
    QTest::newRow("info of a device")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("COM3", "9600", "12")
        << exits(0, {"^Bootloader version: 1\\.2\\.0$", "^Firmware version: 2\\.4\\.1$", "^Firmware signature \\(fw-sig\\): rzrelay6$"});
    QTest::newRow("info of a '*' device on any port")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("ttyS0", "115200", "27")
        << exits(0, {"^Firmware version: 1\\.7\\.0$", "^Firmware signature \\(fw-sig\\): rzdimmer2$"});
    QTest::newRow("info: unknown address fails")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("COM3", "9600", "13") << exits(1, {"!version"}, no_answer);
    // INPUT is on COM3 at 19200, but at address 5. Address and speed must fit the same device, so
    // nobody answers.
    QTest::newRow("info: known address at another speed fails")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("COM3", "19200", "12") << exits(1, {"!version"}, no_answer);
    QTest::newRow("address change")
        << QByteArray(TestBus()) << TOOL_SCANNER << set_address("COM3", "9600", RELAY, "247")
        << exits(0, {}).changing(RELAY, {{"modbus_id", 247}});
    // One more than RELAY's serial, so a match on anything less than the full number would show.
    QTest::newRow("address change: unknown serial fails")
        << QByteArray(TestBus()) << TOOL_SCANNER << set_address("COM3", "9600", 4267201235, "20") << exits(1, {}, "no device with serial");
    QTest::newRow("address change: device at another speed fails")
        << QByteArray(TestBus()) << TOOL_SCANNER << set_address("COM3", "115200", RELAY, "20") << exits(1, {}, "no device with serial");
    // 248 is the first address too high; the row for a plain address change uses 247, the last one
    // allowed. Exit code 2 stands for a refused command line, 1 for a device or file that fails,
    // and 3 for an unusable bus file.
    QTest::newRow("address change: address outside 1..247 refused")
        << QByteArray(TestBus()) << TOOL_SCANNER << set_address("COM3", "9600", RELAY, "248") << exits(2, {}, "outside 1\\.\\.247");
    QTest::newRow("speed change sets value x 100")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << set_speed("COM3", "9600", "12", "1152")
        << exits(0, {}).changing(RELAY, {{"baud_rate", 115200}});
    QTest::newRow("speed change of a '*' device")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << set_speed("COM 9", "115200", "27", "192")
        << exits(0, {}).changing(DIMMER, {{"baud_rate", 19200}});
    QTest::newRow("speed change: unknown device fails")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << set_speed("COM3", "9600", "99", "1152") << exits(1, {}, no_answer);
    QTest::newRow("register 131 supported")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << check_131("COM3", "9600", "12") << exits(0, {});
    // The device is there and answers, so the message differs from that of an address where nobody
    // is. Both exit with 1, and only the text tells them apart.
    QTest::newRow("register 131 unsupported fails")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << check_131("COM3", "9600", "3") << exits(1, {}, "illegal data address");
    QTest::newRow("register 131: unknown device fails")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << check_131("COM3", "9600", "4") << exits(1, {}, no_answer);
    // tool_run writes the same five bytes into both firmware files, so version 2.5.0 can only come
    // from the file's name. With plain.bin the rows expect "firmware_version" to stay as it was.
    QTest::newRow("flash -J keeps settings, records file and version")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "12", "fw_2.5.0.bin", "-J")
        << exits(0, {"Sending data block 4 of 4", "^All done!$"})
               .changing(RELAY, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}});
    // The device moves from address 5 at 19200 to the bus settings, address 100 at 38400, and
    // would no longer answer at the old place.
    QTest::newRow("flash -j writes the standard settings")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("19200", "5", "plain.bin", "-j")
        << exits(0, {"^All done!$"}).changing(INPUT, {{"firmware_file", "plain.bin"}, {"modbus_id", 100}, {"baud_rate", 38400}});
    QTest::newRow("flash -J: missing file fails")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "12", "missing.bin", "-J")
        << exits(1, {"!Sending"}, "cannot open firmware file .*missing\\.bin");
    QTest::newRow("flash -j: missing file fails")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "12", "missing.bin", "-j")
        << exits(1, {"!Sending"}, "cannot open firmware file .*missing\\.bin");
    QTest::newRow("flash: unknown device fails")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "13", "plain.bin", "-J") << exits(1, {"!Sending"}, no_answer);
    // Dropping the ninth argument leaves everything but the mode.
    QTest::newRow("flash: neither -J nor -j refused")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J").mid(0, 8)
        << exits(2, {}, "exactly one of -J .* and -j");

    // Progress forms, each step in order, then the closing line.
    const QJsonObject flashed_plain{{"firmware_file", "plain.bin"}};
    QTest::newRow("progress english")
        << QByteArray(TestBus().set(RELAY, "progress_form", "english")) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^Sending data block 1 of 4$", "^Sending data block 2 of 4$", "^Sending data block 3 of 4$",
                     "^Sending data block 4 of 4$", "^All done!$"})
               .changing(RELAY, flashed_plain);
    QTest::newRow("progress russian")
        << QByteArray(TestBus().set(RELAY, "progress_form", "russian")) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^Блок данных 1 из 4$", "^Блок данных 2 из 4$", "^Блок данных 3 из 4$", "^Блок данных 4 из 4$", "^Успешно$"})
               .changing(RELAY, flashed_plain);
    // Four steps make 25% each, so the last one reads 100%.
    QTest::newRow("progress percent")
        << QByteArray(TestBus().set(RELAY, "progress_form", "percent")) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^Progress: 25%$", "^Progress: 50%$", "^Progress: 75%$", "^Progress: 100%$", "^Complete$"})
               .changing(RELAY, flashed_plain);
    QTest::newRow("progress bracket")
        << QByteArray(TestBus().set(RELAY, "progress_form", "bracket")) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^\\[1/4\\]$", "^\\[2/4\\]$", "^\\[3/4\\]$", "^\\[4/4\\]$", "^Готово$"})
               .changing(RELAY, flashed_plain);
    // The lower bound is measured from before the process starts, so start-up time counts towards
    // it. It shows that the flash is not shorter than asked, not how evenly the steps are spread.
    Expect spread = exits(0, {"^All done!$"}).changing(RELAY, flashed_plain);
    spread.min_ms = 120;
    QTest::newRow("progress spread over flash_duration_ms")
        << QByteArray(TestBus().setting("flash_duration_ms", 120)) << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J") << spread;

    // Faults: the run stops where the fault strikes and the bus keeps its old state.
    const QJsonObject fails{{"exit_code", 5}, {"stderr", "Error: checksum mismatch"}};
    // The first device is already printed when the fault of the second strikes, so partial output
    // comes with a failing exit code.
    QTest::newRow("fault scan: exit at the second device")
        << QByteArray(TestBus().fault(TEMP, "scan", fails)) << TOOL_SCANNER << scan("COM3", "9600")
        << exits(5, {"Found device \\(1\\)", "!Found device \\(2\\)"}, "^Error: checksum mismatch$");
    QTest::newRow("fault info: exit code and standard error")
        << QByteArray(TestBus().fault(RELAY, "info", fails)) << TOOL_FLASHER << info("COM3", "9600", "12")
        << exits(5, {"!version"}, "^Error: checksum mismatch$");
    QTest::newRow("fault address: nothing changes")
        << QByteArray(TestBus().fault(RELAY, "address", fails)) << TOOL_SCANNER << set_address("COM3", "9600", RELAY, "20")
        << exits(5, {}, "^Error: checksum mismatch$");
    QTest::newRow("fault speed: nothing changes")
        << QByteArray(TestBus().fault(RELAY, "speed", fails)) << TOOL_MODBUS_CLIENT << set_speed("COM3", "9600", "12", "1152")
        << exits(5, {}, "^Error: checksum mismatch$");
    // RELAY supports register 131, so the failure comes from the fault alone. The fault gives no
    // "stderr" text, yet the tool must still print an error of its own.
    QTest::newRow("fault check: a supporting device fails")
        << QByteArray(TestBus().fault(RELAY, "check", QJsonObject{{"exit_code", 9}})) << TOOL_MODBUS_CLIENT
        << check_131("COM3", "9600", "12") << exits(9, {}, "Error");
    QTest::newRow("fault flash: exit after 2 of 4 blocks, nothing recorded")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"exit_code", 7}, {"after_steps", 2}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(7, {"block 2 of 4", "!block 3 of 4|All done"}, "Error");
    // Without a call to changing, tool_run demands an unchanged bus. Exit code and output look
    // like success, and only the bus tells the difference.
    QTest::newRow("fault flash: no effect, success told and nothing recorded")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"no_effect", true}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(0, {"block 4 of 4", "^All done!$"});
    // The line printed before the crash must still arrive, so the tool cannot leave it in a buffer
    // that abort throws away.
    QTest::newRow("fault info: crash by abort")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"crash", "abort"}})) << TOOL_FLASHER
        << info("COM3", "9600", "12") << exits(CRASH, {"Reading device info", "!version"});
    QTest::newRow("fault flash: crash by segv after 1 block")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"crash", "segv"}, {"after_steps", 1}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(CRASH, {"block 1 of 4", "!block 2 of 4"});
    QTest::newRow("fault info: hang")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"hang", true}})) << TOOL_FLASHER
        << info("COM3", "9600", "12") << exits(HANG, {"Reading device info", "!version"});
    QTest::newRow("fault scan: hang at the second device")
        << QByteArray(TestBus().fault(TEMP, "scan", QJsonObject{{"hang", true}})) << TOOL_SCANNER << scan("COM3", "9600")
        << exits(HANG, {"model: RZ-RELAY6", "!Found device \\(2\\)"});
    // The 5 bytes in the pattern are the ones tool_run writes into plain.bin. The text is fully
    // decoded before matching, so the Cyrillic patterns are the same as in the UTF-8 row.
    QTest::newRow("fault flash: code page 1251")
        << QByteArray(TestBus().set(RELAY, "progress_form", "russian").fault(RELAY, "flash", QJsonObject{{"encoding", "cp1251"}}))
        << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^Файл прошивки: 5 байт$", "^Блок данных 4 из 4$", "^Успешно$"}).in("CP1251")
               .changing(RELAY, flashed_plain);
    QTest::newRow("fault flash: code page 866")
        << QByteArray(TestBus().set(RELAY, "progress_form", "russian").fault(RELAY, "flash", QJsonObject{{"encoding", "cp866"}}))
        << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-J")
        << exits(0, {"^Файл прошивки: 5 байт$", "^Блок данных 4 из 4$", "^Успешно$"}).in("CP866")
               .changing(RELAY, flashed_plain);
    QTest::newRow("fault info: Russian error in code page 866")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"encoding", "cp866"}, {"exit_code", 4},
                                                                  {"stderr", "Ошибка: нет ответа от устройства"}}))
        << TOOL_FLASHER << info("COM3", "9600", "12") << exits(4, {"!version"}, "^Ошибка: нет ответа от устройства$").in("CP866");
    // ISO-8859-1 has a character for each byte value, so the garbage can be decoded and the answer
    // found behind it. tool_run's check that the output is not UTF-8 proves that the garbage is
    // there.
    QTest::newRow("fault info: garbage bytes before the answer")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"garbage_bytes", 64}})) << TOOL_FLASHER
        << info("COM3", "9600", "12") << exits(0, {"^Firmware version: 2\\.4\\.1$"}).in("ISO-8859-1");
    // The answer comes last, so a tool or reader that stalls on a full pipe, or cuts long output,
    // would lose it.
    Expect long_output = exits(0, {"^Bootloader version: 1\\.2\\.0$", "^Firmware signature \\(fw-sig\\): rzrelay6$"});
    long_output.min_out_bytes = 300000;
    QTest::newRow("fault info: long output before the answer")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"long_output_bytes", 300000}})) << TOOL_FLASHER
        << info("COM3", "9600", "12") << long_output;
    Expect slow = exits(0, {"^Firmware version: 2\\.4\\.1$"});
    slow.min_ms = 150;
    QTest::newRow("fault info: delay before the answer")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"delay_ms", 150}})) << TOOL_FLASHER
        << info("COM3", "9600", "12") << slow;

    // The journal: a write's two lines (began, then how it ended); reads are not written down.
    const QJsonObject relay_flash{{"operation", "flash"}, {"tool", "flasher"}, {"port", "COM3"}, {"speed", 9600}, {"address", 12},
                                  {"serials", serials({RELAY})}, {"file", "fw_2.5.0.bin"}, {"standard_settings", false}};
    // The empty list makes tool_run insist on a missing or empty journal.
    QTest::newRow("journal: reads leave none")
        << QByteArray(TestBus()) << TOOL_FLASHER << info("COM3", "9600", "12")
        << exits(0, {"^Firmware version: 2\\.4\\.1$"}).journaled({});
    QTest::newRow("journal: a register 131 check leaves none")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << check_131("COM3", "9600", "12") << exits(0, {}).journaled({});
    QTest::newRow("journal: a flash began and done")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "12", "fw_2.5.0.bin", "-J")
        << exits(0, {"^All done!$"})
               .changing(RELAY, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}})
               .journaled(write_lines(relay_flash, {{"how", "done"}, {"changed", serials({RELAY})}}));
    QTest::newRow("journal: a flash with standard settings")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("19200", "5", "plain.bin", "-j")
        << exits(0, {"^All done!$"})
               .changing(INPUT, {{"firmware_file", "plain.bin"}, {"modbus_id", 100}, {"baud_rate", 38400}})
               .journaled(write_lines({{"operation", "flash"}, {"address", 5}, {"speed", 19200}, {"serials", serials({INPUT})},
                                       {"file", "plain.bin"}, {"standard_settings", true}},
                                      {{"how", "done"}}));
    // The bus stays as it was, but the journal has both lines: the address and serials from the
    // beginning, and "crashed" as the end.
    QTest::newRow("journal: a flash that crashes midway still began")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"crash", "segv"}, {"after_steps", 1}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(CRASH, {"block 1 of 4", "!block 2 of 4"})
        .journaled(write_lines(relay_flash, {{"how", "crashed"}}));
    QTest::newRow("journal: a flash that hangs still began")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"hang", true}, {"after_steps", 2}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(HANG, {"block 2 of 4"})
        .journaled(write_lines(relay_flash, {{"how", "hung"}}));
    QTest::newRow("journal: a flash that fails with an exit code")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"exit_code", 7}, {"after_steps", 3}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(7, {"block 3 of 4"}, "Error")
        .journaled(write_lines(relay_flash, {{"how", "failed"}, {"exit_code", 7}}));
    QTest::newRow("journal: a flash the device did not take")
        << QByteArray(TestBus().fault(RELAY, "flash", QJsonObject{{"no_effect", true}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(0, {"^All done!$"})
        .journaled(write_lines(relay_flash, {{"how", "no_effect"}}));
    // The tool was asked to write, but no device was reached, so nothing began and no line is
    // expected.
    QTest::newRow("journal: a flash at an address nobody answers is no write")
        << QByteArray(TestBus()) << TOOL_FLASHER << flash("9600", "13", "plain.bin", "-J")
        << exits(1, {"!Sending"}, no_answer).journaled({});
    // The journal holds the real speed, 115200, not the 1152 sent to the register.
    QTest::newRow("journal: a speed change")
        << QByteArray(TestBus()) << TOOL_MODBUS_CLIENT << set_speed("COM3", "9600", "12", "1152")
        << exits(0, {}).changing(RELAY, {{"baud_rate", 115200}})
        .journaled(write_lines({{"operation", "speed"}, {"tool", "modbus_client"}, {"port", "COM3"}, {"speed", 9600},
                                {"address", 12}, {"serials", serials({RELAY})}, {"new_speed", 115200}},
                               {{"how", "done"}}));
    QTest::newRow("journal: a speed change that crashes")
        << QByteArray(TestBus().fault(RELAY, "speed", QJsonObject{{"crash", "abort"}})) << TOOL_MODBUS_CLIENT
        << set_speed("COM3", "9600", "12", "1152") << exits(CRASH, {})
        .journaled(write_lines({{"operation", "speed"}, {"serials", serials({RELAY})}}, {{"how", "crashed"}}));
    QTest::newRow("journal: an address change by serial")
        << QByteArray(TestBus()) << TOOL_SCANNER << set_address("COM3", "9600", RELAY, "30")
        << exits(0, {}).changing(RELAY, {{"modbus_id", 30}})
        .journaled(write_lines({{"operation", "address"}, {"tool", "scanner"}, {"port", "COM3"}, {"speed", 9600},
                                {"serial", RELAY}, {"serials", serials({RELAY})}, {"new_address", 30}},
                               {{"how", "done"}}));
    QTest::newRow("journal: an address change that fails")
        << QByteArray(TestBus().fault(RELAY, "address", fails)) << TOOL_SCANNER << set_address("COM3", "9600", RELAY, "20")
        << exits(5, {}, "^Error: checksum mismatch$")
        .journaled(write_lines({{"operation", "address"}, {"serial", RELAY}}, {{"how", "failed"}, {"exit_code", 5}}));

    // A write at an address reaches every device there, as on a real line; the first one answers.
    QTest::newRow("one address on two lines: a flash reaches its own line's device")
        << QByteArray(TestBus().set(SPARE, "modbus_id", 12)) << TOOL_FLASHER << flash("9600", "12", "fw_2.5.0.bin", "-J")
        << exits(0, {"^All done!$"})
               .changing(RELAY, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}})
               .journaled(write_lines(relay_flash, {{"how", "done"}}));
    // TEMP now shares port, speed and address with RELAY. RELAY stands first on the bus, so it is
    // the one whose answer and faults are seen.
    const QByteArray twins = TestBus().set(TEMP, "modbus_id", 12);
    QTest::newRow("two at one address: a flash reaches both")
        << twins << TOOL_FLASHER << flash("9600", "12", "fw_2.5.0.bin", "-J")
        << exits(0, {"^All done!$"})
               .changing(RELAY, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}})
               .changing(TEMP, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}})
               .journaled(write_lines({{"serials", serials({RELAY, TEMP})}}, {{"how", "done"}, {"changed", serials({RELAY, TEMP})}}));
    // Both end at address 100 and 38400, so they still share an address afterwards.
    QTest::newRow("two at one address: standard settings reach both")
        << twins << TOOL_FLASHER << flash("9600", "12", "plain.bin", "-j")
        << exits(0, {"^All done!$"})
               .changing(RELAY, {{"firmware_file", "plain.bin"}, {"modbus_id", 100}, {"baud_rate", 38400}})
               .changing(TEMP, {{"firmware_file", "plain.bin"}, {"modbus_id", 100}, {"baud_rate", 38400}});
    // One device that took the image is enough for "done". "serials" names the devices reached and
    // "changed" those that took it, so here the two lists differ.
    QTest::newRow("two at one address: one does not take the image")
        << QByteArray(TestBus().set(TEMP, "modbus_id", 12).fault(TEMP, "flash", QJsonObject{{"no_effect", true}})) << TOOL_FLASHER
        << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(0, {"^All done!$"})
               .changing(RELAY, {{"firmware_file", "fw_2.5.0.bin"}, {"firmware_version", "2.5.0"}})
               .journaled(write_lines({{"serials", serials({RELAY, TEMP})}}, {{"how", "done"}, {"changed", serials({RELAY})}}));
    QTest::newRow("two at one address: the first one's crash stops the flash for both")
        << QByteArray(TestBus().set(TEMP, "modbus_id", 12).fault(RELAY, "flash", QJsonObject{{"crash", "abort"}, {"after_steps", 2}}))
        << TOOL_FLASHER << flash("9600", "12", "fw_2.5.0.bin", "-J") << exits(CRASH, {"block 2 of 4"})
        .journaled(write_lines({{"serials", serials({RELAY, TEMP})}}, {{"how", "crashed"}}));
    QTest::newRow("two at one address: a speed change moves both")
        << twins << TOOL_MODBUS_CLIENT << set_speed("COM3", "9600", "12", "192")
        << exits(0, {"Written register 110 = 192"})
               .changing(RELAY, {{"baud_rate", 19200}})
               .changing(TEMP, {{"baud_rate", 19200}})
               .journaled(write_lines({{"serials", serials({RELAY, TEMP})}, {"new_speed", 19200}}, {{"how", "done"}}));
    QTest::newRow("two at one address: a read answers as the first")
        << twins << TOOL_FLASHER << info("COM3", "9600", "12")
        << exits(0, {"^Firmware signature \\(fw-sig\\): rzrelay6$"}).journaled({});
    // The serial picks out TEMP alone, which makes this the way to part two devices at one
    // address.
    QTest::newRow("two at one address: an address change by serial moves one")
        << twins << TOOL_SCANNER << set_address("COM3", "9600", TEMP, "30") << exits(0, {}).changing(TEMP, {{"modbus_id", 30}});

    // The bus file itself.
    QTest::newRow("bus file missing") << QByteArray() << TOOL_SCANNER << scan("COM3", "9600")
                                      << exits(3, {"!Found"}, "bus file .*bus\\.json.*not found");
    QTest::newRow("bus file malformed") << QByteArray("{\"ports\": [") << TOOL_FLASHER << info("COM3", "9600", "12")
                                        << exits(3, {}, "bus file .*malformed JSON");
    QTest::newRow("bus device without serial")
        << QByteArray(R"({"ports": [{"name": "*", "devices": [{"modbus_id": 1, "baud_rate": 9600}]}]})") << TOOL_SCANNER
        << scan("COM3", "9600") << exits(3, {}, "devices\\[0\\]: \"serial\" is missing");
    // The bad key is in the "info" fault, while this tool runs a register check. The bus is thus
    // checked as a whole, not just the part an operation uses.
    QTest::newRow("bus fault with an unknown key")
        << QByteArray(TestBus().fault(RELAY, "info", QJsonObject{{"hang_ms", 10}})) << TOOL_MODBUS_CLIENT
        << check_131("COM3", "9600", "12") << exits(3, {}, "unknown fault key \"hang_ms\"");
}

// Runs one row: sets up the folder, notes the bus, starts the tool, waits for its end or proves
// that it hangs, then checks exit, text, size, time, bus and journal. The bus is compared for each
// outcome, so a failed run that changes something is caught.
void TestSimulator::tool_run()
{
    QFETCH(QByteArray, bus);
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(Expect, expect);

    ToolFolder folder;
    folder.install_simulator(bus);
    for (const QString &name : {QStringLiteral("fw_2.5.0.bin"), QStringLiteral("plain.bin")}) {
        QFile firmware(QDir(folder.base()).filePath(name));
        QVERIFY(firmware.open(QIODevice::WriteOnly));
        // Five bytes without a zero among them, so write takes the whole literal; the Russian
        // progress rows expect this size.
        firmware.write("\x01\x02\x03\x04\x05");
    }
    arguments.replaceInStrings("@DIR@", folder.base());
    // Must be read after the install and before the start, as it is the base for the expected bus.
    const QJsonObject before = folder.read_bus();

    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // The journal holds wall-clock times, so they need a wall-clock start to compare with. The
    // elapsed timer serves the duration checks.
    const qint64 started_ms = QDateTime::currentMSecsSinceEpoch();
    process.start(program(folder, tool), arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    QByteArray out;
    if (expect.outcome == HANG) {
        // The output before the hang arrives, then the tool stays.
        while (timer.elapsed() < 20000 && unmatched(QString::fromUtf8(out), expect.out)) {
            // Short waits let the loop test the patterns again as output trickles in. It ends once
            // they fit or after 20 seconds, when the check further down reports what is missing.
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        // Still running half a second after its last expected line counts as hanging. The read
        // that follows picks up late output, so a forbidden pattern printed in that time is caught
        // as well.
        QVERIFY(!process.waitForFinished(500));
        out += process.readAllStandardOutput();
        process.kill();
    }
    QVERIFY(process.waitForFinished(60000));
    const qint64 elapsed = timer.elapsed();
    out += process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();

    // A hung run was killed by the test itself, so its exit status says nothing and is not
    // checked.
    if (expect.outcome == CRASH) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    } else if (expect.outcome != HANG) {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), expect.outcome);
    }

    const auto out_text = decode(out, expect.encoding);
    const auto err_text = decode(err, expect.encoding);
    QVERIFY2(out_text && err_text, "output not valid in the expected encoding");
    // Proves that the encoding fault had an effect, since plain ASCII would decode in each of
    // these encodings. The streams are joined because the foreign letters may be in just one of
    // them, as with the Russian error.
    if (expect.encoding != "UTF-8")
        QVERIFY2(!decode(out + err, "UTF-8"), "output should not be UTF-8");
    if (const auto pattern = unmatched(*out_text, expect.out))
        QFAIL(qPrintable(QString("stdout does not fit %1:\n%2").arg(*pattern, out_text->left(2000))));
    if (expect.err.isEmpty())
        QCOMPARE(*err_text, QString());
    else if (const auto pattern = unmatched(*err_text, {expect.err}))
        QFAIL(qPrintable(QString("stderr does not fit %1:\n%2").arg(*pattern, *err_text)));
    QVERIFY(out.size() >= expect.min_out_bytes);
    QVERIFY(elapsed >= expect.min_ms);

    // Compares the whole bus, so a field that no row names may not change either.
    QCOMPARE(folder.read_bus(), with_changes(before, expect.changes));
    if (expect.journal) {
        const QList<QJsonObject> lines = read_journal(QDir(folder.tools()).filePath("journal.jsonl"));
        QCOMPARE(lines.size(), expect.journal->size());
        // Taken after the tool has ended, so that with started_ms it encloses the time of each
        // journal line.
        const qint64 ended_ms = QDateTime::currentMSecsSinceEpoch();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QJsonObject &expected = expect.journal->at(i);
            for (auto it = expected.begin(); it != expected.end(); ++it)
                QVERIFY2(lines[i].value(it.key()) == it.value(),
                         qPrintable(QString("line %1, %2: %3").arg(i).arg(it.key(), QJsonDocument(lines[i]).toJson())));
            // The lines of one run share an id, which ties an "ended" line to its "began".
            QCOMPARE(lines[i].value("id"), lines[0].value("id"));
            const qint64 time = lines[i].value("time_ms").toInteger();
            QVERIFY(time >= started_ms && time <= ended_ms);
            // Equal times are allowed, as both lines can fall into the same millisecond.
            if (i > 0)
                QVERIFY(time >= lines[i - 1].value("time_ms").toInteger());
        }
    }
    // A killed tool gets no chance to remove its lock, so hung runs are left out. Crashed runs are
    // held to this check too.
    if (expect.outcome != HANG)
        QVERIFY(!QFile::exists(folder.bus_path() + ".lock"));
}

void TestSimulator::scan_output_arrives_in_chunks()
{
    ToolFolder folder;
    // Three devices on COM3 at 9600.
    folder.install_simulator(TestBus().setting("scan_pause_ms", 80).set(INPUT, "baud_rate", 9600));
    QProcess process;
    QList<QByteArray> chunks;
    // Connected before the start so that no output is missed. Each signal stores what has arrived
    // by then as one chunk.
    connect(&process, &QProcess::readyReadStandardOutput, this, [&] { chunks << process.readAllStandardOutput(); });
    QElapsedTimer timer;
    timer.start();
    process.start(program(folder, TOOL_SCANNER), scan("COM3", "9600"));
    // This wait runs the event loop, which delivers the read signals while the scan is still going
    // on.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    QCOMPARE(process.exitCode(), 0);
    // Three devices have two gaps between them, and 2 x 80 ms makes 160.
    QVERIFY(timer.elapsed() >= 160);

    // Three devices, each block in a read of its own.
    int devices = 0;
    for (const QByteArray &chunk : chunks) {
        // A chunk may hold no device, such as a heading, but never two: that would mean the output
        // was held back and sent together.
        QVERIFY2(chunk.count("Found device") <= 1, chunk.constData());
        devices += static_cast<int>(chunk.count("Found device"));
    }
    QCOMPARE(devices, 3);
}

void TestSimulator::parallel_changes_keep_each_other()
{
    // Each tool holds the bus a while between reading and writing it, so an unlocked update would lose the other's.
    ToolFolder folder;
    folder.install_simulator(TestBus().setting("update_delay_ms", 40));
    // Follows TEMP's current speed, because the tool must call the device at the speed it has now.
    // It goes 9600, 19200, 9600, 19200 and ends at 9600.
    int temp_baud = 9600;
    for (int round = 1; round <= 4; ++round) {
        const int new_baud = temp_baud == 9600 ? 19200 : 9600;
        QProcess address;
        QProcess speed;
        // RELAY is named by its serial and stays at 9600, so the address set in one round does not
        // disturb the next. The rounds set 101 to 104, a new value each time, so a lost change
        // cannot pass for the last one.
        address.start(program(folder, TOOL_SCANNER), set_address("COM3", "9600", RELAY, QString::number(100 + round)));
        speed.start(program(folder, TOOL_MODBUS_CLIENT),
                    set_speed("COM3", QString::number(temp_baud), "3", QString::number(new_baud / 100)));
        // Both tools are running by now; waiting for one earlier would put them in sequence and
        // test nothing.
        QVERIFY(address.waitForFinished(60000));
        QVERIFY(speed.waitForFinished(60000));
        QCOMPARE(address.exitCode(), 0);
        QCOMPARE(speed.exitCode(), 0);
        temp_baud = new_baud;
        // Both values are checked after each round, since a lost update could hit either tool.
        QCOMPARE(folder.bus_device(RELAY)["modbus_id"].toInt(), 100 + round);
        QCOMPARE(folder.bus_device(TEMP)["baud_rate"].toInt(), temp_baud);
    }
}

// On Windows a file that is being read cannot be replaced: a tool that only reads the bus waits for the lock
// of a tool changing it, or one of the two would fail.
void TestSimulator::a_read_waits_for_a_change_under_way()
{
    ToolFolder folder;
    folder.install_simulator(TestBus());
    // The test plays the changing tool by holding the lock file next to the bus, the same name
    // that tool_run expects to be gone after a run. It must be held before the query starts.
    QLockFile change_under_way(folder.bus_path() + ".lock");
    QVERIFY(change_under_way.lock());
    QProcess query;
    query.start(program(folder, TOOL_FLASHER), info("COM3", "9600", "12"));
    QVERIFY(query.waitForStarted());
    // Still running after 600 ms means that it waits for the lock. Once the lock is free it has to
    // finish normally with the full answer, not give up.
    QVERIFY(!query.waitForFinished(600));
    change_under_way.unlock();
    QVERIFY(query.waitForFinished(30000));
    QCOMPARE(query.exitCode(), 0);
    QVERIFY(query.readAllStandardOutput().contains("Firmware version: 2.4.1"));
}

// The tests need an event loop for QProcess but no display, so they also run on a machine without
// a screen.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
