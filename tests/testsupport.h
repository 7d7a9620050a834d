#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Captures the diagnostic log for the lifetime of the object.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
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
