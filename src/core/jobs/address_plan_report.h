#pragma once

#include "core/devices/address_plan.h"
#include "core/records/device_record.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class AddressPlanJob;

// One row of an address plan's report: a device of the line, or a serial number of the plan that the line
// lacks. Texts a row does not know are empty.
struct AddressPlanReportRow {
    std::optional<QString> serial;
    std::optional<QString> model;
    QString address_before;
    QString address_after;
    // The outcome in words ("изменён", "ошибка", ...), its reason, and both as stable codes.
    QString result;
    QString reason;
    QString outcome;
    QString reason_code;
};

struct AddressPlanReport {
    QList<AddressPlanReportRow> rows;
    int changed = 0;
    // Devices the plan meant to reach and did not: skipped, failed, not started, or not on the line.
    int not_done = 0;
};

// What the plan did to each device of the line (`devices`, `rows` alike in order), by the steps of its job
// (address_plan_steps(rows)); without a job, as before any step. `missing` holds the plan's serial numbers
// the line lacks, with their addresses.
AddressPlanReport address_plan_report(const QList<DeviceRecord> &devices, const QList<AddressPlanRow> &rows,
                                      const QList<QPair<QString, int>> &missing, const AddressPlanJob *job);
