/*
 * Keeps each details query first as a single-shot timer in pending_, then, once its delay has
 * passed and due() agrees, as a job in jobs_. A query leaves its list before its end is told, so
 * idle() comes only with both lists empty. call_off() and end_all() cut queries short in either
 * stage.
 */
#include "core/session/details_refresh.h"

#include "core/jobs/device_details_job.h"

#include <QTimer>

#include <utility>

DetailsRefresh::DetailsRefresh(PortGate &gate, QObject *parent)
    : QObject(parent)
    , gate_(gate)
{
}

void DetailsRefresh::schedule(const QPersistentModelIndex &row, const DeviceRecord &device,
                              std::chrono::milliseconds delay, std::chrono::milliseconds timeout,
                              std::function<bool()> due)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    pending_.append({timer, device.text(&DeviceRecord::port)});
    connect(timer, &QTimer::timeout, this, [this, timer, row, device, timeout, due = std::move(due)] {
        // Removed before due() and is_idle() run: still listed, this query would keep is_idle()
        // false and idle() would not come.
        pending_.removeIf([timer](const Pending &pending) { return pending.timer == timer; });
        timer->deleteLater();
        if (due && !due()) {
            if (is_idle())
                emit idle();
            return;
        }
        auto *job = new DeviceDetailsJob(gate_, device, timeout, this);
        jobs_.append(job);
        connect(job, &DeviceJob::result, this, [this, job, row] {
            jobs_.removeAll(job);
            emit answered(row, job->device(), job->info());
            if (is_idle())
                emit idle();
        });
        job->start();
    });
    timer->start(delay);
}

void DetailsRefresh::call_off(const QString &port)
{
    for (const Pending &pending : std::as_const(pending_)) {
        if (pending.timer && same_port(pending.port, port)) {
            pending.timer->stop();
            pending.timer->deleteLater();
        }
    }
    // Entries whose timer is already gone are dropped too, whatever their port.
    pending_.removeIf([&port](const Pending &pending) { return !pending.timer || same_port(pending.port, port); });
    // The loop walks a list taken out of jobs_, so appending the kept jobs cannot disturb it.
    for (const QPointer<DeviceDetailsJob> &job : std::exchange(jobs_, {})) {
        if (!job)
            continue;
        // With one job's tool running on the port and two waiting, the two are killed and the
        // first goes back into jobs_.
        if (same_port(job->port(), port) && !job->is_tool_running())
            job->kill();
        else
            jobs_.append(job);
    }
}

void DetailsRefresh::end_all()
{
    for (const Pending &pending : std::exchange(pending_, {})) {
        if (pending.timer) {
            pending.timer->stop();
            pending.timer->deleteLater();
        }
    }
    for (const QPointer<DeviceDetailsJob> &job : std::exchange(jobs_, {})) {
        if (job)
            job->kill();
    }
}
