/*
 * Turns table rows into text for a CSV file or the clipboard, and writes finished bytes to disk.
 * CSV cells are escaped one by one before they are joined. The writer knows nothing of the format
 * and reports failure as a returned text.
 */
#include "core/devices/device_list.h"

#include <QRegularExpression>
#include <QSaveFile>

namespace {
QString csv_field(const QString &cell)
{
    QString field = cell;
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r')
            field.prepend(QLatin1Char('\''));
    }
    // The apostrophe is added before this test, so it ends up inside the quotes: =A1,B1 becomes
    // "'=A1,B1".
    if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\r'))
        || field.contains(QLatin1Char('\n'))) {
        // Doubling has to come before the wrapping, or the enclosing quotes would be doubled too.
        field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        field = QLatin1Char('"') + field + QLatin1Char('"');
    }
    return field;
}

void append_record(QString &text, const QStringList &cells)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += csv_field(cells[i]);
    }
    text += QStringLiteral("\r\n");
}

QString failure_reason(const QSaveFile &file)
{
    const QString reason = file.errorString();
    return reason.isEmpty() ? QStringLiteral("неизвестная ошибка") : reason;
}
} // namespace

QByteArray device_list_csv(const QStringList &headers, const QList<QStringList> &rows)
{
    QString text;
    append_record(text, headers);
    for (const QStringList &row : rows)
        append_record(text, row);
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QString device_list_file_name(const QDateTime &when)
{
    // There are no seconds in the name, so two calls within the same minute give the same name.
    return QStringLiteral("ridozi-devices-%1.csv").arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}

std::optional<QString> save_file_atomically(const QString &path, const QByteArray &data)
{
    // QSaveFile removes its temporary file whenever it fails, and never writes into path directly.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure_reason(file);
    // The result needs no test here: QSaveFile remembers a write error and commit() then fails.
    file.write(data);
    if (!file.commit())
        return failure_reason(file);
    return std::nullopt;
}

QString tab_separated_row(const QStringList &cells)
{
    // The pair \r\n stands first so that it becomes one space, not two.
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\t\n\r\v\f\u2028\u2029]"));
    QStringList flat;
    flat.reserve(cells.size());
    for (const QString &cell : cells)
        flat << QString(cell).replace(breaks, QStringLiteral(" "));
    return flat.join(QLatin1Char('\t'));
}
