/*
 * Keeps the list of sub-jobs under way and ties their signals to this job. add_subjob() takes
 * ownership and connects them; results lead to the first failure being passed up, progress to an
 * average, and the finished signal takes the sub-job off the list.
 */
#include "core/jobs/composite_job.h"

void CompositeJob::add_subjob(DeviceJob *job)
{
    job->setParent(this);
    // Given before the caller starts the sub-job, so that it works under the lease already held.
    if (lease())
        job->set_lease(lease());
    subjobs_ << job;
    // Connected before the caller's own: the failure is this job's by the time the caller hears the result.
    connect(job, &DeviceJob::result, this, [this, job](Outcome outcome) { on_subjob_result(job, outcome); });
    connect(job, &DeviceJob::progress, this, [this, job](int percent) { on_subjob_progress(job, percent); });
    connect(job, &DeviceJob::finished, this, &CompositeJob::on_subjob_finished);
}

QList<DeviceJob *> CompositeJob::subjobs() const
{
    QList<DeviceJob *> jobs;
    for (const QPointer<DeviceJob> &job : subjobs_) {
        if (job)
            jobs << job.data();
    }
    return jobs;
}

void CompositeJob::on_subjob_result(DeviceJob *job, Outcome outcome)
{
    // Unchanged and Stopped are no failures; once one failure is taken, later ones are ignored.
    if (failure_taken_ || outcome == Outcome::Succeeded || outcome == Outcome::Unchanged || outcome == Outcome::Stopped)
        return;
    failure_taken_ = true;
    take_start_failure(*job);
}

void CompositeJob::on_subjob_progress(DeviceJob *job, int percent)
{
    progress_.insert(job, percent);
    int sum = 0;
    for (int value : std::as_const(progress_))
        sum += value;
    // Two sub-jobs at 40 and 80 report 60. The insert above keeps the divisor at least 1.
    emit progress(sum / static_cast<int>(progress_.size()));
}

void CompositeJob::on_subjob_finished(DeviceJob *job)
{
    subjobs_.removeAll(job);
    subjobs_.removeAll(nullptr);
    progress_.remove(job);
}

void CompositeJob::do_kill()
{
    // A sub-job killed here leaves the list at once.
    for (DeviceJob *job : subjobs())
        job->kill();
}

void CompositeJob::do_stop()
{
    for (DeviceJob *job : subjobs())
        job->stop();
}
