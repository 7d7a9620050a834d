#include "core/log/log.h"

#include "core/log/log_lines.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {
LogSink &sink()
{
    static LogSink instance;
    return instance;
}

// The log file stays open between messages; its path is resolved once per start.
struct LogFile {
    std::mutex mutex;
    std::FILE *output = nullptr;
    bool echo = true;
    bool resolved = false;
    QString path;
    bool open_tried = false;
    QFile file;
    qint64 size = 0;
    qint64 size_limit = LOG_FILE_SIZE_LIMIT;
    // What give_up said while a message was written: the listeners are told it too.
    QStringList notices;
};

LogFile &log_file()
{
    static LogFile instance;
    return instance;
}

struct Listeners {
    std::mutex mutex;
    std::vector<std::pair<int, LogListener>> entries;
    int next_key = 0;
    // Read without the lock: a run without listeners never formats a stamp for them.
    std::atomic<bool> any{false};
};

Listeners &listeners()
{
    static Listeners instance;
    return instance;
}

void tell_listeners(const QString &stamp, const QString &message)
{
    Listeners &all = listeners();
    const std::lock_guard<std::mutex> lock(all.mutex);
    for (const auto &entry : all.entries)
        entry.second(stamp, message);
}

// The local time as Qt::ISODateWithMs writes it. Formatting a local time costs microseconds, more than the rest
// of a message's way to the window: the part down to the second is formatted once a second.
QString time_stamp()
{
    thread_local qint64 cached_second = -1;
    thread_local QString cached_prefix;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != cached_second) {
        cached_prefix = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss."));
        cached_second = second;
    }
    const int milliseconds = static_cast<int>(now % 1000);
    QString stamp;
    stamp.reserve(cached_prefix.size() + 3);
    stamp += cached_prefix;
    stamp += QLatin1Char(static_cast<char>('0' + milliseconds / 100));
    stamp += QLatin1Char(static_cast<char>('0' + milliseconds / 10 % 10));
    stamp += QLatin1Char(static_cast<char>('0' + milliseconds % 10));
    return stamp;
}

QString default_log_file_path()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath();
#else
    // The XDG rule: a relative or empty value is ignored (QDir would take ":…" for an absolute resource path).
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!base.startsWith(QLatin1Char('/')))
        base = QDir::homePath() + QStringLiteral("/.local/state");
#endif
    return QDir::cleanPath(base + QStringLiteral("/ridozi-modbus-tool/ridozi-modbus-tool.log"));
}

void resolve(LogFile &state)
{
    if (!state.resolved) {
        state.path = default_log_file_path();
        state.resolved = true;
    }
}

void write_line(std::FILE *stream, const QByteArray &line)
{
    // One write per message so lines of concurrent writers never interleave.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

// Said once: the file stays closed until the log is started again, and the log goes to standard output alone.
void give_up(LogFile &state, std::FILE *stream, const QString &reason)
{
    state.file.close();
    const QString notice = QStringLiteral("⚠️ Журнал не записывается в файл %1 (%2): он выводится только в консоль")
                               .arg(QDir::toNativeSeparators(state.path), reason);
    write_line(stream, notice.toUtf8() + '\n');
    state.notices << notice;
}

bool open_file(LogFile &state, QIODevice::OpenMode mode)
{
    state.file.setFileName(state.path);
    if (!state.file.open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    state.size = state.file.size();
    return true;
}

void open_log_file(LogFile &state, std::FILE *stream)
{
    state.open_tried = true;
    resolve(state);
    const QString folder = QFileInfo(state.path).absolutePath();
    if (!QDir().mkpath(folder)) {
        give_up(state, stream, QStringLiteral("не удалось создать папку %1").arg(QDir::toNativeSeparators(folder)));
        return;
    }
    if (!open_file(state, QIODevice::Append))
        give_up(state, stream, state.file.errorString());
}

void move_to_older_copy(LogFile &state, std::FILE *stream)
{
    state.file.close();
    const QString older = state.path + QStringLiteral(".1");
    QFile::remove(older);
    // A file that cannot be moved starts over, so it never grows without bound.
    const bool moved = QFile::rename(state.path, older);
    if (!open_file(state, moved ? QIODevice::Append : QIODevice::Truncate))
        give_up(state, stream, state.file.errorString());
}

void append_to_file(LogFile &state, std::FILE *stream, const QByteArray &line, const QString &time)
{
    if (!state.file.isOpen())
        return;
    // Every line of the message carries its stamp, so a line read alone (grep, tail) still tells its time.
    const QByteArray stamp = time.toLatin1() + ' ';
    const QByteArray body = line.chopped(1);
    QByteArray record;
    record.reserve(body.size() + stamp.size() + 1);
    // UTF-8 keeps line breaks and carriage returns as single bytes, so the bytes split as the text does.
    for_each_log_line(body, [&](qsizetype from, qsizetype length) {
        record += stamp;
        record.append(body.constData() + from, length);
        record += '\n';
    });
    if (state.size > 0 && state.size + record.size() > state.size_limit) {
        move_to_older_copy(state, stream);
        if (!state.file.isOpen())
            return;
    }
    const qint64 written = state.file.write(record);
    if (written != record.size()) {
        give_up(state, stream, state.file.errorString());
        return;
    }
    state.size += written;
}
} // namespace

void log_message(const QString &message)
{
    if (sink()) {
        sink()(message);
        if (listeners().any)
            tell_listeners(time_stamp(), message);
        return;
    }
    QByteArray line = message.toUtf8();
    line.append('\n');
    const QString stamp = time_stamp();
    QStringList notices_before;
    QStringList notices_after;
    {
        LogFile &state = log_file();
        const std::lock_guard<std::mutex> lock(state.mutex);
        std::FILE *stream = state.output ? state.output : stdout;
        if (!state.open_tried)
            open_log_file(state, stream);
        notices_before = std::exchange(state.notices, {});
        if (state.echo)
            write_line(stream, line);
        append_to_file(state, stream, line, stamp);
        notices_after = std::exchange(state.notices, {});
    }
    // In the order standard output got them; outside the file's lock, so a slow listener holds up no writer.
    if (!listeners().any)
        return;
    for (const QString &notice : notices_before)
        tell_listeners(stamp, notice);
    tell_listeners(stamp, message);
    for (const QString &notice : notices_after)
        tell_listeners(stamp, notice);
}

void set_log_sink(LogSink new_sink)
{
    sink() = std::move(new_sink);
}

int add_log_listener(LogListener listener)
{
    Listeners &all = listeners();
    const std::lock_guard<std::mutex> lock(all.mutex);
    const int key = ++all.next_key;
    all.entries.emplace_back(key, std::move(listener));
    all.any = true;
    return key;
}

void remove_log_listener(int key)
{
    Listeners &all = listeners();
    const std::lock_guard<std::mutex> lock(all.mutex);
    all.entries.erase(std::remove_if(all.entries.begin(), all.entries.end(),
                                     [key](const auto &entry) { return entry.first == key; }),
                      all.entries.end());
    all.any = !all.entries.empty();
}

QString log_file_path()
{
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    resolve(state);
    return state.path;
}

void set_log_file_path(const QString &path)
{
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.file.close();
    state.path = path.isEmpty() ? default_log_file_path() : path;
    state.resolved = true;
    state.open_tried = false;
    state.size = 0;
}

void set_log_file_size_limit(qint64 bytes)
{
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.size_limit = bytes;
}

void set_log_output(std::FILE *stream)
{
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.output = stream;
}

void set_log_echo(bool echo)
{
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.echo = echo;
}
