#include "cli/cli_output.h"

#include "core/devices/device_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {
QList<int> text_columns(const ResultTable &table)
{
    QList<int> columns;
    for (int i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].in_text)
            columns << i;
    }
    return columns;
}

QStringList header_cells(const ResultTable &table)
{
    QStringList cells;
    for (int i : text_columns(table))
        cells << table.columns[i].header;
    return cells;
}

QStringList text_cells(const ResultTable &table, const QList<std::optional<QString>> &row)
{
    QStringList cells;
    for (int i : text_columns(table)) {
        const std::optional<QString> cell = i < row.size() ? row[i] : std::nullopt;
        cells << cell.value_or(table.columns[i].absent);
    }
    return cells;
}

QByteArray aligned(const ResultTable &table)
{
    QList<QStringList> lines{header_cells(table)};
    for (const auto &row : table.rows)
        lines << text_cells(table, row);
    QList<qsizetype> widths(lines.first().size(), 0);
    for (const QStringList &cells : lines) {
        for (int i = 0; i < cells.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    }
    QString text;
    for (const QStringList &cells : lines) {
        QString line;
        for (int i = 0; i < cells.size(); ++i)
            line += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + 2) : cells[i];
        // No trailing blanks, also where the last cells are empty.
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text.toUtf8();
}

#ifdef Q_OS_WIN
HANDLE console_handle(std::FILE *stream)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}
#endif
} // namespace

QJsonArray json_rows(const ResultTable &table)
{
    QJsonArray rows;
    for (const auto &row : table.rows) {
        QJsonObject object;
        for (int i = 0; i < table.columns.size(); ++i) {
            const ResultTable::Column &column = table.columns[i];
            if (!column.in_json)
                continue;
            const std::optional<QString> cell = i < row.size() ? row[i] : std::nullopt;
            bool numeric = false;
            const qint64 number = cell ? cell->toLongLong(&numeric) : 0;
            if (!cell)
                object.insert(column.key, QJsonValue::Null);
            else if (column.kind == ResultTable::Kind::Number && numeric)
                object.insert(column.key, number);
            else if (column.kind == ResultTable::Kind::YesNo)
                object.insert(column.key, *cell == YES);
            else
                object.insert(column.key, *cell);
        }
        rows.append(object);
    }
    return rows;
}

QByteArray format_result(const ResultTable &table, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Csv: {
        QList<QStringList> rows;
        for (const auto &row : table.rows)
            rows << text_cells(table, row);
        return device_list_csv(header_cells(table), rows);
    }
    case OutputFormat::Json:
        return QJsonDocument(json_rows(table)).toJson(QJsonDocument::Indented);
    case OutputFormat::Table:
        break;
    }
    return aligned(table);
}

bool is_terminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return console_handle(stream) != nullptr;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

void write_text(std::FILE *stream, const QByteArray &utf8)
{
#ifdef Q_OS_WIN
    if (const HANDLE console = console_handle(stream)) {
        std::fflush(stream);
        QString text = QString::fromUtf8(utf8);
        // A byte-order mark means something to a file, not to a console.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stream);
    std::fflush(stream);
}

void write_text(std::FILE *stream, const QString &text)
{
    write_text(stream, text.toUtf8());
}

ProgressReport::ProgressReport(std::FILE *stream)
    : stream_(stream)
    // NO_COLOR asks for output without terminal effects: a bar redrawn in place is one.
    , bar_(is_terminal(stream) && qEnvironmentVariableIsEmpty("NO_COLOR"))
{
}

ProgressReport::~ProgressReport()
{
    end_bar();
}

void ProgressReport::line(const QString &text)
{
    if (quiet_)
        return;
    end_bar();
    write_text(stream_, text + QLatin1Char('\n'));
}

void ProgressReport::error(const QString &text)
{
    end_bar();
    write_text(stream_, QStringLiteral("Ошибка: ") + text + QLatin1Char('\n'));
}

void ProgressReport::partial(const QString &text)
{
    end_bar();
    write_text(stream_, QStringLiteral("Сделано не всё: ") + text + QLatin1Char('\n'));
}

void ProgressReport::percent(const QString &label, int percent)
{
    if (quiet_)
        return;
    percent = std::clamp(percent, 0, 100);
    if (!bar_) {
        const int step = percent / 10;
        if (label == last_label_ && step == last_step_)
            return;
        last_label_ = label;
        last_step_ = step;
        write_text(stream_, QStringLiteral("%1: %2%\n").arg(label).arg(percent));
        return;
    }
    constexpr int width = 30;
    const int filled = percent * width / 100;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    QString text = QStringLiteral("%1 [%2] %3%").arg(label, bar).arg(percent, 3);
    // Blanks over what a longer line before it left standing.
    const qsizetype shown = text.size();
    if (shown < bar_width_)
        text += QString(bar_width_ - shown, QLatin1Char(' '));
    bar_width_ = shown;
    write_text(stream_, QLatin1Char('\r') + text);
    bar_shown_ = true;
}

void ProgressReport::end_bar()
{
    if (!bar_shown_)
        return;
    bar_shown_ = false;
    bar_width_ = 0;
    write_text(stream_, QByteArray("\n"));
}
