/*
 * Carries out a plan of firmware updates as one job and turns the resulting per-device reports
 * into texts and table rows. A run first settles the rows that need no update, takes the operation
 * guard, then groups the pending rows by port and hands each group to a line job. Signals from the
 * lines are written into the reports, and the next step and the final outcome are mostly decided
 * by counting states there. Rows and reports share one index, to which a line's own row numbers
 * are translated. Both the normal end and a kill give the guard back.
 */
#include "core/jobs/firmware_campaign_job.h"

#include <QHash>

#include "core/log/log.h"
#include "core/jobs/firmware_line_job.h"
#include "core/platform/port_name.h"
#include "core/process/operation_manager.h"

#include <QFileInfo>

#include <algorithm>

#include <utility>

FirmwareCampaignJob::FirmwareCampaignJob(OperationManager &operations, PortGate &gate,
                                         const QList<FirmwarePlanRow> &rows, Settings settings, QObject *parent)
    : CompositeJob(parent)
    , operations_(operations)
    , gate_(gate)
    , rows_(rows)
    , reports_(rows.size())
    , settings_(settings)
{
    // The version known from the plan is filled in at once, so a device that never starts still
    // has one in its report. A version read during the update replaces it later.
    for (qsizetype i = 0; i < rows_.size(); ++i)
        reports_[i].version_before = rows_[i].device.text(&DeviceRecord::firmware);
}

QString FirmwareCampaignJob::description() const
{
    int under_way = 0;
    for (const Report &report : reports_)
        under_way += device_under_way(report.state) ? 1 : 0;
    return QStringLiteral("обновление прошивок (устройств в работе: %1, ещё не начато: %2)")
        .arg(under_way)
        .arg(count(State::Pending));
}

QString FirmwareCampaignJob::interruption_risk() const
{
    return QStringLiteral("Прерванное обновление прошивки может оставить неработоспособными устройства, которые "
                          "прошиваются сейчас.");
}

// Foresees two early exits of do_start without changing anything: nothing to update, or the guard
// already busy. The test of chosen and available must stay in step with planned_report, which
// decides the same thing for the run itself.
bool FirmwareCampaignJob::will_be_refused() const
{
    const bool none_chosen = std::none_of(rows_.cbegin(), rows_.cend(),
                                          [](const FirmwarePlanRow &row) { return row.chosen && row.available(); });
    return none_chosen || operations_.is_busy();
}

// Counted afresh from the reports on every call, so there is no separate counter to keep in step
// with set_state.
int FirmwareCampaignJob::count(State state) const
{
    int n = 0;
    for (const Report &report : reports_)
        n += report.state == state ? 1 : 0;
    return n;
}

void FirmwareCampaignJob::do_stop()
{
    log_message(QStringLiteral("🛑 Обновление прошивок будет остановлено после устройств, которые обновляются сейчас"));
    CompositeJob::do_stop();
}

// Overwrites the reason and its code too, so a call without them clears what an earlier state left
// there. The signal comes last: a listener that reads the report from it sees the whole change,
// including versions and progress the caller stored beforehand.
void FirmwareCampaignJob::set_state(int index, State state, const QString &reason, const QString &code)
{
    reports_[index].state = state;
    reports_[index].reason = reason;
    reports_[index].reason_code = code;
    emit device_changed(index);
}

void FirmwareCampaignJob::do_start()
{
    // Checked before any report is touched, so a refused run leaves the rows as they were.
    if (operations_.refuse_if_busy()) {
        finish(Outcome::Busy);
        return;
    }
    a_line_ran_ = false;
    int chosen = 0;
    for (int i = 0; i < row_count(); ++i) {
        // Only rows that will not be updated are written; a row to be updated keeps its initial
        // Pending, which is what pending_lines later looks for.
        const Report planned = planned_report(rows_[i]);
        if (planned.state == State::Pending)
            ++chosen;
        else
            set_state(i, planned.state, planned.reason, planned.reason_code);
    }
    // Leaves before the guard is taken, so there is nothing to give back on this path.
    if (chosen == 0) {
        finish(Outcome::Unchanged);
        return;
    }
    log_message(QStringLiteral("🔧 Обновление прошивок: выбрано устройств %1, портов %2%3")
                    .arg(chosen)
                    .arg(pending_lines().size())
                    .arg(settings_.first_alone ? QStringLiteral(", сначала одно устройство") : QString()));
    // The guard is taken before any line starts, and the flag records it so that let_go_of_guard
    // can match this hold with one release.
    operations_.hold();
    holds_guard_ = true;
    if (settings_.first_alone)
        start_first_alone();
    else
        start_lines();
}

// Groups row indices by port, keeping plan order both between and within groups. With pending rows
// 0, 1 and 2 on COM3, COM4 and COM3, row 0 opens the first group, row 1 the second, and row 2
// finds COM3 at position 0, giving [[0, 2], [1]]. Rows that have left Pending are passed over, so
// a later call returns only the remaining work.
QList<QList<int>> FirmwareCampaignJob::pending_lines() const
{
    QStringList ports;
    QList<QList<int>> lines;
    for (int i = 0; i < row_count(); ++i) {
        if (reports_[i].state != State::Pending)
            continue;
        // Ports are compared by their key rather than by their text, so names with the same key
        // end up in one line and are not worked on side by side.
        const QString port = port_key(rows_[i].device.text(&DeviceRecord::port));
        qsizetype line = ports.indexOf(port);
        if (line < 0) {
            ports << port;
            lines << QList<int>();
            line = lines.size() - 1;
        }
        lines[line] << i;
    }
    return lines;
}

// Gives the line all pending devices of the first port, not just one, and relies on the flag to
// end it after the first update. What that line leaves Pending is picked up again by start_lines
// or by the next call here.
void FirmwareCampaignJob::start_first_alone()
{
    const QList<QList<int>> lines = pending_lines();
    if (lines.isEmpty()) {
        end_run();
        return;
    }
    first_alone_phase_ = true;
    start_line(lines.first(), true);
}

void FirmwareCampaignJob::start_lines()
{
    // Cleared before any line starts, because on_line_ended reads it to choose between ending the
    // run and starting further lines.
    first_alone_phase_ = false;
    const QList<QList<int>> lines = pending_lines();
    // Happens when the device updated alone was the last one pending: the run then ends here with
    // nothing more to start.
    if (lines.isEmpty()) {
        end_run();
        return;
    }
    for (const QList<int> &indices : lines)
        start_line(indices, false);
}

// Rows are copied in the order of indices, so the line's device n is row indices[n] of the
// campaign. For indices [1, 4], the line's device 1 is row 4. The handlers keep their own copy of
// the list because they outlive this call, and they are connected before start() so that nothing
// emitted while starting is missed.
FirmwareLineJob *FirmwareCampaignJob::start_line(const QList<int> &indices, bool until_first_update)
{
    QList<FirmwarePlanRow> rows;
    for (int index : indices)
        rows << rows_[index];
    auto *line = new FirmwareLineJob(operations_, gate_, rows, settings_.device, until_first_update);
    add_subjob(line);
    connect(line, &FirmwareLineJob::device_state, this,
            [this, indices](int local, DeviceFirmwareJob::State state) { set_state(indices[local], state); });
    connect(line, &FirmwareLineJob::device_progress, this, [this, indices](int local, int percent) {
        reports_[indices[local]].progress = percent;
        emit device_changed(indices[local]);
    });
    connect(line, &FirmwareLineJob::device_finished, this, [this, indices](int local, const DeviceFirmwareJob *device) {
        const int index = indices[local];
        Report &report = reports_[index];
        // An empty version means the update did not learn one; the plan's version then stays in
        // the report.
        if (!device->version_before().isEmpty())
            report.version_before = device->version_before();
        report.version_after = device->version_after();
        const State state = device->state();
        // An updated device shows full progress whatever percentage was last reported for it.
        if (state == State::Updated)
            report.progress = 100;
        // The state is stored before the failures are counted, so this device is included. With a
        // limit of 2, the second failure makes the count 2 and stops the run. Failures that arrive
        // while it is already stopping do not trigger this again.
        set_state(index, state, device->reason(), device->reason_code());
        if (state == State::Failed && settings_.max_failures && count(State::Failed) >= *settings_.max_failures
            && !is_stopping()) {
            log_message(QStringLiteral("🛑 Ошибок: %1 — новые устройства не начинаются").arg(count(State::Failed)));
            // Set before stop(), so that end_run can name the limit as the reason even if stopping
            // ends the run at once.
            failures_limit_reached_ = true;
            stop();
        }
    });
    connect(line, &FirmwareLineJob::details_answered, this, &FirmwareCampaignJob::details_answered);
    connect(line, &DeviceJob::result, this, [this, line, indices] { on_line_ended(line, indices); });
    line->start();
    return line;
}

void FirmwareCampaignJob::on_line_ended(FirmwareLineJob *line, const QList<int> &indices)
{
    if (line->port_holder()) {
        // Another program holds the line: none of its devices started, and the report says why.
        for (int index : indices) {
            // Only devices still waiting are changed. Taking them out of Pending also lets
            // start_first_alone move on to another port instead of choosing the same busy one
            // again.
            if (reports_[index].state == State::Pending)
                set_state(index, State::NotStarted, line->start_error(), QStringLiteral("port_busy"));
        }
    } else {
        // One line that had its port is enough to keep the whole run from ending as NotStarted.
        a_line_ran_ = true;
    }
    // Once the run is over, a late line result must neither end it a second time nor start new
    // lines.
    if (!is_running())
        return;
    // The line itself leaves the sub-jobs only once its result has been told.
    for (const DeviceJob *other : subjobs()) {
        // While another line remains, the decision is left to it; the last line to end gets past
        // this loop.
        if (other != line)
            return;
    }
    // Outside the first-alone phase the last line's end is the end of the run. Within it, a stop
    // or a failure means the other devices must not be started.
    if (!first_alone_phase_ || is_stopping() || count(State::Failed) > 0) {
        end_run();
        return;
    }
    // The first device alone: on with every line once one was updated, else the next chosen device alone.
    if (count(State::Updated) > 0)
        start_lines();
    else
        start_first_alone();
}

// Gives every device still waiting a final state, releases the guard and reports one outcome for
// the run. The outcome is chosen in order: no line had its port, then any failure, then success.
void FirmwareCampaignJob::end_run()
{
    for (int i = 0; i < row_count(); ++i) {
        if (reports_[i].state != State::Pending)
            continue;
        // The limit is tested before the stop because reaching it also stops the run; the other
        // way round, these devices would be reported as merely stopped.
        if (failures_limit_reached_)
            set_state(i, State::NotStarted, QStringLiteral("достигнут предел ошибок (%1)").arg(*settings_.max_failures),
                      QStringLiteral("max_failures"));
        else if (is_stopping())
            set_state(i, State::NotStarted, QStringLiteral("обновление остановлено"), QStringLiteral("stopped"));
        else
            set_state(i, State::NotStarted, QStringLiteral("остановлено после ошибки"), QStringLiteral("after_failure"));
    }
    // Released before finish(), so that whoever reacts to the result no longer finds the guard
    // held by this run.
    let_go_of_guard();
    const QString totals = firmware_totals_text(reports_);
    if (!a_line_ran_ && port_holder()) {
        log_message(QStringLiteral("❌ Обновление прошивок не началось: ") + totals);
        finish(Outcome::NotStarted, start_error());
        return;
    }
    if (count(State::Failed) > 0) {
        log_message(QStringLiteral("❌ Обновление прошивок завершено с ошибками: ") + totals);
        // The run's message is the first failure in plan order, not in time: if row 3 failed
        // before row 1, the reason of row 1 is given.
        for (const Report &report : std::as_const(reports_)) {
            if (report.state == State::Failed) {
                finish(Outcome::Failed, report.reason);
                return;
            }
        }
    }
    // A run stopped without failures also finishes as Succeeded; the log line is where the two
    // differ.
    log_message((is_stopping() ? QStringLiteral("🛑 Обновление прошивок остановлено: ")
                           : QStringLiteral("✅ Обновление прошивок завершено: "))
                + totals);
    finish(Outcome::Succeeded);
}

void FirmwareCampaignJob::do_kill()
{
    // The base class deals with the lines first, and the guard is given up only afterwards, so it
    // still covers them while they are being killed.
    CompositeJob::do_kill();
    let_go_of_guard();
}

void FirmwareCampaignJob::let_go_of_guard()
{
    // The flag is cleared as it is read, so a second call, or a kill before the guard was taken,
    // releases nothing.
    if (std::exchange(holds_guard_, false))
        operations_.let_go();
}

FirmwareCampaignJob::Report planned_report(const FirmwarePlanRow &row)
{
    FirmwareCampaignJob::Report report;
    report.version_before = row.device.text(&DeviceRecord::firmware);
    if (row.chosen && row.available())
        return report;
    report.state = FirmwareCampaignJob::State::Skipped;
    // The first matching reason wins. A row that is both unavailable and up to date is reported as
    // unavailable, and a reason recorded for leaving it out outranks the version comparison.
    if (!row.available()) {
        report.reason = row.unavailable;
        report.reason_code = row.unavailable_code;
    } else if (!row.not_chosen_code.isEmpty()) {
        report.reason = row.not_chosen_reason;
        report.reason_code = row.not_chosen_code;
    } else if (row.up_to_date()) {
        report.reason = QStringLiteral("версия не старше файла");
        report.reason_code = QStringLiteral("up_to_date");
    } else {
        report.reason = QStringLiteral("не выбрано");
        report.reason_code = QStringLiteral("not_chosen");
    }
    return report;
}

QString firmware_state_text(FirmwareCampaignJob::State state)
{
    // There is no default branch, so a compiler can warn when a new state lacks a word; the empty
    // string below covers values outside the list.
    switch (state) {
    case FirmwareCampaignJob::State::Pending:
        return QStringLiteral("ожидает");
    case FirmwareCampaignJob::State::Checking:
        return QStringLiteral("проверка…");
    case FirmwareCampaignJob::State::Updating:
        return QStringLiteral("прошивка…");
    case FirmwareCampaignJob::State::Restoring:
        return QStringLiteral("возврат адреса и скорости…");
    case FirmwareCampaignJob::State::Verifying:
        return QStringLiteral("проверка версии…");
    case FirmwareCampaignJob::State::Updated:
        return QStringLiteral("обновлено");
    case FirmwareCampaignJob::State::Skipped:
        return QStringLiteral("пропущено");
    case FirmwareCampaignJob::State::Failed:
        return QStringLiteral("ошибка");
    case FirmwareCampaignJob::State::NotStarted:
        return QStringLiteral("не начато");
    }
    return QString();
}

QString firmware_outcome_code(const FirmwareCampaignJob::Report &report)
{
    switch (report.state) {
    case FirmwareCampaignJob::State::Updated:
        return QStringLiteral("updated");
    case FirmwareCampaignJob::State::Skipped:
        // A skipped device counts as unchanged only for these two codes, so renaming either where
        // it is set would move such devices to "skipped" in the totals.
        return report.reason_code == QLatin1String("up_to_date") || report.reason_code == QLatin1String("retry_done")
            ? QStringLiteral("unchanged")
            : QStringLiteral("skipped");
    case FirmwareCampaignJob::State::Failed:
        return QStringLiteral("failed");
    // Pending and the states under way land here too. Callers that must tell them apart check the
    // state first, as firmware_report_text and firmware_totals_text do.
    default:
        return QStringLiteral("not_started");
    }
}

QString firmware_outcome_text(const QString &code)
{
    // Built once, on the first call. An unknown code gives an empty string; "would_update" is
    // accepted here although firmware_outcome_code does not return it.
    static const QHash<QString, QString> words{
        {QStringLiteral("updated"), QStringLiteral("обновлено")},
        {QStringLiteral("unchanged"), QStringLiteral("не требуется")},
        {QStringLiteral("skipped"), QStringLiteral("пропущено")},
        {QStringLiteral("failed"), QStringLiteral("ошибка")},
        {QStringLiteral("not_started"), QStringLiteral("не начато")},
        {QStringLiteral("would_update"), QStringLiteral("было бы обновлено")},
    };
    return words.value(code);
}

QString firmware_report_text(const FirmwareCampaignJob::Report &report)
{
    if (report.state == FirmwareCampaignJob::State::Pending || device_under_way(report.state))
        return firmware_state_text(report.state);
    return firmware_outcome_text(firmware_outcome_code(report));
}

QString firmware_totals_text(const QList<FirmwareCampaignJob::Report> &reports)
{
    QHash<QString, int> counts;
    for (const FirmwareCampaignJob::Report &report : reports) {
        // Unfinished devices are left out, since their code would otherwise add them to "not
        // started". Reports of Updated, Failed and Updating give 1 updated, 1 failed and 0 not
        // started.
        if (report.state == FirmwareCampaignJob::State::Pending || device_under_way(report.state))
            continue;
        ++counts[firmware_outcome_code(report)];
    }
    return QStringLiteral("обновлено %1, не требуется %2, пропущено %3, ошибок %4, не начато %5")
        .arg(counts.value(QStringLiteral("updated")))
        .arg(counts.value(QStringLiteral("unchanged")))
        .arg(counts.value(QStringLiteral("skipped")))
        .arg(counts.value(QStringLiteral("failed")))
        .arg(counts.value(QStringLiteral("not_started")));
}

QStringList firmware_report_headers()
{
    // These 13 headings must keep the same order as the cells built in firmware_report_rows; a
    // column added or moved in one has to follow in the other.
    return {QStringLiteral("Порт"),         QStringLiteral("Скорость"),     QStringLiteral("Адрес"),
            QStringLiteral("Серийный номер"), QStringLiteral("Устройство"), QStringLiteral("Сигнатура"),
            QStringLiteral("Версия до"),    QStringLiteral("Файл"),         QStringLiteral("Версия после"),
            QStringLiteral("Итог"),         QStringLiteral("Причина"),     QStringLiteral("Код итога"),
            QStringLiteral("Код причины")};
}

QList<QStringList> firmware_report_rows(const QList<FirmwarePlanRow> &rows,
                                        const QList<FirmwareCampaignJob::Report> &reports)
{
    QList<QStringList> table;
    // Rows and reports are paired by index, and the shorter list sets the length of the table.
    for (qsizetype i = 0; i < rows.size() && i < reports.size(); ++i) {
        const DeviceRecord &device = rows[i].device;
        const FirmwareCampaignJob::Report &report = reports[i];
        table << QStringList{device.text(&DeviceRecord::port),       device.text(&DeviceRecord::baud_rate),
                             device.text(&DeviceRecord::modbus_id),  device.text(&DeviceRecord::serial_dec),
                             device.text(&DeviceRecord::model),      device.text(&DeviceRecord::signature),
                             report.version_before,                  QFileInfo(rows[i].file).fileName(),
                             report.version_after,                   firmware_report_text(report),
                             report.reason,                          firmware_outcome_code(report),
                             report.reason_code};
    }
    return table;
}
