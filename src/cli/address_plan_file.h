#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A plan file: one device a line, "serial number,address" (a comma, a semicolon or a tab between, fields
// may be quoted; a header line, blank lines and a byte-order mark are skipped). The addresses by serial
// number, in file order, or why the file cannot be used.
struct AddressPlanFile {
    QList<QPair<QString, int>> entries;
    QString error;
};
AddressPlanFile read_address_plan_file(const QString &path);
