#include "core/app/log_record.h"

#include "core/log/log.h"
#include "core/log/log_lines.h"

namespace {
bool starts_problem(const QString &line)
{
    // "⚠" with or without the emoji variation selector that "⚠️" carries.
    return line.startsWith(QStringLiteral("❌")) || line.startsWith(QStringLiteral("⚠"))
        || line.startsWith(QStringLiteral("⏰"));
}

bool is_indented(const QString &line)
{
    return line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'));
}
} // namespace

LogRecord::LogRecord(QObject *parent)
    : LogRecord(LOG_RECORD_LINE_LIMIT, parent)
{
}

LogRecord::LogRecord(int line_limit, QObject *parent)
    : QObject(parent)
    , line_limit_(static_cast<size_t>(qMax(1, line_limit)))
{
    listener_key_ = add_log_listener([this](const QString &stamp, const QString &message) { add(stamp, message); });
}

LogRecord::~LogRecord()
{
    remove_log_listener(listener_key_);
}

void LogRecord::add(const QString &stamp, const QString &message)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        qint64 number = first_number_ + static_cast<qint64>(lines_.size());
        for_each_log_line(message, [&](qsizetype from, qsizetype length) {
            const QString text = message.mid(from, length);
            if (starts_problem(text))
                under_problem_ = true;
            else if (!is_indented(text))
                under_problem_ = false;
            lines_.push_back(LogLine{number++, stamp, text, under_problem_});
        });
        while (lines_.size() > line_limit_) {
            lines_.pop_front();
            ++first_number_;
        }
    }
    emit appended();
}

qint64 LogRecord::first_number() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_number_;
}

qint64 LogRecord::end_number() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return first_number_ + static_cast<qint64>(lines_.size());
}

QList<LogLine> LogRecord::lines_from(qint64 number) const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const qint64 skip = qBound(qint64(0), number - first_number_, static_cast<qint64>(lines_.size()));
    QList<LogLine> result;
    result.reserve(static_cast<qsizetype>(lines_.size()) - skip);
    for (auto it = lines_.begin() + skip; it != lines_.end(); ++it)
        result.append(*it);
    return result;
}

QByteArray LogRecord::file_text() const
{
    QByteArray result;
    for (const LogLine &line : lines_from(0))
        result += line.as_in_file().toUtf8() + '\n';
    return result;
}

void LogRecord::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    first_number_ += static_cast<qint64>(lines_.size());
    lines_.clear();
    under_problem_ = false;
}
