/*
 * Runs a list of address changes strictly in turn, each as a sub-job of its own. start_step()
 * starts one, on_step_result() records how it ended, and continue_after() either starts the next
 * or closes the plan with totals. The steps, their states and their failure texts share one index,
 * and current_ holds the index of the step last started.
 */
#include "core/jobs/address_plan_job.h"

#include "core/jobs/tool_operations.h"
#include "core/log/log.h"
#include "core/devices/device_name.h"

#include <utility>

// States and failure texts get one entry per step here, so an index valid for steps_ is valid for
// all three lists.
AddressPlanJob::AddressPlanJob(OperationManager &operations, PortGate &gate, const QList<Step> &steps,
                               QObject *parent)
    : CompositeJob(parent)
    , operations_(operations)
    , gate_(gate)
    , steps_(steps)
    , states_(steps.size(), StepState::Pending)
    , failures_(steps.size())
{
}

QString AddressPlanJob::description() const
{
    // An empty plan has no current step to read a device from.
    if (steps_.isEmpty())
        return QStringLiteral("смена адреса");
    const DeviceRecord &device = steps_[current_].device;
    return QStringLiteral("смена адреса (устройство %1)").arg(device_name(device, NameBy::Serial));
}

QString AddressPlanJob::interruption_risk() const
{
    return address_change_risk();
}

// Replaces the base's do_stop(), which would pass the stop down to the change under way. Here
// nothing is passed on: continue_after() checks is_stopping() once the current change has its
// result.
void AddressPlanJob::do_stop()
{
    log_message(QStringLiteral("🛑 Назначение адресов будет остановлено после текущего устройства"));
}

int AddressPlanJob::count(StepState state) const
{
    return static_cast<int>(states_.count(state));
}

void AddressPlanJob::do_start()
{
    if (steps_.isEmpty()) {
        finish(Outcome::Unchanged);
        return;
    }
    const DeviceRecord &first = steps_.first().device;
    log_message(QStringLiteral("🔄 Назначение адресов на порту %1 (скорость %2), устройств в плане: %3")
                    .arg(first.text(&DeviceRecord::port), first.text(&DeviceRecord::baud_rate))
                    .arg(steps_.size()));
    start_step(0);
}

void AddressPlanJob::start_step(int index)
{
    // Set before the change starts, because on_step_result() takes the step's index from here.
    current_ = index;
    const Step &step = steps_[index];
    auto *change = new ToolOperationJob(operations_, gate_, step.device, address_change(step.device, step.new_address));
    add_subjob(change);
    connect(change, &DeviceJob::result, this, &AddressPlanJob::on_step_result);
    // Must come before start(): were a result to arrive within that call, setting the state
    // afterwards would overwrite Changed or Failed with Running.
    states_[index] = StepState::Running;
    change->start();
    emit step_started(index);
}

void AddressPlanJob::on_step_result(DeviceJob::Outcome outcome, const QString &message)
{
    const int index = current_;
    const bool changed = outcome == Outcome::Succeeded;
    states_[index] = changed ? StepState::Changed : StepState::Failed;
    // NotStarted and Busy are kept as the plan's own outcome; any other unsuccessful end, a
    // stopped or unchanged one included, becomes Failed.
    if (!changed)
        failed_outcome_ = outcome == Outcome::NotStarted || outcome == Outcome::Busy ? outcome : Outcome::Failed;
    // Another program's hold on the line is no tool that failed to start; the step has logged it.
    const bool port_refused = outcome == Outcome::NotStarted && port_holder().has_value();
    if (port_refused)
        failures_[index] = message;
    else if (outcome == Outcome::NotStarted)
        failures_[index] = QStringLiteral("Не удалось запустить процесс смены адреса: ") + message;
    else if (outcome == Outcome::Busy)
        failures_[index] = QStringLiteral("Предыдущая операция еще выполняется");
    else if (!changed)
        failures_[index] = message;
    // A failed change has logged its own failure.
    if (!changed && outcome != Outcome::Failed && !port_refused)
        log_message(QStringLiteral("❌ ") + failures_[index]);
    emit step_finished(index, changed, failures_[index]);
    // Whoever heard the step may have ended the plan meanwhile.
    if (is_running())
        continue_after(index);
}

void AddressPlanJob::continue_after(int index)
{
    // With five steps of which the third fails, two are changed and two still pending, so the
    // totals read "изменено 2 из 5, не начато 2".
    const bool failed = states_[index] == StepState::Failed;
    if (!failed && !is_stopping() && index + 1 < steps_.size()) {
        start_step(index + 1);
        return;
    }
    const QString totals = QStringLiteral("изменено %1 из %2, не начато %3")
                               .arg(count(StepState::Changed))
                               .arg(steps_.size())
                               .arg(count(StepState::Pending));
    // Failure is tested before pending steps, since a failed plan usually has both and would
    // otherwise be reported as merely stopped. A stop asked for during the last step leaves
    // nothing pending, so the plan then ends as completed.
    if (count(StepState::Failed) > 0) {
        log_message(QStringLiteral("❌ Назначение адресов прервано ошибкой: ") + totals);
        finish(failed_outcome_, failures_[current_]);
    } else if (count(StepState::Pending) > 0) {
        log_message(QStringLiteral("🛑 Назначение адресов остановлено: ") + totals);
        finish(Outcome::Succeeded);
    } else {
        log_message(QStringLiteral("✅ Назначение адресов завершено: ") + totals);
        finish(Outcome::Succeeded);
    }
}
