#include "core/session/running_operations.h"

#include "core/log/log.h"

#include <utility>

void RunningOperations::start(DeviceJob *job, Holds holds)
{
    // Held from the start, before any result; a request that will only be refused leaves the window as it was.
    if (!job->will_be_refused()) {
        operations_.append({job, holds});
        update_holds();
    }
    connect(job, &DeviceJob::result, this, [this, job] { on_result(job); });
    // The panel's hold goes once whatever the result set off (a box on the screen) is over.
    connect(job, &DeviceJob::finished, this, [this, job] {
        operations_.removeIf([job](const Entry &entry) { return entry.job == job; });
        update_holds();
    });
    job->start();
}

void RunningOperations::on_result(DeviceJob *job)
{
    for (Entry &entry : operations_) {
        if (entry.job == job)
            entry.ended = true;
    }
    update_holds();
}

void RunningOperations::update_holds()
{
    operations_.removeIf([](const Entry &entry) { return !entry.job; });
    Holds now;
    for (const Entry &entry : std::as_const(operations_)) {
        now.search = now.search || (entry.holds.search && !entry.ended) || entry.holds.panel;
        now.panel = now.panel || entry.holds.panel;
    }
    const Holds before = std::exchange(held_, now);
    if (before.search != now.search)
        emit search_held(now.search);
    if (before.panel != now.panel)
        emit panel_held(now.panel);
    const bool under_way = is_under_way();
    if (std::exchange(under_way_, under_way) && !under_way)
        emit all_ended();
}

const RunningOperations::Entry *RunningOperations::latest() const
{
    // An ended operation still counts while it holds the panel (its box is on the screen).
    for (auto it = operations_.crbegin(); it != operations_.crend(); ++it) {
        if (it->job && (!it->ended || it->holds.panel))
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
        if (entry.job)
            entry.job->kill();
    }
}

void RunningOperations::wind_down()
{
    // A job killed here may leave the list at once.
    const QList<Entry> operations = operations_;
    for (const Entry &entry : operations) {
        DeviceJob *job = entry.job;
        if (!job || entry.ended)
            continue;
        if (job->is_waiting_for_port()) {
            log_message(QStringLiteral("🛑 Операция не начата: программа завершается: ") + job->description());
            job->kill();
        } else {
            job->stop();
        }
    }
}

bool RunningOperations::is_under_way() const
{
    for (const Entry &entry : operations_) {
        if (entry.job && !entry.ended)
            return true;
    }
    return false;
}
