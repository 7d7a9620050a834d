#include "core/session/details_refresh.h"

#include "core/jobs/device_details_job.h"

#include <QTimer>

#include <utility>

DetailsRefresh::DetailsRefresh(PortGate &gate, QObject *parent)
    : QObject(parent)
    , gate_(gate)
{
}

void DetailsRefresh::schedule(int index, const DeviceRecord &device, Limits limits, std::function<bool()> due)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, timer, index, device, limits, due = std::move(due)] {
        timer->deleteLater();
        if (due && !due())
            return;
        auto *job = new DeviceDetailsJob(gate_, device, limits.timeout, this);
        jobs_.append(job);
        connect(job, &DeviceJob::result, this, [this, job, index] {
            jobs_.removeAll(job);
            emit answered(index, job->device(), job->info());
            job->deleteLater();
        });
        job->start();
    });
    timer->start(limits.spacing * index);
}

void DetailsRefresh::end_all()
{
    for (QTimer *timer : findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
        timer->stop();
        timer->deleteLater();
    }
    for (const QPointer<DeviceDetailsJob> &job : std::exchange(jobs_, {})) {
        if (job) {
            job->kill();
            job->deleteLater();
        }
    }
}
