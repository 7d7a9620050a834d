#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "core/devices/device_record.h"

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

// A recorded sample under tests/data, as UTF-8 text ("scanner/one_line.txt"); a missing file fails the test.
QString test_data(const QString &relative_path);

// What this system reads from bytes that are not UTF-8: Windows tries the OEM code page (866) before the ANSI
// one (1251), Linux and macOS 1251 first.
QString read_here(const QString &as_cp1251_first, const QString &as_cp866_first);

// Writes an executable stand-in script at path.
void write_script(const QString &path, const QString &body);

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
