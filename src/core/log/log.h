#pragma once

#include <QString>

#include <cstdio>
#include <functional>

// One diagnostic message: written whole, as a UTF-8 line, to standard output, and the same line with a time
// stamp in front of each of its lines (log_lines.h says where they end) appended to the per-user log file. A log file that cannot be written is reported once on
// standard output; the program then goes on with standard output alone.
void log_message(const QString &message);

// Tests capture the log by installing a sink; an empty sink restores stdout. The log file is not written
// while a sink is installed.
using LogSink = std::function<void(const QString &)>;
void set_log_sink(LogSink sink);

// Who else reads the log as it is written (the window's log tab): each message with its time stamp, which the
// log file puts, followed by a space, in front of every line of the message. Listeners are told on the thread
// that logs, while a sink is installed too, and must not log themselves. add_log_listener returns the key that
// removes the listener again.
using LogListener = std::function<void(const QString &stamp, const QString &message)>;
int add_log_listener(LogListener listener);
void remove_log_listener(int key);

// Past this size the log file is moved to its older copy (the same name with ".1" added) and a new file starts.
inline constexpr qint64 LOG_FILE_SIZE_LIMIT = 1024 * 1024;

// The log file in use: on Linux ridozi-modbus-tool/ridozi-modbus-tool.log under $XDG_STATE_HOME or
// ~/.local/state, elsewhere under the platform's per-user data folder.
QString log_file_path();

// Starts the log file afresh, as a new run would: closes it, takes this path (empty: the per-user path, read
// again from the environment) and opens it for appending with the next message.
void set_log_file_path(const QString &path);

// The size past which the log file is moved to its older copy.
void set_log_file_size_limit(qint64 bytes);

// The stream standard output's lines go to; null restores stdout.
void set_log_output(std::FILE *stream);
// Whether each message is written to that stream at all (on by default). Off, the log file and the listeners
// still get every message; notices about the log file itself still go to the stream.
void set_log_echo(bool echo);
