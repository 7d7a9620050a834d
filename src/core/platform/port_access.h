#pragma once

#include <QString>

#include <functional>
#include <optional>

// A serial port whose device file exists but cannot be opened for reading and writing by this user.
struct PortAccessProblem {
    QString port;
    // The group that owns the device file; its number as text when it has no name.
    QString group;
};

// Absent when the port can be opened, when the name is not an existing file (the tool reports that) and
// on systems other than Linux.
std::optional<PortAccessProblem> check_port_access(const QString &port);

// Tests run as root, who may open every file: they replace the question "may this user open the file for
// reading and writing" alone. An empty test restores the real one.
using PortAccessTest = std::function<bool(const QString &path)>;
void set_port_access_test(PortAccessTest test);

// The check the window runs before it starts a tool on a port; tests of the window replace it whole. An empty
// check restores check_port_access.
using PortAccessCheck = std::function<std::optional<PortAccessProblem>(const QString &port)>;
void set_port_access_check(PortAccessCheck check);
std::optional<PortAccessProblem> port_access_problem(const QString &port);

// The message box and the log line for a port that cannot be opened.
QString port_access_title();
QString port_access_text(const PortAccessProblem &problem);
QString port_access_log_line(const PortAccessProblem &problem);
