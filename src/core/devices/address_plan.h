#pragma once

#include <QList>

#include <optional>

// One device of a line in an address plan. A device that cannot be reached (no serial number) keeps its
// address, and the plan must leave it free.
struct AddressPlanRow {
    bool reachable = true;
    // 0 when the table gives no number.
    int current = 0;
    int target = 0;

    // The address the device holds once the plan has run; 0 when unknown.
    int final_address() const { return reachable ? target : current; }
    bool changes() const { return reachable && target != current; }
};

// Why a row of the plan cannot be applied.
struct AddressPlanProblem {
    enum class Kind { OutOfRange, Clash };
    int row = -1;
    Kind kind = Kind::Clash;
    int address = 0;
    // For a clash: the first other row that ends at the same address.
    int other_row = -1;
};

inline constexpr int PLAN_MIN_ADDRESS = 1;
inline constexpr int PLAN_MAX_ADDRESS = 247;

// At most one problem per row that can be changed, in row order: an address outside 1..247, or an
// address another device of the line ends at (an unreachable device's too). A clash between two
// unreachable devices is not the plan's to solve.
QList<AddressPlanProblem> check_address_plan(const QList<AddressPlanRow> &rows);

// The rows the plan changes, in order: reachable ones whose target differs from their address.
QList<int> address_plan_steps(const QList<AddressPlanRow> &rows);

// Targets for consecutive addresses from start, in row order, skipping addresses that unreachable
// devices keep. Unreachable rows keep their address; a row whose address would fall outside 1..247
// keeps its target.
QList<int> consecutive_targets(const QList<AddressPlanRow> &rows, int start);
