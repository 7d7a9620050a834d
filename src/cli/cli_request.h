#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What the console program ends with; scripts tell the cases apart by it.
enum ExitCode : int {
    EXIT_DONE = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    EXIT_TOOL_MISSING = 3,
    EXIT_PORT_INACCESSIBLE = 4,
    EXIT_PARTIAL = 5,
    EXIT_INTERRUPTED = 130,
};

enum class OutputFormat { Table, Csv, Json };

// A speed of the program's list (the speeds it searches, changes to and the window offers), as its tools and
// the device table write it.
struct Speed {
    QString text;
    bool operator==(const Speed &other) const { return text == other.text; }
};
std::optional<Speed> speed_from(const QString &text);

// The longest --timeout: a week. A run is unattended for days at most; a longer limit is a typing error.
constexpr std::chrono::hours MAX_TIMEOUT{168};

// A duration as --timeout takes it: a whole number with its unit, "90s", "15m", "2h" (seconds without one);
// absent when it is none, zero, or past MAX_TIMEOUT.
std::optional<std::chrono::milliseconds> duration_from(const QString &text);
// What is wrong with a --timeout value, in the words of the usage error; empty when it is a duration.
QString duration_error(const QString &text);

// One call of the console program, its values read and checked. Only the fields of its command are set.
struct CliRequest {
    QString command;
    // The arguments after the program's name, as given (for the run's report).
    QStringList arguments;
    QStringList ports;
    std::optional<Speed> speed;
    bool all_speeds = false;
    bool details = false;
    // Decimal, as given (leading zeros and all).
    std::optional<QString> serial;
    std::optional<int> address;
    // --to of set-address, set-speed and download.
    std::optional<int> new_address;
    std::optional<Speed> new_speed;
    QString download_folder;
    bool force = false;
    QString file;
    QString signature;
    std::optional<int> start;
    QString plan;
    QString folder;
    QString latest;
    // update: every device that has a file, a newer one included; by default (and with --only-older) only those
    // older than their file or of unknown version.
    bool all = false;
    bool only_older = false;
    bool canary = false;
    // update: an earlier report; only the devices it shows not done are updated again.
    QString retry;
    // update: no device starts once this many have failed.
    std::optional<int> max_failures;
    // update: the plan alone, nothing written to a device.
    bool dry_run = false;
    // The run's report file: .json or .csv.
    QString report;
    // Base address of the firmware-release server; empty: the program's own.
    QString server;
    OutputFormat format = OutputFormat::Table;
    bool verbose = false;
    // Only results and errors: no progress on standard error.
    bool quiet = false;
    // --timeout: past it the run ends, a write under way excepted.
    std::optional<std::chrono::milliseconds> timeout;
};

// The arguments read: a request, a call for help or for a shell's completion script, or what is wrong.
struct ParsedArguments {
    std::optional<CliRequest> request;
    bool help = false;
    // completion SHELL: the shell named.
    std::optional<QString> completion;
    QString error;
};

// The arguments after the program's name.
ParsedArguments parse_cli_arguments(const QStringList &arguments);
