#pragma once

// Shared parts of the simulated device tools: the bus file, faults and output.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace sim {

// Exit codes of the simulated tools.
enum ExitCode { EXIT_OK = 0, EXIT_NO_ANSWER = 1, EXIT_USAGE = 2, EXIT_BUS = 3 };

// Thrown to leave the tool with an exit code; caught in run_tool.
struct Exit {
    int code;
};

struct Settings {
    int scan_pause_ms = 0;
    // When set, the scanner writes each model line in two writes this far apart, cutting a character.
    int split_pause_ms = 0;
    int flash_duration_ms = 0;
    // When above 0, a flash takes the file's time on the wire (10 bits a byte at the line speed) times this
    // factor, in place of flash_duration_ms: a bigger file or a slower line takes longer.
    double flash_time_factor = 0;
    int flash_steps = 10;
    // Time a tool holds the bus between reading and writing it (widens races in tests).
    int update_delay_ms = 0;
    int standard_modbus_id = 1;
    int standard_baud_rate = 9600;
};

// What goes wrong in one operation of one device.
struct Fault {
    int delay_ms = 0;
    QString encoding;
    int garbage_bytes = 0;
    int long_output_bytes = 0;
    int after_steps = 0;
    QString crash;
    bool hang = false;
    std::optional<int> exit_code;
    QString stderr_text;
    // A flash that runs and reports success but leaves the device as it was.
    bool no_effect = false;
    // Flash only: the version the device reports afterwards, in place of the one in the file's name.
    QString reports_version;
};

struct Device {
    QString port;
    qint64 serial = 0;
    int modbus_id = 0;
    int baud_rate = 0;
    QString model;
    QString bootloader_version;
    QString firmware_version;
    QString firmware_signature;
    bool register_131 = false;
    QString progress_form;
    QJsonObject faults;

    QString serial_hex() const { return QString::number(serial, 16).toUpper(); }
    Fault fault(const QString &operation) const;
};

struct Bus {
    Settings settings;
    QList<Device> devices;
    // The ports named in the file: a `*` device answers on every other port, not on these, so that a line of
    // its own lists its devices alone.
    QStringList own_lines;

    // Devices that answer on this port at this speed, in file order.
    QList<Device> answering(const QString &port, int baud_rate) const;
    // The first device at the address answers a read; a write reaches every one of them, as on a real line.
    std::optional<Device> find_by_address(const QString &port, int baud_rate, int modbus_id) const;
    QList<Device> all_at_address(const QString &port, int baud_rate, int modbus_id) const;
    std::optional<Device> find_by_serial(const QString &port, int baud_rate, qint64 serial) const;
};

// Writes the tool's output, one flushed line at a time, in the current encoding.
class Output
{
public:
    void line(const QString &text);
    // The line in two flushed writes, pause_ms apart, cut inside its first multi-byte character.
    void line_in_two_writes(const QString &text, int pause_ms);
    void error_line(const QString &text);
    void raw(const QByteArray &bytes);
    void set_encoding(const QString &encoding) { current_encoding = encoding; }

private:
    QByteArray encode(const QString &text) const;
    QString current_encoding = QStringLiteral("utf-8");
};

Output &out();

// Prints the message on standard error and leaves with the code.
[[noreturn]] void fail(int code, const QString &message);

QString bus_path();
// The bus beside the running tool; leaves with EXIT_BUS when it is missing or malformed.
Bus load_bus();
// Changes the device with this serial in the bus file, under the bus lock.
void update_device(qint64 serial, const std::function<void(QJsonObject &)> &change);
// Changes every device with one of these serials in one write of the bus file; leaves with EXIT_NO_ANSWER when
// none of them is on the bus any more.
void update_devices(const QList<qint64> &serials, const std::function<void(qint64, QJsonObject &)> &change);

// The journal of writes, journal.jsonl beside bus.json: one JSON object a line, appended under the bus lock.
// A write appends a "began" line before its first effect on the wire and an "ended" line once it is over, so
// that a write cut by a crash or a kill still shows. The began line holds these fields, with "event", "id" and
// "time_ms" added.
void journal_began(const QJsonObject &fields);
// Closes the write under way (none: nothing): "done", "no_effect", "crashed", "hung" or "failed".
void journal_ended(const QString &how, const QJsonObject &fields = {});
QJsonArray serials_json(const QList<Device> &devices);

// The device's fault for the operation; its output encoding holds from now on.
Fault begin(const Device &device, const QString &operation);
// Runs the fault's effects; returns when the operation should go on.
void strike(const Fault &fault);
void sleep_ms(int ms);

// Parses an integer argument or leaves with EXIT_USAGE.
qint64 number_argument(const QString &option, const QString &value);

// Calls the tool's body and turns Exit into the process's exit code.
int run_tool(const std::function<int()> &body);

} // namespace sim
