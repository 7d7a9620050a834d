/*
 * Turns a plan and the state of its job into report rows and two totals. Devices and plan rows are
 * walked together by index, and each device that was to change is looked up among the job's steps;
 * the serial numbers not on the line follow as rows of their own. The job is only read, so a
 * report can be made without one or after a run that was cut short.
 */
#include "core/jobs/address_plan_report.h"

#include "core/jobs/address_plan_job.h"

AddressPlanReport address_plan_report(const QList<DeviceRecord> &devices, const QList<AddressPlanRow> &rows,
                                      const QList<QPair<QString, int>> &missing, const AddressPlanJob *job)
{
    // A position in this list is a step number of the job, and the value there is a device's
    // index. If it holds 1 and 3, device 3 is step 1, while device 0 gives -1 and stays unchanged.
    // The job must therefore have been built from these same rows in this order.
    const QList<int> changing = address_plan_steps(rows);
    AddressPlanReport report;
    // The missing devices are counted here at once; the last loop only adds their rows.
    report.not_done = static_cast<int>(missing.size());
    // Set when the loop passes a failed or interrupted change, and decides which reason the not
    // started rows after it get. With three devices as steps 0 to 2 and a failure in step 1, the
    // rows read changed, failed and not started after a failure, with changed at 1 and not_done at
    // 2.
    bool failed_before = false;
    for (int i = 0; i < devices.size(); ++i) {
        // Starts as an unchanged device whose address after equals the one before; the branches
        // below overwrite only what differs. The values go in by position, so their order must
        // follow the struct's fields.
        AddressPlanReportRow row{devices[i].serial_dec, devices[i].model, QString::number(rows[i].current),
                                 QString::number(rows[i].current), QStringLiteral("без изменений"), QString(),
                                 QStringLiteral("unchanged"), QString()};
        const int step = static_cast<int>(changing.indexOf(i));
        if (!rows[i].reachable) {
            // Reached by its serial number only: it keeps its address, and the line is not done.
            row.result = QStringLiteral("пропущено");
            row.outcome = QStringLiteral("skipped");
            row.reason = QStringLiteral("нет серийного номера");
            row.reason_code = QStringLiteral("no_serial");
            ++report.not_done;
        } else if (step >= 0) {
            // Without a job each planned change counts as pending and is reported as stopped.
            // Failed can then only come from a real job, which is why job->failure() below needs
            // no null check.
            const AddressPlanJob::StepState state = job ? job->state(step) : AddressPlanJob::StepState::Pending;
            if (state == AddressPlanJob::StepState::Changed) {
                row.result = QStringLiteral("изменён");
                row.outcome = QStringLiteral("changed");
                row.address_after = QString::number(rows[i].target);
                ++report.changed;
            } else if (state == AddressPlanJob::StepState::Running) {
                // The run ended while this change ran: its address is not known.
                row.result = QStringLiteral("ошибка");
                row.outcome = QStringLiteral("failed");
                row.reason = QStringLiteral("смена адреса прервана: устройство может отвечать и по прежнему, и по новому адресу");
                row.reason_code = QStringLiteral("change_cut");
                failed_before = true;
                ++report.not_done;
            } else if (state == AddressPlanJob::StepState::Failed) {
                row.result = QStringLiteral("ошибка");
                row.outcome = QStringLiteral("failed");
                row.reason = job->failure(step);
                row.reason_code = QStringLiteral("change_failed");
                failed_before = true;
                ++report.not_done;
            } else {
                row.result = QStringLiteral("не начато");
                row.outcome = QStringLiteral("not_started");
                row.reason = failed_before ? QStringLiteral("остановлено после ошибки") : QStringLiteral("назначение остановлено");
                row.reason_code = failed_before ? QStringLiteral("after_failure") : QStringLiteral("stopped");
                ++report.not_done;
            }
        }
        report.rows << row;
    }
    // The line has no such device, so its model and both addresses stay unknown; the planned
    // address appears only in the reason text.
    for (const auto &[serial, address] : missing) {
        report.rows << AddressPlanReportRow{serial,
                                            std::nullopt,
                                            QString(),
                                            QString(),
                                            QStringLiteral("не найдено"),
                                            QStringLiteral("устройства с этим серийным номером нет на линии (план: адрес %1)").arg(address),
                                            QStringLiteral("skipped"),
                                            QStringLiteral("not_on_line")};
    }
    return report;
}
