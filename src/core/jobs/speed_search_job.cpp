/*
 * Scans the listed speeds strictly one after another while the port is taken once, at the start.
 * scan_next_speed advances current_ and launches a scan; on_scan_result stores what it found and
 * either launches the next one or ends the search. A scan that does not succeed ends the whole
 * search with its own outcome and message.
 */
#include "core/jobs/speed_search_job.h"

#include "core/log/log.h"
#include "core/jobs/scan_job.h"

SpeedSearchJob::SpeedSearchJob(PortGate &gate, const QString &port, const QStringList &speeds, bool debug_mode,
                               bool legacy_mode, QObject *parent)
    : SearchJob(parent)
    , gate_(gate)
    , port_(port)
    , speeds_(speeds)
    , debug_mode_(debug_mode)
    , legacy_mode_(legacy_mode)
{
}


void SpeedSearchJob::do_start()
{
    if (speeds_.isEmpty()) {
        finish(Outcome::Unchanged, summary());
        return;
    }
    // The callback starts the first scan when the port comes later; a port granted at once is
    // handled below.
    const PortTurn turn = take_port(gate_, port_, PortGate::Use::Scan, [this] { scan_next_speed(); });
    if (turn == PortTurn::Waiting)
        log_port_wait(port_);
    if (turn == PortTurn::Granted)
        scan_next_speed();
}

void SpeedSearchJob::scan_next_speed()
{
    // current_ starts at -1, so the first call picks index 0 and announces speed 1. Callers must
    // make sure another speed is left.
    ++current_;
    const QString speed = speeds_[current_];
    emit speed_started(speed, current_ + 1, static_cast<int>(speeds_.size()));
    // The scans work under the search's hold of the port.
    auto *scan = new ScanJob(gate_, port_, speed, debug_mode_, legacy_mode_);
    add_subjob(scan);
    connect(scan, &ScanJob::blocks_found, this, &SpeedSearchJob::blocks_found);
    connect(scan, &DeviceJob::result, this, &SpeedSearchJob::on_scan_result);
    scan->start();
}

void SpeedSearchJob::on_scan_result(DeviceJob::Outcome outcome, const QString &message)
{
    // sender() is valid only while a signal is being delivered, so this method must stay a slot of
    // the scan.
    const auto *scan = qobject_cast<const ScanJob *>(sender());
    if (outcome != Outcome::Succeeded) {
        end(outcome, message);
        return;
    }
    const QString speed = speeds_[current_];
    // Stored before speed_finished goes out, so a listener that asks for summary() already sees
    // this speed.
    found_.append({speed, scan->found_count()});
    if (const std::optional<QString> failure = scan->scanner_failure())
        scanner_failures_ << speed + QStringLiteral(": ") + *failure;
    if (const std::optional<QString> why = scan->incompleteness())
        incomplete_speeds_.insert(speed, *why);
    emit speed_finished(speed, scan->found_count());
    // Whoever heard the speed may have ended the search meanwhile.
    if (!is_running())
        return;
    // With three speeds, index 1 leads to another scan (2 < 3) and index 2 ends the search.
    if (!is_stopping() && current_ + 1 < speeds_.size()) {
        scan_next_speed();
        return;
    }
    end(Outcome::Succeeded, summary());
}

void SpeedSearchJob::end(Outcome outcome, const QString &message)
{
    // The summary is logged whatever the outcome, so a failed scan still leaves the earlier
    // speeds' finds in the log.
    const QString text = summary();
    log_message(text.startsWith(QStringLiteral("❌")) ? text : QStringLiteral("✅ ") + text);
    finish(outcome, message);
}

bool SpeedSearchJob::is_tool_running() const
{
    const ScanJob *scan = subjob<ScanJob>();
    return scan && scan->is_tool_running();
}

QString SpeedSearchJob::summary() const
{
    return speed_search_summary(found_);
}

void SpeedSearchJob::do_stop()
{
    // Nothing scanned yet: nothing will be.
    if (current_ < 0) {
        kill();
        return;
    }
    SearchJob::do_stop();
}

QString speed_search_summary(const QList<QPair<QString, int>> &found)
{
    QStringList speeds;
    int total = 0;
    for (const auto &[speed, count] : found) {
        if (count == 0)
            continue;
        speeds << QStringLiteral("%1: %2").arg(speed).arg(count);
        total += count;
    }
    if (total == 0)
        return QStringLiteral("❌ Устройства не найдены");
    return QStringLiteral("Найдено устройств: %1 (%2)").arg(total).arg(speeds.join(QStringLiteral(", ")));
}
