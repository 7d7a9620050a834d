#include "core/log.h"

#include <cstdio>

namespace {
LogSink &sink()
{
    static LogSink instance;
    return instance;
}
} // namespace

void log_message(const QString &message)
{
    if (sink()) {
        sink()(message);
        return;
    }
    QByteArray line = message.toUtf8();
    line.append('\n');
    // One write per message so lines of concurrent writers never interleave.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void set_log_sink(LogSink new_sink)
{
    sink() = std::move(new_sink);
}
