#pragma once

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
};
