/*
 * Checks address plans, lists the rows to change and proposes consecutive targets, keeping no
 * state between calls. Checking and proposing share one rule: an unreachable row holds its current
 * address, and no reachable row may take it.
 */
#include "core/devices/address_plan.h"

#include <QHash>
#include <QSet>

namespace {
bool in_range(int address)
{
    return address >= PLAN_MIN_ADDRESS && address <= PLAN_MAX_ADDRESS;
}
} // namespace

QList<AddressPlanProblem> check_address_plan(const QList<AddressPlanRow> &rows)
{
    QHash<int, QList<int>> rows_at;
    for (int row = 0; row < rows.size(); ++row) {
        const int address = rows[row].final_address();
        if (address != 0)
            rows_at[address].append(row);
    }
    QList<AddressPlanProblem> problems;
    for (int row = 0; row < rows.size(); ++row) {
        if (!rows[row].reachable)
            continue;
        const int address = rows[row].target;
        if (!in_range(address)) {
            problems.append({row, AddressPlanProblem::Kind::OutOfRange, address, -1});
            continue;
        }
        // Rows are stored in ascending order, so the first other row is named: with targets 5, 5,
        // 5, row 0 names row 1, while rows 1 and 2 name row 0.
        for (int other : rows_at.value(address)) {
            if (other != row) {
                problems.append({row, AddressPlanProblem::Kind::Clash, address, other});
                break;
            }
        }
    }
    return problems;
}

QList<int> address_plan_steps(const QList<AddressPlanRow> &rows)
{
    QList<int> steps;
    for (int row = 0; row < rows.size(); ++row) {
        if (rows[row].changes())
            steps.append(row);
    }
    return steps;
}

QList<int> consecutive_targets(const QList<AddressPlanRow> &rows, int start)
{
    QSet<int> kept;
    for (const AddressPlanRow &row : rows) {
        if (!row.reachable && row.current != 0)
            kept.insert(row.current);
    }
    QList<int> targets;
    int next = start;
    // From start 10 with an unreachable row at 11, three reachable rows get 10, 12 and 13.
    for (const AddressPlanRow &row : rows) {
        if (!row.reachable) {
            targets.append(row.current);
            continue;
        }
        while (kept.contains(next))
            ++next;
        // Past 247 next no longer moves, so later reachable rows keep their targets too.
        if (in_range(next)) {
            targets.append(next++);
        } else {
            targets.append(row.target);
        }
    }
    return targets;
}
