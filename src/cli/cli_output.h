#pragma once

#include "cli/cli_request.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// A command's result: named columns and their rows. A table and CSV show an absent cell as its column's
// `absent` text; JSON gives null, a number column's cells as numbers and a yes/no column's ("да", "нет") as
// true and false. A column may belong to the texts or to JSON alone.
struct ResultTable {
    enum class Kind { Text, Number, YesNo };
    struct Column {
        QString header;
        QString key;
        Kind kind = Kind::Text;
        QString absent = QString();
        bool in_text = true;
        bool in_json = true;
    };
    QList<Column> columns;
    QList<QList<std::optional<QString>>> rows;
};

inline const QString YES = QStringLiteral("да");
inline const QString NO = QStringLiteral("нет");

// The result as the format has it: aligned columns for people; CSV exactly as the window's saved lists are
// (UTF-8 with a byte-order mark, CRLF); a JSON array of objects keyed by the columns' keys.
QByteArray format_result(const ResultTable &table, OutputFormat format);
// The rows as --format json prints them.
QJsonArray json_rows(const ResultTable &table);

// Writes UTF-8 text to the stream. A Windows console gets it as UTF-16, so Russian reads right whatever its
// code page; files and pipes get UTF-8.
void write_text(std::FILE *stream, const QByteArray &utf8);
void write_text(std::FILE *stream, const QString &text);
// Whether the stream is a terminal (a console on Windows).
bool is_terminal(std::FILE *stream);

// Progress on standard error: a bar rewritten in place on a terminal, plain lines otherwise (a percentage
// only at each tenth, so a log of it stays short), and no bar either where NO_COLOR is set. Quiet, only the
// errors are written.
class ProgressReport
{
public:
    explicit ProgressReport(std::FILE *stream);
    ~ProgressReport();
    void set_quiet(bool quiet) { quiet_ = quiet; }
    void line(const QString &text);
    // "Ошибка: ..." whether quiet or not.
    // A run done in part: what was not done, said as its result, not as an error ("Сделано не всё: ...").
    void partial(const QString &text);
    void error(const QString &text);
    void percent(const QString &label, int percent);
    // Ends a bar in place, so that the next line starts afresh.
    void end_bar();

private:
    std::FILE *stream_;
    // Whether a bar may be drawn in place.
    bool bar_;
    bool quiet_ = false;
    bool bar_shown_ = false;
    qsizetype bar_width_ = 0;
    QString last_label_;
    int last_step_ = -1;
};
