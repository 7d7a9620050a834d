#pragma once

#include "core/devices/firmware_plan.h"
#include "core/jobs/device_firmware_job.h"
#include "core/jobs/composite_job.h"

#include <QList>

#include <optional>

class FirmwareLineJob;
class OperationManager;
class PortGate;

// A cabinet's firmware in one run: every chosen device, the devices of each serial port one after another
// (FirmwareLineJob) and the ports side by side. With the first device alone, the first chosen device is
// updated by itself and the rest start only once it was (a device skipped on the way hands the turn to the
// next). A failure ends its port's line, or the whole run while the first device is alone; a stop lets the
// devices under way finish. A line whose port another program holds leaves its devices not started with
// that reason; when that befalls every line, the run ends NotStarted. It holds the program's operation guard
// while it runs, so the single-device operations are refused meanwhile; its lines' tools work under it.
class FirmwareCampaignJob : public CompositeJob
{
    Q_OBJECT

public:
    using State = DeviceFirmwareJob::State;

    struct Report {
        State state = State::Pending;
        QString reason;
        // The reason's stable code for scripts; empty where there is none.
        QString reason_code;
        QString version_before;
        QString version_after;
        int progress = 0;
    };

    struct Settings {
        bool first_alone = true;
        DeviceFirmwareJob::Settings device;
        // Once this many devices have failed, across all lines, no more are started; absent: no limit.
        std::optional<int> max_failures = std::nullopt;
    };

    // Every device of the plan gets a report: those not chosen are skipped with their reason at the start.
    FirmwareCampaignJob(OperationManager &operations, PortGate &gate, const QList<FirmwarePlanRow> &rows,
                        Settings settings, QObject *parent = nullptr);

    QString description() const override;
    QString interruption_risk() const override;
    bool will_be_refused() const override;

    int row_count() const { return static_cast<int>(rows_.size()); }
    const FirmwarePlanRow &row(int index) const { return rows_[index]; }
    const QList<FirmwarePlanRow> &rows() const { return rows_; }
    const Report &report(int index) const { return reports_[index]; }
    const QList<Report> &reports() const { return reports_; }
    int count(State state) const;

signals:
    // The device's report changed (its state, its progress).
    void device_changed(int index);
    void details_answered(const DeviceRecord &device, const DeviceInfo &info);

protected:
    void do_start() override;
    void do_kill() override;
    // Lets each line's device under way finish and starts no more.
    void do_stop() override;

private:
    // The devices still to do on each port, ports in the order of their first device.
    QList<QList<int>> pending_lines() const;
    void start_first_alone();
    void start_lines();
    FirmwareLineJob *start_line(const QList<int> &indices, bool until_first_update);
    void on_line_ended(FirmwareLineJob *line, const QList<int> &indices);
    void end_run();
    void let_go_of_guard();
    void set_state(int index, State state, const QString &reason = QString(), const QString &code = QString());

    OperationManager &operations_;
    PortGate &gate_;
    QList<FirmwarePlanRow> rows_;
    QList<Report> reports_;
    Settings settings_;
    bool holds_guard_ = false;
    // The failures reached the settings' limit: the run was stopped for them.
    bool failures_limit_reached_ = false;
    bool first_alone_phase_ = false;
    // Whether a line had its port; a run whose every line another program held ends NotStarted.
    bool a_line_ran_ = false;
};

// How the run begins with a device of the plan: Pending when it is to be updated, else Skipped with the reason
// and its code (unavailable, left out on purpose, already at its file's version, not chosen).
FirmwareCampaignJob::Report planned_report(const FirmwarePlanRow &row);

// The word for a device's outcome in the report: "обновлено", "пропущено", "ошибка", "не начато"; the
// states under way as the dialog shows them.
QString firmware_state_text(FirmwareCampaignJob::State state);

// The outcome's stable code for scripts: "updated", "unchanged" (already at its file's version, or done in the
// run a retry goes on from), "skipped",
// "failed", "not_started".
QString firmware_outcome_code(const FirmwareCampaignJob::Report &report);

// The word for an outcome code, the same in the table, the summary and the report: "обновлено", "не требуется"
// (unchanged: nothing was to do), "пропущено", "ошибка", "не начато", "было бы обновлено".
QString firmware_outcome_text(const QString &code);
// The word for where a device stands: its outcome's word once it has ended, else the state under way.
QString firmware_report_text(const FirmwareCampaignJob::Report &report);
// The run's totals by outcome: "обновлено 2, не требуется 1, пропущено 0, ошибок 1, не начато 0".
QString firmware_totals_text(const QList<FirmwareCampaignJob::Report> &reports);

// The run's report, one row per device of the plan, as "Сохранить отчёт..." writes it: port, speed, address,
// serial number, model, signature, version before, file, version after, outcome and its reason, then the
// outcome's and the reason's codes.
QStringList firmware_report_headers();
QList<QStringList> firmware_report_rows(const QList<FirmwarePlanRow> &rows,
                                        const QList<FirmwareCampaignJob::Report> &reports);
