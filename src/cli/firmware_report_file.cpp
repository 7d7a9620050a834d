#include "cli/firmware_report_file.h"

#include "core/platform/port_name.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {
// Far more than any report holds: a row is a few hundred bytes, a line has 247 addresses, a run a few dozen lines.
constexpr qint64 MAX_REPORT_BYTES = 16 * 1024 * 1024;

// One CSV record as the program writes it: fields split at commas, quoted ones may hold commas and doubled
// quotes.
QStringList csv_fields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}
} // namespace

FirmwareReportFile read_firmware_report_file(const QString &path)
{
    FirmwareReportFile report;
    const QFileInfo info(path);
    // A device may never end (/dev/zero), and a named pipe is not even opened until something writes into it.
    if (info.exists() && !info.isFile()) {
        report.error = QStringLiteral("отчёт не прочитан: %1 — не обычный файл").arg(path);
        return report;
    }
    const QString too_large = QStringLiteral("%1: файл больше %2 МБ — это не отчёт об обновлении прошивок")
                                  .arg(path)
                                  .arg(MAX_REPORT_BYTES / (1024 * 1024));
    if (info.size() > MAX_REPORT_BYTES) {
        report.error = too_large;
        return report;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.error = QStringLiteral("отчёт не прочитан: ") + path;
        return report;
    }
    // Read up to the bound alone: a file may grow meanwhile, or tell no size at all.
    const QByteArray bytes = file.read(MAX_REPORT_BYTES + 1);
    if (bytes.size() > MAX_REPORT_BYTES) {
        report.error = too_large;
        return report;
    }
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    lines.removeAll(QString());
    const QStringList header = lines.isEmpty() ? QStringList() : csv_fields(lines.first());
    const qsizetype port = header.indexOf(QStringLiteral("Порт"));
    const qsizetype speed = header.indexOf(QStringLiteral("Скорость"));
    const qsizetype address = header.indexOf(QStringLiteral("Адрес"));
    const qsizetype serial = header.indexOf(QStringLiteral("Серийный номер"));
    const qsizetype outcome = header.indexOf(QStringLiteral("Код итога"));
    const qsizetype result = header.indexOf(QStringLiteral("Итог"));
    const qsizetype reason = header.indexOf(QStringLiteral("Причина"));
    if (port < 0 || speed < 0 || address < 0 || serial < 0 || (outcome < 0 && result < 0)) {
        report.error = QStringLiteral("%1: это не отчёт об обновлении прошивок (нет столбцов Порт, Скорость, Адрес, "
                                      "Серийный номер, Итог)")
                           .arg(path);
        return report;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = csv_fields(lines[i]);
        bool done = false;
        bool updated = false;
        if (outcome >= 0 && !fields.value(outcome).isEmpty()) {
            updated = fields.value(outcome) == QLatin1String("updated");
            done = updated || fields.value(outcome) == QLatin1String("unchanged");
        } else {
            updated = fields.value(result) == QStringLiteral("обновлено");
            // A report from before the codes: its words.
            done = updated
                || fields.value(reason) == QStringLiteral("версия не старше файла");
        }
        const ReportedDevice device{fields.value(port), fields.value(speed), fields.value(address), fields.value(serial), updated};
        (done ? report.done : report.not_done) << device;
    }
    return report;
}

bool is_reported(const ReportedDevice &reported, const QString &port, const QString &speed, const QString &address,
                 const QString &serial)
{
    if (!same_port(reported.port, port))
        return false;
    if (!reported.serial.isEmpty())
        return reported.serial == serial;
    return reported.speed == speed && reported.address == address;
}
