#include "core/session/running_operations.h"

#include <utility>

bool RunningOperations::start(DeviceJob *job, Holds holds)
{
    // Held only once started: a refused request leaves the window as it was. No result comes before start()
    // has returned, so nothing is released before it is held.
    if (!job->start())
        return false;
    operations_.append({job, holds});
    if (holds.search)
        emit search_held(true);
    if (holds.panel)
        emit panel_held(true);
    return true;
}

void RunningOperations::release(DeviceJob *job)
{
    Holds released;
    for (qsizetype i = operations_.size() - 1; i >= 0; --i) {
        // An entry whose job is gone holds nothing either.
        if (operations_[i].job == job || !operations_[i].job) {
            const Holds holds = operations_.takeAt(i).holds;
            released.search = released.search || holds.search;
            released.panel = released.panel || holds.panel;
        }
    }
    bool search = false;
    bool panel = false;
    for (const Entry &entry : operations_) {
        search = search || entry.holds.search;
        panel = panel || entry.holds.panel;
    }
    if (released.search && !search)
        emit search_held(false);
    if (released.panel && !panel)
        emit panel_held(false);
    if (job)
        job->deleteLater();
}

const RunningOperations::Entry *RunningOperations::latest() const
{
    for (auto it = operations_.crbegin(); it != operations_.crend(); ++it) {
        if (it->job)
            return &*it;
    }
    return nullptr;
}

std::optional<QString> RunningOperations::active_description() const
{
    if (const Entry *entry = latest())
        return entry->job->description();
    return std::nullopt;
}

QString RunningOperations::active_risk() const
{
    const Entry *entry = latest();
    return entry ? entry->job->interruption_risk() : QString();
}

void RunningOperations::kill_all()
{
    for (const Entry &entry : std::exchange(operations_, {})) {
        if (!entry.job)
            continue;
        entry.job->kill();
        entry.job->deleteLater();
    }
}

bool RunningOperations::holds_panel(const DeviceJob *job) const
{
    for (const Entry &entry : operations_) {
        if (entry.job == job)
            return entry.holds.panel;
    }
    return false;
}
