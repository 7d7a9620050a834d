#pragma once

#include "core/jobs/device_job.h"

#include <QHash>
#include <QList>
#include <QPointer>

// A job made of sub-jobs, one after another or side by side. A sub-job is this job's child and works under
// this job's port lease when it holds one; a kill and a stop go down to the sub-jobs under way; the first
// sub-job that does not succeed passes its failure up (its command, its reason, the port's other program);
// the progress of the sub-jobs under way counts as this job's.
class CompositeJob : public DeviceJob
{
    Q_OBJECT

public:
    using DeviceJob::DeviceJob;

protected:
    // Takes the job in, not yet started: connect to it, then start it.
    void add_subjob(DeviceJob *job);
    // The sub-jobs not yet finished, oldest first.
    QList<DeviceJob *> subjobs() const;
    // The first sub-job under way of this kind; null when none is.
    template <typename Job>
    Job *subjob() const
    {
        for (DeviceJob *job : subjobs()) {
            if (auto *found = qobject_cast<Job *>(job))
                return found;
        }
        return nullptr;
    }
    void do_kill() override;
    void do_stop() override;

private:
    void on_subjob_result(DeviceJob *job, Outcome outcome);
    void on_subjob_progress(DeviceJob *job, int percent);
    void on_subjob_finished(DeviceJob *job);

    QList<QPointer<DeviceJob>> subjobs_;
    QHash<const DeviceJob *, int> progress_;
    bool failure_taken_ = false;
};
