#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The devices table as a CSV file: UTF-8 with a byte-order mark (so spreadsheets take it for UTF-8), fields
// quoted when they hold a comma, a quote or a line break, quotes doubled, every record ended by CRLF. A cell
// that a spreadsheet would run as a formula (it begins with =, +, -, @, a tab or a carriage return) gets a
// leading apostrophe.
QByteArray device_list_csv(const QStringList &headers, const QList<QStringList> &rows);

// ridozi-devices-YYYY-MM-DD-HHMM.csv, from the given time as it stands.
QString device_list_file_name(const QDateTime &when);

// Writes data to a temporary file beside path and moves it into place, so path holds either its old content
// or all of data. Absent on success, else the system's reason; on failure nothing is left behind.
std::optional<QString> save_file_atomically(const QString &path, const QByteArray &data);

// One table row for the clipboard: cells joined by tabs, a tab or line break inside a cell made a space.
QString tab_separated_row(const QStringList &cells);
