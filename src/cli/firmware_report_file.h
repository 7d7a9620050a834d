#pragma once

#include <QList>
#include <QString>

// An earlier update's report (the CSV "Сохранить отчёт..." and `update --report` write): the devices it shows
// not done, for `update --retry`.
struct ReportedDevice {
    QString port;
    QString speed;
    QString address;
    QString serial;
    // Done by being updated in that run, not by needing nothing.
    bool updated = false;
};

struct FirmwareReportFile {
    QList<ReportedDevice> not_done;
    // Devices the report counts as done (updated, or already at the file's version).
    QList<ReportedDevice> done;
    QString error;
};

FirmwareReportFile read_firmware_report_file(const QString &path);

// Whether the reported device is this one: its port (as a line), and its serial number, or without one its
// speed and address.
bool is_reported(const ReportedDevice &reported, const QString &port, const QString &speed, const QString &address,
                 const QString &serial);
