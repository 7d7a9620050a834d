#pragma once

#include "cli/cli_request.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Command;

// An option of the console program: its name, the name of its value in the help (empty: a switch), and what
// makes a value wrong (an error, or empty), checked as the option is read.
struct OptionSpec {
    QString name;
    QString value_name;
    std::function<QString(const QString &value)> check = {};
    bool takes_value() const { return !value_name.isEmpty(); }
};

// A command of the console program: its name, its help (the usage after the name, a line each; what it
// does, a line each), the options it takes besides the common ones, and what runs it.
struct CommandSpec {
    QString name;
    QStringList usage;
    QStringList summary;
    QStringList options;
    std::function<std::unique_ptr<Command>(const CliRequest &request)> make;
};

// Every command, in the help's order.
const QList<CommandSpec> &command_table();
const CommandSpec *find_command(const QString &name);
// Every option: those every command takes (COMMON_OPTIONS), then those of the commands.
const QList<OptionSpec> &option_table();
inline const QStringList COMMON_OPTIONS{QStringLiteral("format"), QStringLiteral("verbose"), QStringLiteral("quiet"),
                                        QStringLiteral("timeout"), QStringLiteral("help")};
const OptionSpec *find_option(const QString &name);

// Empty when the text is an address of 1..247; else the error for the option.
QString address_check(const QString &option, const QString &text);

// A term of the help's lists and its text, a line each.
struct HelpEntry {
    QString term;
    QStringList lines;
};
// The options every command takes, and the exit codes, as the help and the manual page list them.
const QList<HelpEntry> &common_option_help();
const QList<HelpEntry> &exit_code_help();
// --report, which the commands that touch devices take, and when its file is written.
const QList<HelpEntry> &report_option_help();
inline const QString REPORT_HELP_NOTE =
    QStringLiteral("Отчёт пишется и при ошибке, отказе и прерывании; не записанный отчёт превращает код 0 в 1.");
// The commands that take the option, in the table's order.
QStringList commands_taking(const QString &option);

// The help text: the commands, their options and the exit codes.
QString cli_help();

// The factories, each in the command's own file.
std::unique_ptr<Command> make_ports_command(const CliRequest &request);
std::unique_ptr<Command> make_scan_command(const CliRequest &request);
std::unique_ptr<Command> make_set_address_command(const CliRequest &request);
std::unique_ptr<Command> make_set_speed_command(const CliRequest &request);
std::unique_ptr<Command> make_flash_command(const CliRequest &request);
std::unique_ptr<Command> make_download_command(const CliRequest &request);
std::unique_ptr<Command> make_assign_command(const CliRequest &request);
std::unique_ptr<Command> make_update_command(const CliRequest &request);
