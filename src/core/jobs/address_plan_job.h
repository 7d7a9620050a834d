#pragma once

#include "core/records/device_record.h"
#include "core/jobs/composite_job.h"

#include <QList>

class ToolOperationJob;
class OperationManager;
class PortGate;

// New addresses for several devices of a line, one address change after another, each exactly the
// single change (its banner, its tool, its log). The first failure ends the plan; so does a stop, once
// the change under way has finished. A step whose tool could not be started, or that met another operation
// under way, ends the plan with that outcome.
class AddressPlanJob : public CompositeJob
{
    Q_OBJECT

public:
    struct Step {
        DeviceRecord device;
        int new_address = 0;
    };
    enum class StepState { Pending, Running, Changed, Failed };

    AddressPlanJob(OperationManager &operations, PortGate &gate, const QList<Step> &steps, QObject *parent = nullptr);

    // Names the device of the change under way (or next).
    QString description() const override;
    QString port() const override { return steps_.isEmpty() ? QString() : steps_.first().device.text(&DeviceRecord::port); }
    QString interruption_risk() const override;

    int step_count() const { return steps_.size(); }
    const Step &step(int index) const { return steps_[index]; }
    StepState state(int index) const { return states_[index]; }
    // Why the step failed; empty unless it did.
    QString failure(int index) const { return failures_[index]; }
    int count(StepState state) const;

signals:
    // The step's tool has been started (or waits for its port).
    void step_started(int index);
    void step_finished(int index, bool changed, const QString &message);

protected:
    void do_start() override;
    // Lets the change under way finish and starts no more.
    void do_stop() override;

private:
    void start_step(int index);
    void on_step_result(DeviceJob::Outcome outcome, const QString &message);
    // Past the step just ended: the next one, or the plan's result.
    void continue_after(int index);

    OperationManager &operations_;
    PortGate &gate_;
    QList<Step> steps_;
    QList<StepState> states_;
    QStringList failures_;
    int current_ = 0;
    // How the failed step ended.
    Outcome failed_outcome_ = Outcome::Failed;
};
