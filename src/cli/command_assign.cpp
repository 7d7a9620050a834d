/*
 * Gives the devices of one line new addresses, either consecutive ones or those of a plan file.
 * run() checks the plan, the scanner and the port, searches the line and builds rows_, one row for
 * each entry of devices_ at the same index. assign() refuses a bad plan as a whole, turns the rows
 * into steps for one job and tells its progress. Whether the job ends or is cut, report() joins
 * the rows, the serial numbers not found and the job's steps into the printed table, and its
 * counts decide how a finished job ends the run.
 */
#include "cli/command.h"
#include "cli/command_table.h"

#include "cli/address_plan_file.h"
#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/devices/address_plan.h"
#include "core/devices/device_name.h"
#include "core/jobs/address_plan_job.h"
#include "core/jobs/address_plan_report.h"
#include "core/rules/device_rules.h"

#include <QPointer>

namespace {
// The plan's rows: a device each, its address before and after and how its change went.
ResultTable assignment_table(const QList<AddressPlanReportRow> &rows)
{
    ResultTable table;
    table.columns = {{QStringLiteral("Серийный номер"), QStringLiteral("serial")},
                     {QStringLiteral("Устройство"), QStringLiteral("model")},
                     {QStringLiteral("Адрес был"), QStringLiteral("address_before"), ResultTable::Kind::Number},
                     {QStringLiteral("Адрес стал"), QStringLiteral("address_after"), ResultTable::Kind::Number},
                     {QStringLiteral("Результат"), QStringLiteral("result")},
                     {QStringLiteral("Причина"), QStringLiteral("reason")},
                     {QStringLiteral("Код итога"), QStringLiteral("outcome")},
                     {QStringLiteral("Код причины"), QStringLiteral("reason_code")}};
    // The cells follow the columns above by position. Addresses and reasons that are empty texts
    // become absent, so JSON shows null for them.
    for (const AddressPlanReportRow &row : rows)
        table.rows << QList<std::optional<QString>>{row.serial,
                                                    row.model,
                                                    absent_if_empty(row.address_before),
                                                    absent_if_empty(row.address_after),
                                                    row.result,
                                                    absent_if_empty(row.reason),
                                                    row.outcome,
                                                    absent_if_empty(row.reason_code)};
    return table;
}

// Addresses for the devices of a line, as the dialog "Назначение адресов" gives them: one after another from
// --start, or by a plan file.
class AssignCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString port = request_.ports.first();
        // Read before the port is touched: an unreadable plan ends the run as a usage error
        // without a search.
        if (!request_.plan.isEmpty()) {
            plan_ = read_address_plan_file(request_.plan);
            if (!plan_.error.isEmpty()) {
                fail(EXIT_USAGE, plan_.error);
                return;
            }
        }
        // The second check is skipped when the first fails, so the run ends with one error.
        if (!tools_present({TOOL_SCANNER}) || !port_usable(port))
            return;
        search(port, [this, port] {
            if (!line_searched_whole(port))
                return;
            devices_ = session_.devices().devices_on_line(port, request_.speed->text);
            if (devices_.isEmpty()) {
                fail(EXIT_FAILED, QStringLiteral("устройства не найдены"));
                return;
            }
            // A row is added for every device, even one that cannot be changed, because the steps
            // and the report find the device by its row's index.
            for (const DeviceRecord &device : std::as_const(devices_)) {
                AddressPlanRow row;
                // A device without a serial number cannot be told apart for a change, so it is
                // marked as not reachable but still takes part in the plan's checks.
                row.reachable = device.serial_dec.has_value();
                row.current = device.text(&DeviceRecord::modbus_id).toInt();
                // The target starts as the present address, so a device the plan file does not
                // name keeps its address. An address that is not a number reads as 0.
                row.target = row.current;
                rows_ << row;
            }
            if (request_.start) {
                // Asked before the targets are computed, so that a start that does not suit the
                // line changes no row.
                if (const std::optional<Refusal> refusal = consecutive_addresses_refusal(rows_, *request_.start)) {
                    refuse(*refusal);
                    return;
                }
                // There must be one target for each row, in row order, as they are copied over by
                // index.
                const QList<int> targets = consecutive_targets(rows_, *request_.start);
                for (int i = 0; i < rows_.size(); ++i)
                    rows_[i].target = targets[i];
            } else {
                plan_rows();
            }
            assign();
        });
    }

    // The plan file's addresses for the devices of the line; its serial numbers the line lacks are kept apart.
    void plan_rows()
    {
        // With 5001 → 10 and 5009 → 11 in the plan and only 5001 on the line, the row of 5001 gets
        // target 10 and 5009 goes to missing_, to be told in the report.
        for (const auto &[serial, address] : std::as_const(plan_.entries)) {
            int found = -1;
            for (int i = 0; i < devices_.size(); ++i) {
                // Serial numbers are compared as decimal text; a device without one matches no
                // entry.
                if (devices_[i].serial_dec == serial)
                    found = i;
            }
            if (found < 0)
                missing_.append({serial, address});
            else
                rows_[found].target = address;
        }
    }

    void assign()
    {
        // The whole plan is checked before the first write, so a refused plan leaves every device
        // as it was.
        if (const std::optional<Refusal> refusal = address_plan_refusal(rows_, devices_)) {
            refuse(*refusal);
            return;
        }
        QList<AddressPlanJob::Step> steps;
        // address_plan_steps() gives row indexes, and their order is the order of the changes, so
        // it must be kept. Each step carries the device as the search found it, with its old
        // address.
        for (int row : address_plan_steps(rows_))
            steps.append({devices_[row], rows_[row].target});
        if (steps.isEmpty()) {
            // Nothing was changed: a device the plan could not reach leaves the run undone.
            if (report(nullptr).not_done > 0)
                fail(EXIT_FAILED, QStringLiteral("адреса не назначены: часть устройств плана не найдена на линии или без серийного номера"));
            else
                end(EXIT_DONE);
            return;
        }
        AddressPlanJob *job = session_.assign_addresses(steps);
        // The two callbacks below are kept by the base class and use this guarded pointer, null
        // once the job is deleted. The signal handlers can hold the plain pointer, as they run
        // only when the job emits.
        const QPointer<AddressPlanJob> plan(job);
        watch_writing(
            job,
            [this, plan](bool timed_out) {
                // At --timeout the base class prints its own line, so this one is for a request to
                // stop.
                if (!timed_out)
                    progress_.line(QStringLiteral("Назначение адресов остановится после текущего устройства. Ctrl+C ещё раз прерывает его."));
                if (plan)
                    plan->stop();
            },
            [this, plan] {
                // Prints the rows before the run ends with the words returned here; if the job is
                // gone, the report is made as before any step.
                report(plan);
                return QStringLiteral("назначение адресов прервано во время смены адреса");
            });
        const auto tell_step = [this, job](int index) {
            const AddressPlanJob::Step &step = job->step(index);
            // The index counts from 0 and is shown from 1: the first of three steps reads [1/3].
            progress_.line(QStringLiteral("[%1/%2] %3: адрес → %4...")
                               .arg(index + 1)
                               .arg(job->step_count())
                               .arg(device_name(step.device, NameBy::AddressAndSerial))
                               .arg(step.new_address));
        };
        connect(job, &AddressPlanJob::step_started, this, tell_step);
        connect(job, &AddressPlanJob::step_finished, this, [this](int, bool changed, const QString &message) {
            progress_.line(changed ? QStringLiteral("  изменён") : QStringLiteral("  ошибка: ") + message);
        });
        connect(job, &DeviceJob::result, this, [this, job] {
            const AddressPlanReport done = report(job);
            // The report's counts decide, not the job's outcome. Two changed and one not done ends
            // as partial; none changed and three not done ends with the job's own failure.
            if (done.not_done == 0)
                end(EXIT_DONE);
            else if (done.changed > 0)
                end_partial(QStringLiteral("адреса назначены не всем устройствам (изменено: %1, не выполнено: %2)")
                                       .arg(done.changed)
                                       .arg(done.not_done));
            else
                fail_job(*job);
        });
    }

    // Prints the plan's report (by the job's steps; without a job, as before any) and gives it.
    AddressPlanReport report(const AddressPlanJob *job)
    {
        // Uses the devices and rows from before the job, so the address before a change stays
        // known; the job adds how each step went.
        const AddressPlanReport report = address_plan_report(devices_, rows_, missing_, job);
        print(assignment_table(report.rows));
        return report;
    }

    // Replaces the device columns of the base class, so a run that ends before printing still
    // reports under this command's columns.
    ResultTable result_columns() const override
    {
        return assignment_table({});
    }

    // Stays empty when the addresses come from --start.
    AddressPlanFile plan_;
    // The devices as the search listed them; rows_ runs parallel to this list, so neither may be
    // sorted or filtered alone.
    QList<DeviceRecord> devices_;
    QList<AddressPlanRow> rows_;
    // The plan's serial numbers the line lacks, with their addresses.
    QList<QPair<QString, int>> missing_;
};
} // namespace

// The class is local to this file, so the rest of the program gets it through this function, as a
// plain Command.
std::unique_ptr<Command> make_assign_command(const CliRequest &request)
{
    return std::make_unique<AssignCommand>(request);
}
