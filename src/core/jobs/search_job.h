#pragma once

#include "core/jobs/composite_job.h"
#include "core/tools/scanner_output.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

// A search of one port, as the session starts it: one scan at a speed (ScanJob), or one scan after another
// over several speeds (SpeedSearchJob). What the window and the console program read of a search is here,
// whichever it is.
class SearchJob : public CompositeJob
{
    Q_OBJECT

public:
    using CompositeJob::CompositeJob;

    QString description() const override;
    // Whether a scanner of the search runs now.
    virtual bool is_tool_running() const = 0;
    // What went wrong with the scanner at each speed where it crashed or ended with a code other than 0
    // ("19200: сканер завершился с кодом 1"); its list of devices may be incomplete.
    virtual QStringList scanner_failures() const = 0;
    // The speeds whose scan saw less than the line (its scanner crashed, ended with a code other than 0, or was
    // stopped), each with why: no absence of a device there is proven.
    virtual QHash<QString, QString> incomplete_speeds() const = 0;
    // What a search over several speeds found, speed by speed; absent for a scan at one speed.
    virtual std::optional<QString> speeds_summary() const { return std::nullopt; }

signals:
    // Scan output, as the scan of the speed under way reports it.
    void blocks_found(const QList<ScannerOutputReader::BlockUpdate> &updates);
    // A search over several speeds: the scan of this speed starts (its place among the speeds and their
    // number), and ends having listed this many devices.
    void speed_started(const QString &baud_rate, int number, int count);
    void speed_finished(const QString &baud_rate, int found);
};
