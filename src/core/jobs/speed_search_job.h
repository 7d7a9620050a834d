#pragma once

#include "core/jobs/search_job.h"
#include "core/tools/scanner_output.h"

#include <QList>
#include <QPair>
#include <QStringList>

class ScanJob;

// A search over several line speeds: one scan after another on one port, each exactly a search at that speed,
// with the port held from the first scan to the last, so that nothing else talks on the line in between. Its
// result carries the summary of what each speed found; a scanner that cannot be started ends it (NotStarted)
// after the summary of the speeds scanned before.
class SpeedSearchJob : public SearchJob
{
    Q_OBJECT

public:
    SpeedSearchJob(PortGate &gate, const QString &port, const QStringList &speeds, bool debug_mode, bool legacy_mode,
                   QObject *parent = nullptr);

    QString port() const override { return port_; }
    // Whether the scanner of the speed under way runs now.
    bool is_tool_running() const override;
    // What the speeds scanned so far found: "Найдено устройств: 3 (9600: 2, 115200: 1)".
    QString summary() const;
    // What went wrong with the scanner at each speed where it crashed or ended with a code other than 0
    // ("19200: сканер завершился с кодом 1").
    QStringList scanner_failures() const override { return scanner_failures_; }
    QHash<QString, QString> incomplete_speeds() const override { return incomplete_speeds_; }
    std::optional<QString> speeds_summary() const override { return summary(); }
    // Devices found at each speed scanned so far.
    const QList<QPair<QString, int>> &found() const { return found_; }

protected:
    void do_start() override;
    // Ends the scan under way (its scanner is asked to end) and scans no further speed; the result follows
    // once that scanner has ended. A search still waiting for its port ends at once, without a result.
    void do_stop() override;

private:
    void scan_next_speed();
    void on_scan_result(DeviceJob::Outcome outcome, const QString &message);
    void end(Outcome outcome, const QString &message);

    PortGate &gate_;
    QString port_;
    QStringList speeds_;
    bool debug_mode_;
    bool legacy_mode_;
    // The speed under way, as an index into speeds_.
    int current_ = -1;
    QList<QPair<QString, int>> found_;
    QStringList scanner_failures_;
    QHash<QString, QString> incomplete_speeds_;
};

// What a search over every speed found: "Найдено устройств: 3 (9600: 2, 115200: 1)", speeds without devices
// left out, or "❌ Устройства не найдены".
QString speed_search_summary(const QList<QPair<QString, int>> &found);
