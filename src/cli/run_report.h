#pragma once

#include "cli/cli_output.h"
#include "cli/cli_request.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// One run as its --report file tells it, so that runs on many machines can be collected and compared: the
// call, when it ran, how it ended and the rows it printed.
struct RunReport {
    QString command;
    // The arguments after the program's name, as given.
    QStringList arguments;
    QDateTime started;
    QDateTime ended;
    int exit_code = EXIT_DONE;
    // The error the run ended with, as standard error says it; absent when none.
    std::optional<QString> error;
    // The rows the run printed; none when it ended before printing.
    ResultTable result;
};

// The report's format by the file's name (.json or .csv, any case); absent for any other name.
std::optional<OutputFormat> report_format(const QString &path);

// The file's bytes: for JSON one object (the run and its rows as --format json prints them), for CSV the rows
// as --format csv prints them.
QByteArray report_content(const RunReport &report, OutputFormat format);

// The exit code as a stable word for scripts: "done", "failed", "usage", "tool_missing", "port_inaccessible",
// "partial", "interrupted".
QString exit_meaning(int code);

// The time with its offset from UTC, as the report writes it: "2024-05-14T09:30:00.125+03:00".
QString report_time(const QDateTime &time);
