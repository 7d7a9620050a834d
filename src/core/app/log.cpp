#include "core/app/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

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
    bool resolved = false;
    QString path;
    bool open_tried = false;
    QFile file;
    qint64 size = 0;
    qint64 size_limit = LOG_FILE_SIZE_LIMIT;
};

LogFile &log_file()
{
    static LogFile instance;
    return instance;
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
    write_line(stream, QStringLiteral("⚠️ Журнал не записывается в файл %1 (%2): он выводится только в консоль\n")
                           .arg(QDir::toNativeSeparators(state.path), reason)
                           .toUtf8());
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

void append_to_file(LogFile &state, std::FILE *stream, const QByteArray &line)
{
    if (!state.file.isOpen())
        return;
    // Every line of the message carries its stamp, so a line read alone (grep, tail) still tells its time.
    const QByteArray stamp = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1() + ' ';
    QByteArray body = line.chopped(1);
    body.replace('\n', QByteArray('\n' + stamp));
    const QByteArray record = stamp + body + '\n';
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
        return;
    }
    QByteArray line = message.toUtf8();
    line.append('\n');
    LogFile &state = log_file();
    const std::lock_guard<std::mutex> lock(state.mutex);
    std::FILE *stream = state.output ? state.output : stdout;
    if (!state.open_tried)
        open_log_file(state, stream);
    write_line(stream, line);
    append_to_file(state, stream, line);
}

void set_log_sink(LogSink new_sink)
{
    sink() = std::move(new_sink);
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
