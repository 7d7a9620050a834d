/*
 * Keeps a simulated bus in bus.json beside the executable, answers lookups on it and plays out the
 * faults set for its devices. A tool runs its work inside run_tool(), which turns the Exit thrown
 * by fail() or strike() into the exit code. Lookups use the snapshot from load_bus(), while
 * changes read the file again under its lock. A write goes through begin(), journal_began(),
 * strike(), update_devices() and journal_ended() in this order. The output encoding and the id of
 * the open write are shared by the whole process and not guarded against threads.
 */
#include "simulator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QSaveFile>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace sim {

namespace {

#if defined(Q_OS_WIN)
// The simulated output byte for byte: the C runtime's text mode would put \r before each \n.
[[maybe_unused]] const bool binary_output = [] {
    // Runs while the statics are set up, so the mode is already changed when main() writes its
    // first line.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}();
#endif

// The operation names that the tools pass to begin(), and the only keys accepted under "faults".
const QStringList OPERATIONS{"scan", "info", "address", "speed", "check", "flash"};
// Has to agree with the keys Device::fault() reads. A key missing here is refused on loading, so a
// misspelt one cannot pass as a fault that does nothing.
const QStringList FAULT_KEYS{"delay_ms", "encoding", "garbage_bytes", "long_output_bytes", "after_steps",
                             "crash", "hang", "exit_code", "stderr", "no_effect", "reports_version"};
// Output::encode() takes whatever is neither utf-8 nor cp866 as cp1251, so other names have to be
// refused on loading.
const QStringList ENCODINGS{"utf-8", "cp1251", "cp866"};
// Forms with lines of their own in the flasher, except "english", which is what it prints for a
// form it does not recognise.
const QStringList PROGRESS_FORMS{"english", "russian", "percent", "bracket"};

// Throws through fail(), so it too needs run_tool() around it. Path and message go in with one
// arg() call, so that a "%2" in the path is left alone.
[[noreturn]] void bus_error(const QString &message)
{
    fail(EXIT_BUS, QStringLiteral("sim: bus file %1: %2").arg(bus_path(), message));
}

// Only an absent key gives the fallback; a key with null or a value of another type is an error.
int int_field(const QJsonObject &object, const QString &key, int fallback, const QString &where)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fallback;
    // toInteger() gives 0 for a number that is not whole, so 2.5 is compared with 0 and refused,
    // while 2.0 passes.
    if (!value.isDouble() || value.toDouble() != static_cast<double>(value.toInteger()))
        bus_error(QStringLiteral("%1: \"%2\" must be an integer").arg(where, key));
    return static_cast<int>(value.toInteger());
}

QString string_field(const QJsonObject &object, const QString &key, const QString &fallback, const QString &where)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return fallback;
    if (!value.isString())
        bus_error(QStringLiteral("%1: \"%2\" must be a string").arg(where, key));
    return value.toString();
}

// The field readers quietly fall back when a key is absent, so keys without a sensible default are
// tested here first. It returns true or throws.
bool required(const QJsonObject &object, const QString &key, const QString &where)
{
    if (!object.contains(key))
        bus_error(QStringLiteral("%1: \"%2\" is missing").arg(where, key));
    return true;
}

// A serial number is written as a JSON number or as a string of digits.
std::optional<qint64> serial_of(const QJsonValue &value)
{
    // Both forms give the same number, so 7, "7" and "007" all name one device. Negative numbers,
    // fractions and strings such as "12a" give no serial.
    if (value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger()) && value.toInteger() >= 0)
        return value.toInteger();
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok && number >= 0)
            return number;
    }
    return std::nullopt;
}

// Takes no lock itself: callers hold the bus lock, so that they do not meet a file being replaced.
QJsonDocument read_document()
{
    QFile file(bus_path());
    if (!file.exists())
        bus_error(QStringLiteral("not found"));
    if (!file.open(QIODevice::ReadOnly))
        bus_error(QStringLiteral("cannot be read: %1").arg(file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        bus_error(QStringLiteral("malformed JSON: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        bus_error(QStringLiteral("malformed: the top level must be an object"));
    return document;
}

// Absent keys, or an absent "settings" object, leave the defaults of Settings in place.
// update_devices() uses it as well, to learn its delay.
Settings parse_settings(const QJsonObject &root)
{
    const QJsonValue value = root.value("settings");
    if (!value.isUndefined() && !value.isObject())
        bus_error(QStringLiteral("\"settings\" must be an object"));
    const QJsonObject object = value.toObject();
    const QString where = QStringLiteral("settings");
    Settings settings;
    settings.scan_pause_ms = int_field(object, "scan_pause_ms", settings.scan_pause_ms, where);
    settings.split_pause_ms = int_field(object, "split_pause_ms", settings.split_pause_ms, where);
    settings.flash_duration_ms = int_field(object, "flash_duration_ms", settings.flash_duration_ms, where);
    const QJsonValue factor = object.value("flash_time_factor");
    if (!factor.isUndefined() && (!factor.isDouble() || factor.toDouble() < 0))
        bus_error(QStringLiteral("settings: \"flash_time_factor\" must be a number of at least 0"));
    // An absent factor becomes 0, and the flasher then uses the fixed flash_duration_ms.
    settings.flash_time_factor = factor.toDouble(0);
    // At least 1, because the flasher divides by the number of steps.
    settings.flash_steps = qMax(1, int_field(object, "flash_steps", settings.flash_steps, where));
    settings.update_delay_ms = int_field(object, "update_delay_ms", settings.update_delay_ms, where);
    settings.standard_modbus_id = int_field(object, "standard_modbus_id", settings.standard_modbus_id, where);
    settings.standard_baud_rate = int_field(object, "standard_baud_rate", settings.standard_baud_rate, where);
    return settings;
}

// Checks names once on loading, so that Device::fault() can read the object without reporting
// errors. Apart from encoding and crash, the values are not checked: one of the wrong type is
// later read as its default.
void check_faults(const QJsonValue &value, const QString &where)
{
    if (value.isUndefined())
        return;
    if (!value.isObject())
        bus_error(QStringLiteral("%1: \"faults\" must be an object").arg(where));
    const QJsonObject faults = value.toObject();
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!OPERATIONS.contains(it.key()))
            bus_error(QStringLiteral("%1: unknown operation \"%2\" in faults (known: %3)")
                          .arg(where, it.key(), OPERATIONS.join(", ")));
        if (!it.value().isObject())
            bus_error(QStringLiteral("%1: fault \"%2\" must be an object").arg(where, it.key()));
        const QJsonObject fault = it.value().toObject();
        for (const QString &key : fault.keys()) {
            if (!FAULT_KEYS.contains(key))
                bus_error(QStringLiteral("%1: unknown fault key \"%2\" (known: %3)")
                              .arg(where, key, FAULT_KEYS.join(", ")));
        }
        const QString encoding = fault.value("encoding").toString("utf-8");
        if (!ENCODINGS.contains(encoding))
            bus_error(QStringLiteral("%1: unknown encoding \"%2\"").arg(where, encoding));
        // A value that is not a string, such as true, reads as "abort" here and also in
        // Device::fault().
        const QString crash = fault.value("crash").toString("abort");
        if (crash != "abort" && crash != "segv")
            bus_error(QStringLiteral("%1: crash must be \"abort\" or \"segv\"").arg(where));
    }
}

// Turns one entry into a Device or throws. where names the entry in the message, for example
// "ports[0].devices[2]".
Device parse_device(const QJsonValue &value, const QString &port, const QString &where)
{
    if (!value.isObject())
        bus_error(QStringLiteral("%1 must be an object").arg(where));
    const QJsonObject object = value.toObject();
    Device device;
    // The name of the enclosing port entry, which may be "*"; Bus::answering() gives that its
    // meaning.
    device.port = port;
    required(object, "serial", where);
    const auto serial = serial_of(object.value("serial"));
    if (!serial)
        bus_error(QStringLiteral("%1: \"serial\" must be a non-negative integer").arg(where));
    device.serial = *serial;
    required(object, "modbus_id", where);
    device.modbus_id = int_field(object, "modbus_id", 0, where);
    required(object, "baud_rate", where);
    device.baud_rate = int_field(object, "baud_rate", 0, where);
    device.model = string_field(object, "model", "RZ-DEVICE", where);
    device.bootloader_version = string_field(object, "bootloader_version", "1.0.0", where);
    device.firmware_version = string_field(object, "firmware_version", "1.0.0", where);
    device.firmware_signature = string_field(object, "firmware_signature", "rzdevice", where);
    // Anything but a JSON true counts as false, without an error.
    device.register_131 = object.value("register_131").toBool(false);
    device.progress_form = string_field(object, "progress_form", "english", where);
    if (!PROGRESS_FORMS.contains(device.progress_form))
        bus_error(QStringLiteral("%1: unknown progress_form \"%2\" (known: %3)")
                      .arg(where, device.progress_form, PROGRESS_FORMS.join(", ")));
    // Checked before it is stored, since later readers of the faults no longer look for mistakes.
    check_faults(object.value("faults"), where);
    device.faults = object.value("faults").toObject();
    return device;
}

// Code pages 1251 and 866 for Cyrillic; anything else outside ASCII becomes '?'.
char code_page_byte(char16_t c, bool cp866)
{
    if (c < 0x80)
        return static_cast<char>(c);
    // The capitals are one unbroken run in both code pages, so the offset from U+0410 is enough:
    // U+0413 becomes 0xC3 in 1251 and 0x83 in 866.
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char>((cp866 ? 0x80 : 0xC0) + (c - 0x0410));
    // Small letters need two ranges because 866 breaks them into two blocks: U+043F is 0xAF there,
    // but U+0440 is 0xE0. In 1251 they run on, from 0xEF to 0xF0.
    if (c >= 0x0430 && c <= 0x043F)
        return static_cast<char>((cp866 ? 0xA0 : 0xE0) + (c - 0x0430));
    if (c >= 0x0440 && c <= 0x044F)
        return static_cast<char>((cp866 ? 0xE0 : 0xF0) + (c - 0x0440));
    // This letter and its small form lie outside the alphabet's run in Unicode and in both code
    // pages, so they are mapped one by one.
    if (c == 0x0401)
        return static_cast<char>(cp866 ? 0xF0 : 0xA8);
    if (c == 0x0451)
        return static_cast<char>(cp866 ? 0xF1 : 0xB8);
    if (c == 0x2116)
        return static_cast<char>(cp866 ? 0xFC : 0xB9);
    return '?';
}

// Bytes that are no text in any encoding the program tries first; 0xFF is never valid UTF-8.
QByteArray garbage(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // A fixed start, so that the same size gives the same bytes in each run.
    quint32 state = 0x2545F491u;
    for (int i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which the generator counts on. The top byte is
        // used because the low bits of such a sequence repeat after short periods.
        state = state * 1664525u + 1013904223u;
        char byte = static_cast<char>(state >> 24);
        // The first byte makes even a garbage of size 1 invalid as UTF-8. Newlines are replaced so
        // that the garbage stays one line, ended by the caller.
        if (i == 0 || byte == '\n')
            byte = static_cast<char>(0xFF);
        bytes.append(byte);
    }
    return bytes;
}

// Closes the journal entry and flushes first, because nothing of this process runs once the signal
// or the termination takes effect.
[[noreturn]] void crash(const QString &kind)
{
    journal_ended(QStringLiteral("crashed"), {{"signal", kind}});
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(Q_OS_WIN)
    // Ended with the status Windows gives a crashed program: its C runtime turns a raised signal into exit
    // code 3, and a real fault would start Wine's debugger.
    constexpr UINT access_violation = 0xC0000005;
    constexpr UINT fast_fail_abort = 0xC0000409;
    TerminateProcess(GetCurrentProcess(), kind == QLatin1String("segv") ? access_violation : fast_fail_abort);
#else
    // No core file: crashes here are expected.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
    // Default handlers, so that a sanitizer's handler does not turn the signal into an exit code.
    const int signal_number = kind == QLatin1String("segv") ? SIGSEGV : SIGABRT;
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    // Reached only if the raised signal did not end the process, for instance because it was
    // blocked; it also keeps the promise not to return.
    std::abort();
}

[[noreturn]] void hang()
{
    // It never ends by itself: whoever runs it kills it.
    journal_ended(QStringLiteral("hung"));
    std::fflush(stdout);
    std::fflush(stderr);
    for (;;)
        sleep_ms(100);
}

} // namespace

// An operation without an entry gives an empty object, and so a Fault that does nothing when it
// strikes. Callers need not ask first whether one is set.
Fault Device::fault(const QString &operation) const
{
    const QJsonObject object = faults.value(operation).toObject();
    Fault fault;
    fault.delay_ms = object.value("delay_ms").toInt(0);
    // Left empty when absent, which begin() takes as "keep the current encoding".
    fault.encoding = object.value("encoding").toString();
    fault.garbage_bytes = object.value("garbage_bytes").toInt(0);
    fault.long_output_bytes = object.value("long_output_bytes").toInt(0);
    fault.after_steps = object.value("after_steps").toInt(0);
    // Presence is tested on its own, so that an absent key means no crash while {"crash": true}
    // means "abort".
    if (object.contains("crash"))
        fault.crash = object.value("crash").toString("abort");
    fault.hang = object.value("hang").toBool(false);
    // Once the key is present the optional is set, even for 0, and strike() then ends the tool
    // with that code.
    if (object.contains("exit_code"))
        fault.exit_code = object.value("exit_code").toInt(EXIT_NO_ANSWER);
    fault.stderr_text = object.value("stderr").toString();
    fault.no_effect = object.value("no_effect").toBool(false);
    fault.reports_version = object.value("reports_version").toString();
    return fault;
}

QList<Device> Bus::answering(const QString &port, int baud_rate) const
{
    // Devices under "*" answer on ports that the bus file does not name. A port listed by name has
    // only its own devices, even when its list is empty.
    const bool own_line = own_lines.contains(port);
    QList<Device> found;
    // Walks the devices in bus file order. Scan numbering and the choice of the first device at an
    // address both rest on that order.
    for (const Device &device : devices) {
        const bool on_port = device.port == port || (!own_line && device.port == QLatin1String("*"));
        if (on_port && device.baud_rate == baud_rate)
            found.append(device);
    }
    return found;
}

// Several devices may share an address. The first in bus file order is the one whose answer the
// tool shows.
std::optional<Device> Bus::find_by_address(const QString &port, int baud_rate, int modbus_id) const
{
    const QList<Device> found = all_at_address(port, baud_rate, modbus_id);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

QList<Device> Bus::all_at_address(const QString &port, int baud_rate, int modbus_id) const
{
    QList<Device> found;
    for (const Device &device : answering(port, baud_rate)) {
        if (device.modbus_id == modbus_id)
            found.append(device);
    }
    return found;
}

// Limited to devices that answer at this port and speed; a device known to the bus but set to
// another speed is not found.
std::optional<Device> Bus::find_by_serial(const QString &port, int baud_rate, qint64 serial) const
{
    for (const Device &device : answering(port, baud_rate)) {
        if (device.serial == serial)
            return device;
    }
    return std::nullopt;
}

QByteArray Output::encode(const QString &text) const
{
    if (current_encoding == QLatin1String("utf-8"))
        return text.toUtf8();
    const bool cp866 = current_encoding == QLatin1String("cp866");
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(code_page_byte(c.unicode(), cp866));
    return bytes;
}

// The line break goes out in the same write as the text, and raw() flushes it, so a reader gets
// lines as they are made.
void Output::line(const QString &text)
{
    raw(encode(text) + '\n');
}

// Sends one line as two separately flushed writes with a pause between them, so that a reader can
// meet an unfinished line.
void Output::line_in_two_writes(const QString &text, int pause_ms)
{
    const QByteArray bytes = encode(text) + '\n';
    qsizetype cut = bytes.size() / 2;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // In UTF-8 a byte from 0xC0 up starts a character of several bytes, and cutting right
        // after it splits that character. In "    model: Ж" the letter is D0 96 at offset 11, so
        // the cut is 12 and 96 follows after the pause. A plain ASCII line is cut in the middle.
        if (static_cast<uchar>(bytes[i]) >= 0xC0) {
            cut = i + 1;
            break;
        }
    }
    raw(bytes.left(cut));
    sleep_ms(pause_ms);
    raw(bytes.mid(cut));
}

// Uses the same encoding as normal output, so a fault's encoding applies to error messages too.
void Output::error_line(const QString &text)
{
    const QByteArray bytes = encode(text) + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void Output::raw(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// One object for the process, created on first use, so an encoding set by begin() holds for the
// lines that follow.
Output &out()
{
    static Output output;
    return output;
}

// Throws rather than exits, so that destructors run on the way out and a held bus lock is released
// before run_tool() writes to the journal.
void fail(int code, const QString &message)
{
    out().error_line(message);
    throw Exit{code};
}

// Needs the QCoreApplication object to exist, as the folder is taken from it.
QString bus_path()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bus.json"));
}

namespace {
// Held around every read and every change of the bus file. On Windows a file that another tool is reading
// cannot be replaced, and one being replaced cannot be opened, so readers take it as well as writers.
void lock_bus(QLockFile &lock)
{
    // Waits up to 20 seconds. The lock object belongs to the caller, so its scope decides when the
    // bus is released.
    if (!lock.tryLock(20000))
        bus_error(QStringLiteral("stays locked by another tool (%1)").arg(bus_path() + ".lock"));
}
} // namespace

// Gives a checked copy of the whole bus. Later changes in the file do not reach it, including
// those this tool makes itself.
Bus load_bus()
{
    QJsonObject root;
    {
        // The block ends the lock as soon as the text is read; parsing works on the copy and need
        // not keep other tools waiting.
        QLockFile lock(bus_path() + QStringLiteral(".lock"));
        lock_bus(lock);
        root = read_document().object();
    }
    Bus bus;
    bus.settings = parse_settings(root);
    const QJsonValue ports = root.value("ports");
    // "ports" must be there, while a port without "devices" is allowed and counts as an empty
    // line.
    if (!ports.isArray())
        bus_error(QStringLiteral("\"ports\" must be an array"));
    const QJsonArray port_list = ports.toArray();
    for (qsizetype p = 0; p < port_list.size(); ++p) {
        const QString where = QStringLiteral("ports[%1]").arg(p);
        if (!port_list[p].isObject())
            bus_error(QStringLiteral("%1 must be an object").arg(where));
        const QJsonObject port = port_list[p].toObject();
        required(port, "name", where);
        const QString name = string_field(port, "name", QString(), where);
        // Recorded even for a port without devices, since being named is what keeps the "*"
        // devices off it. A name listed twice is kept once.
        if (name != QLatin1String("*") && !bus.own_lines.contains(name))
            bus.own_lines.append(name);
        const QJsonValue devices = port.value("devices");
        if (!devices.isUndefined() && !devices.isArray())
            bus_error(QStringLiteral("%1: \"devices\" must be an array").arg(where));
        const QJsonArray device_list = devices.toArray();
        for (qsizetype d = 0; d < device_list.size(); ++d)
            bus.devices.append(parse_device(device_list[d], name, QStringLiteral("%1.devices[%2]").arg(where).arg(d)));
    }
    return bus;
}

void update_device(qint64 serial, const std::function<void(QJsonObject &)> &change)
{
    update_devices({serial}, [&change](qint64, QJsonObject &object) { change(object); });
}

// Applies the change to each entry with one of the serials, on whatever port it stands. One match
// is enough: with 5 and 9 asked for and only 5 in the file, 5 is changed and no error is raised.
void update_devices(const QList<qint64> &serials, const std::function<void(qint64, QJsonObject &)> &change)
{
    // The lock spans read, change and write, so that tools running at once keep each other's changes.
    QLockFile lock(bus_path() + QStringLiteral(".lock"));
    lock_bus(lock);
    // Read afresh instead of taken from the Bus, which may be out of date by now.
    QJsonObject root = read_document().object();
    // Sleeps with the lock held, so that other tools really have to wait for this change.
    sleep_ms(parse_settings(root).update_delay_ms);
    QJsonArray ports = root.value("ports").toArray();
    bool changed = false;
    for (qsizetype p = 0; p < ports.size(); ++p) {
        QJsonObject port = ports[p].toObject();
        QJsonArray devices = port.value("devices").toArray();
        for (qsizetype d = 0; d < devices.size(); ++d) {
            QJsonObject device = devices[d].toObject();
            const std::optional<qint64> serial = serial_of(device.value("serial"));
            if (!serial || !serials.contains(*serial))
                continue;
            change(*serial, device);
            // JSON arrays and objects are copied on reading, so the change has to be put back at
            // each level: device, list, port, ports and root.
            devices[d] = device;
            changed = true;
        }
        port["devices"] = devices;
        ports[p] = port;
    }
    // Fails before the file is opened for writing, so it stays as it was. This happens when
    // another tool has removed the devices since the lookup.
    if (!changed) {
        QStringList numbers;
        for (const qint64 serial : serials)
            numbers << QString::number(serial);
        fail(EXIT_NO_ANSWER, QStringLiteral("Error: device %1 left the bus").arg(numbers.join(", ")));
    }
    root["ports"] = ports;
    // Writes to a temporary file and replaces the old one on commit(), so a run that dies halfway
    // does not leave a truncated bus file.
    QSaveFile file(bus_path());
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit())
        bus_error(QStringLiteral("cannot be written: %1").arg(file.errorString()));
}

namespace {
// The write under way in this tool run, whose "ended" line is still due.
QString &open_write()
{
    // Empty means that no entry is open. journal_began() fills it and journal_ended() empties it.
    static QString id;
    return id;
}

// The error, empty when the line was written.
QString append_to_journal(QJsonObject entry)
{
    // Taken before waiting for the lock, so with tools running at once the lines may stand in the
    // file out of time order.
    entry["time_ms"] = QDateTime::currentMSecsSinceEpoch();
    // Shares the bus file's lock, so it must not be called while update_devices() holds that lock.
    // It returns its error instead of throwing because journal_ended() also runs inside the
    // handler of run_tool().
    QLockFile lock(bus_path() + QStringLiteral(".lock"));
    if (!lock.tryLock(20000))
        return QStringLiteral("the bus stays locked");
    QFile journal(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("journal.jsonl")));
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append)
        || journal.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n') < 0)
        return journal.errorString();
    return QString();
}
} // namespace

// Call it before strike() and before the bus changes. The event and id are set after copying the
// fields, so they win over fields of the same name.
void journal_began(const QJsonObject &fields)
{
    QJsonObject entry = fields;
    open_write() = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry["event"] = QStringLiteral("began");
    entry["id"] = open_write();
    // A write nobody could learn of afterwards is not carried out.
    if (const QString error = append_to_journal(entry); !error.isEmpty()) {
        // Without this, run_tool() would go on to write an "ended" line for an entry that never
        // began.
        open_write().clear();
        bus_error(QStringLiteral("journal cannot be written: %1").arg(error));
    }
}

void journal_ended(const QString &how, const QJsonObject &fields)
{
    // Makes the call harmless when nothing is open: in runs that only read, and when run_tool()
    // calls it after strike() has already closed the entry.
    if (open_write().isEmpty())
        return;
    QJsonObject entry = fields;
    entry["event"] = QStringLiteral("ended");
    entry["id"] = open_write();
    entry["how"] = how;
    // Cleared before the attempt, so that a failed write is not tried again further out.
    open_write().clear();
    // Said only: the tool is ending anyway, often from inside a fault.
    if (const QString error = append_to_journal(entry); !error.isEmpty())
        out().error_line(QStringLiteral("sim: journal cannot be written: ") + error);
}

QJsonArray serials_json(const QList<Device> &devices)
{
    QJsonArray serials;
    for (const Device &device : devices)
        serials.append(device.serial);
    return serials;
}

void sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sets the encoding at once but leaves the rest to strike(), so that each operation decides how
// much it does before the fault hits.
Fault begin(const Device &device, const QString &operation)
{
    const Fault fault = device.fault(operation);
    if (!fault.encoding.isEmpty())
        out().set_encoding(fault.encoding);
    return fault;
}

// Delay, garbage, long output and error text add up, in this order, and without an ending the call
// returns and the operation carries on. Of the endings the first one set wins: crash, then hang,
// then exit code.
void strike(const Fault &fault)
{
    sleep_ms(fault.delay_ms);
    if (fault.garbage_bytes > 0)
        out().raw(garbage(fault.garbage_bytes) + '\n');
    // Writes whole lines until the size is reached, so it may run over: a line is 44 characters
    // and a line break, so a limit of 100 gives three lines, 135 bytes.
    for (int written = 0, number = 1; written < fault.long_output_bytes; ++number) {
        const QString line = QStringLiteral("trace %1: line idle, waiting for the bus").arg(number, 6, 10, QLatin1Char('0'));
        out().line(line);
        written += static_cast<int>(line.size()) + 1;
    }
    if (!fault.stderr_text.isEmpty())
        out().error_line(fault.stderr_text);
    if (!fault.crash.isEmpty())
        crash(fault.crash);
    if (fault.hang)
        hang();
    // Tests whether a code is set, not whether it is nonzero. The general message appears only
    // when the fault brought no text of its own.
    if (fault.exit_code) {
        if (fault.stderr_text.isEmpty())
            out().error_line(QStringLiteral("Error: simulated failure"));
        // Closed here while the code is at hand; the handler in run_tool() then finds no open
        // entry.
        journal_ended(QStringLiteral("failed"), {{"exit_code", *fault.exit_code}});
        throw Exit{*fault.exit_code};
    }
}

// The whole text must be a decimal number: "0x10" and "96a" are refused, and so is an empty value.
// Ranges are for the callers to check.
qint64 number_argument(const QString &option, const QString &value)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok)
        fail(EXIT_USAGE, QStringLiteral("Usage error: %1 needs a number, got \"%2\"").arg(option, value));
    return number;
}

// Catches Exit alone; other exceptions pass through. A body that returns normally must have closed
// its own journal entry.
int run_tool(const std::function<int()> &body)
{
    try {
        return body();
    } catch (const Exit &exit) {
        // Covers a failure after journal_began(), such as update_devices() not finding the device,
        // so that the entry does not stay open.
        journal_ended(QStringLiteral("failed"), {{"exit_code", exit.code}});
        return exit.code;
    }
}

} // namespace sim
