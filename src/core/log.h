#pragma once

#include <QString>

#include <functional>

// One diagnostic message: written whole, as a UTF-8 line, to standard output.
void log_message(const QString &message);

// Tests capture the log by installing a sink; an empty sink restores stdout.
using LogSink = std::function<void(const QString &)>;
void set_log_sink(LogSink sink);
