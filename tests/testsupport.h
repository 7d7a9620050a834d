#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "core/records/device_record.h"

// Captures the diagnostic log for the lifetime of the object.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
};

// One device for the tests: RZ-RELAY6, address 12, serial 4267201234 [FE57D0D2] on /dev/ttyUSB0 at 9600,
// details absent; the given fields replace these.
using FieldValue = std::pair<DeviceRecord::Field, std::optional<QString>>;
DeviceRecord test_device(std::initializer_list<FieldValue> fields = {});

// The session's device list, for a test that stands in for a scan or an operation changing it (the program
// changes it only through the session).
class DeviceListModel;
DeviceListModel &editable(const DeviceListModel &devices);

// The row of the device with this serial number on this port, or -1.
int row_of_serial(const DeviceListModel &devices, const QString &port, const QString &serial);

// A recorded sample under tests/data, as UTF-8 text ("scanner/one_line.txt"); a missing file fails the test.
QString test_data(const QString &relative_path);

// What this system reads from bytes that are not UTF-8: Windows tries the OEM code page (866) before the ANSI
// one (1251), Linux and macOS 1251 first.
QString read_here(const QString &as_cp1251_first, const QString &as_cp866_first);

// Places a stand-in tool at path: the test child program, running these steps, one a line (the same on every
// system, where a shell script would not run on Windows):
//   say TEXT, err TEXT      a line on standard output or error
//   bytes HEX               raw bytes on standard output
//   sleep MS, exit CODE     pause; end with CODE (after the last step it ends with 0)
//   crash                   end as killed (by a signal; on Windows with a fault status)
//   args FILE               write the arguments to FILE, one a line
//   touch FILE, pid FILE    create FILE; write the process id to FILE
//   group FILE              write "own" to FILE when it runs apart from the test's terminal (Unix: a session
//                           and process group of its own; Windows: a console of its own), else "shared"
//   on-term FILE            on a termination request write "TERM" to FILE and exit 143 (Windows sends none)
//   ignore-term             ignore termination requests
// In a step ${1}.. are the arguments, ${self} the stand-in's path without ".exe", ${run} which start it is.
void write_stand_in(const QString &path, const QString &steps);

// The process id a stand-in's "pid" step wrote, once the file holds a whole one.
std::optional<qint64> read_pid(const QString &pid_file);

// Whether the process with this id is still running.
bool process_running(qint64 pid);

// Another program of ours holding a port, as the console program would: a child process that takes the port's
// lock as the program does, in the folder this process uses now, and keeps it until it is ended.
class QProcess;
class OtherProgram
{
public:
    explicit OtherProgram(const QString &port);
    ~OtherProgram();
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;
    // "held", or "busy PID" when another process had the port; empty when it said nothing in time.
    QString answer() const { return answer_; }
    qint64 pid() const;
    // Ends as a crash would: its lock file stays behind.
    void crash();
    // Lets the port go and ends.
    void end();

private:
    std::unique_ptr<QProcess> process_;
    QString answer_;
};

#ifndef _WIN32
// A terminal of the test's own (a pseudo-terminal) that a program runs in as a shell's foreground job does: it leads
// the terminal's session, its standard input and error are the terminal, its standard output still goes to the
// QProcess. Ctrl+C typed there and the terminal's hang-up reach its whole process group, as in a real terminal.
class QSocketNotifier;
class Terminal
{
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    // Makes the process start in this terminal (before its start()).
    void attach(QProcess &process) const;
    // What the program wrote to the terminal so far (read while the test's event loop runs).
    QString output() const { return QString::fromUtf8(written_); }
    void type_ctrl_c();
    // The terminal goes, as when an SSH connection drops: its foreground process group gets SIGHUP, and
    // writing to it fails from then on.
    void hang_up();

private:
    void close();

    int master_ = -1;
    QByteArray slave_path_;
    QByteArray written_;
    QSocketNotifier *reader_ = nullptr;
};

// Makes the process start with these signals ignored, as nohup (SIGHUP) or a script's & (SIGINT) starts a
// program; after a terminal's attach(), before start().
void start_ignoring(QProcess &process, const QList<int> &signal_numbers);
#endif

// Puts a folder in front of the search path while it lives.
struct PathPrefix {
    explicit PathPrefix(const QString &directory);
    ~PathPrefix();
    QByteArray saved;
};

// A base folder of the program's layout in a scratch directory.
class ToolFolder
{
public:
    ToolFolder();
    ~ToolFolder();
    QString base() const { return dir.path(); }
    QString tools() const;
    // Places a copy of the program under the tool's file name.
    void install(const QString &tool_file_name, const QString &program);
    QTemporaryDir dir;
    // Copies the three simulator tools into tools() with bus_json as their bus.json (empty: no bus file).
    void install_simulator(const QByteArray &bus_json);
    // The simulated bus file in tools().
    QString bus_path() const;
    // The simulated bus as the tools left it (empty when missing or malformed).
    QJsonObject read_bus() const;
    // The device with this serial number on the simulated bus (empty when absent).
    QJsonObject bus_device(qint64 serial) const;
};

// QCOMPARE prints texts with non-ASCII letters as \uXXXX escapes; this prints both as UTF-8 and escapes only
// what cannot be seen (line breaks, tabs, other white space and control characters).
#define QCOMPARE_TEXT(actual, expected)                                                                    \
    do {                                                                                                   \
        const QByteArray text_difference_ = text_difference(actual, expected, #actual, #expected);         \
        if (!text_difference_.isEmpty())                                                                   \
            QFAIL(text_difference_.constData());                                                           \
    } while (false)

// The failure message for QCOMPARE_TEXT in UTF-8, empty when the texts are the same.
QByteArray text_difference(const QString &actual, const QString &expected, const char *actual_expression,
                           const char *expected_expression);
QByteArray text_difference(const QStringList &actual, const QStringList &expected, const char *actual_expression,
                           const char *expected_expression);

// Lets the jobs started so far begin their work, as the event loop does right after the call that started them.
void let_jobs_begin();
