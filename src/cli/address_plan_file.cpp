/*
 * Turns the text of an address plan into pairs of serial number and address, or into an error
 * message for the user. The whole file is read at once, cut into lines and checked line by line,
 * and reading stops at the first line that breaks a rule. Entries taken before that line stay in
 * the result, so a caller has to look at the error before using the entries.
 */
#include "cli/address_plan_file.h"

#include "core/devices/address_plan.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

AddressPlanFile read_address_plan_file(const QString &path)
{
    AddressPlanFile plan;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        plan.error = QStringLiteral("не удалось прочитать файл плана %1: %2").arg(path, file.errorString());
        return plan;
    }
    QString text = QString::fromUtf8(file.readAll());
    // Left in, the mark would stick to the first serial number, which would then fail the digits
    // test.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    static const QRegularExpression separator(QStringLiteral("[,;\\t]"));
    static const QRegularExpression serial_number(QStringLiteral("^[0-9]{1,20}$"));
    // Blank lines stay in the list, so that i + 1 in the messages is the line number an editor
    // shows.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\\r?\\n")));
    QStringList serials;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        QStringList fields = line.split(separator);
        for (QString &field : fields) {
            field = field.trimmed();
            if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"')))
                field = field.mid(1, field.size() - 2).trimmed();
        }
        bool address_ok = false;
        // With any other number of fields address_ok stays false, so "12,5,7" ends in the format
        // error below.
        const int address = fields.size() == 2 ? fields[1].toInt(&address_ok) : 0;
        // A serial number is 32 bits; a spreadsheet may have padded it with zeros.
        const bool serial_ok = !fields.isEmpty() && serial_number.match(fields[0]).hasMatch()
            && fields[0].toULongLong() <= 0xFFFFFFFFull;
        // A first line of words is the header.
        if (plan.entries.isEmpty() && serials.isEmpty() && !serial_ok && !address_ok && fields.size() == 2)
            continue;
        // A first line such as "12,abc" comes here and is not skipped as a header, since its
        // serial number is valid.
        if (!serial_ok || !address_ok) {
            plan.error = QStringLiteral("%1, строка %2: ожидается «серийный номер,адрес», а не «%3»")
                             .arg(path)
                             .arg(i + 1)
                             .arg(line);
            return plan;
        }
        if (address < PLAN_MIN_ADDRESS || address > PLAN_MAX_ADDRESS) {
            plan.error = QStringLiteral("%1, строка %2: адрес %3 вне диапазона %4..%5")
                             .arg(path)
                             .arg(i + 1)
                             .arg(address)
                             .arg(PLAN_MIN_ADDRESS)
                             .arg(PLAN_MAX_ADDRESS);
            return plan;
        }
        // Going through a number drops leading zeros: 000123 and 123 both become "123" and count
        // as the same device.
        const QString serial = QString::number(fields[0].toULongLong());
        if (serials.contains(serial)) {
            plan.error = QStringLiteral("%1, строка %2: серийный номер %3 указан дважды").arg(path).arg(i + 1).arg(serial);
            return plan;
        }
        serials << serial;
        plan.entries.append({serial, address});
    }
    // Still empty here when the file held nothing but blank lines and header words.
    if (plan.entries.isEmpty())
        plan.error = QStringLiteral("в файле плана %1 нет ни одного устройства").arg(path);
    return plan;
}
