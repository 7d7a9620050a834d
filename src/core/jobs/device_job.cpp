/*
 * Takes one job from start() through queued begin() and the subclass's do_start() to its end,
 * either finish() with a result or kill() without one. Both endings require running_ and clear it,
 * so the first one wins and later calls do nothing. take_port() waits for a turn at the PortGate,
 * then takes the PortLock that other programs respect. The two are kept together as a PortLease,
 * which release_port() drops before the ending's signals go out.
 */
#include "core/jobs/device_job.h"

#include "core/log/log.h"
#include "core/platform/port_name.h"
#include "core/process/port_lock.h"

#include <QMetaObject>

#include <utility>

DeviceJob::DeviceJob(QObject *parent)
    : QObject(parent)
{
}

DeviceJob::~DeviceJob() = default;

void DeviceJob::start()
{
    if (running_)
        return;
    running_ = true;
    begun_ = false;
    stopping_ = false;
    error_ = Error::None;
    error_text_.clear();
    start_error_.clear();
    port_holder_.reset();
    // command_ and lease_ are not reset above, so a lease handed over with set_lease() before
    // start() is still there when do_start() asks for the port.
    QMetaObject::invokeMethod(this, &DeviceJob::begin, Qt::QueuedConnection);
}

void DeviceJob::begin()
{
    // Killed before its turn came.
    if (!running_)
        return;
    begun_ = true;
    do_start();
}

void DeviceJob::kill()
{
    if (!running_)
        return;
    // Cleared before do_kill(), so a finish() that ending the work might trigger is ignored and no
    // result follows.
    running_ = false;
    do_kill();
    release_port();
    emit finished(this);
    go();
}

void DeviceJob::stop()
{
    if (!running_ || stopping_)
        return;
    stopping_ = true;
    do_stop();
}

void DeviceJob::finish(Outcome outcome, const QString &message)
{
    if (!running_)
        return;
    deliver(outcome, message);
}

void DeviceJob::deliver(Outcome outcome, const QString &message)
{
    running_ = false;
    release_port();
    // The error is stored before the signals, because slots of result() and finished() may read
    // it.
    error_ = error_of(outcome);
    error_text_ = error_ == Error::PortHeld || error_ == Error::ToolNotStarted ? start_error_ : message;
    if (error_text_.isEmpty())
        error_text_ = message;
    emit result(outcome, message);
    emit finished(this);
    go();
}

DeviceJob::Error DeviceJob::error_of(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Succeeded:
    case Outcome::Unchanged:
    case Outcome::Stopped:
        return Error::None;
    case Outcome::Failed:
        return Error::Failed;
    case Outcome::Busy:
        return Error::Busy;
    case Outcome::NotStarted:
        // The optional is tested, not its number: a holder of 0 still gives PortHeld.
        return port_holder_ ? Error::PortHeld : Error::ToolNotStarted;
    }
    return Error::Failed;
}

void DeviceJob::go()
{
    // Deletion waits for the event loop, since slots and callers further up the stack may still be
    // using the job.
    if (auto_delete_)
        deleteLater();
}

DeviceJob::PortTurn DeviceJob::take_port(PortGate &gate, const QString &port, PortGate::Use use,
                                         std::function<void()> granted)
{
    // A lease on a different port does not count; the job then queues for the requested one.
    if (lease_ && same_port(lease_->port(), port))
        return PortTurn::Granted;
    const PortGate::Ticket ticket = gate.new_ticket();
    waited_for_.reset();
    if (gate.take(port, ticket, use, [this, &gate, ticket, port, granted = std::move(granted)] {
            // The wait is over, so release_port() must no longer treat the ticket as a waiting
            // one. If the lock is then refused, lock_port() has already ended the job and
            // `granted` is not called.
            waiting_at_ = nullptr;
            waited_for_.reset();
            if (lock_port(gate, ticket, port))
                granted();
        }))
        return lock_port(gate, ticket, port) ? PortTurn::Granted : PortTurn::Refused;
    waiting_at_ = &gate;
    ticket_ = ticket;
    // Must hold a value during the wait even if the gate names no holder, since
    // is_waiting_for_port() tests for it.
    waited_for_ = gate.holder(port).value_or(PortGate::Use::Query);
    return PortTurn::Waiting;
}

bool DeviceJob::lock_port(PortGate &gate, PortGate::Ticket ticket, const QString &port)
{
    auto lock = std::make_unique<PortLock>(port);
    if (lock->is_held()) {
        lease_ = std::make_shared<PortLease>(gate, ticket, port, std::move(lock));
        return true;
    }
    const QString text = lock->refusal_text();
    log_message(QStringLiteral("❌ ") + text);
    port_holder_ = lock->holder();
    start_error_ = text;
    // The gate's turn goes at once: this program's other work on the line need not wait for the result.
    gate.release(ticket);
    // Subclasses undo their wait before finish() tells listeners, who may start other work
    // straight away.
    port_refused();
    finish(Outcome::NotStarted, text);
    return false;
}

void DeviceJob::take_start_failure(const DeviceJob &step)
{
    command_ = step.command_;
    start_error_ = step.start_error_;
    port_holder_ = step.port_holder_;
}

void DeviceJob::log_port_wait(const QString &port) const
{
    log_message(port_wait_line(port, waited_for_.value_or(PortGate::Use::Query), description()));
}

void DeviceJob::release_port()
{
    waited_for_.reset();
    // Cleared first: handing the port on may run the next job at once.
    if (PortGate *gate = std::exchange(waiting_at_, nullptr))
        gate->release(ticket_);
    // With a parent's lease this drops one share; the port goes when the last owner lets go.
    std::shared_ptr<PortLease> lease = std::move(lease_);
    lease_.reset();
}

void log_operation_banner(const QString &operation, const DeviceRecord &device, const QString &extra)
{
    const QString frame = QStringLiteral("+") + QString(42, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" ") + operation + QStringLiteral(":"));
    log_message(QStringLiteral("  * Устройство     : ") + device.text(&DeviceRecord::model));
    log_message(QStringLiteral("  * Адрес          : ") + device.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("  * Серийный номер : ") + device.text(&DeviceRecord::serial_dec));
    log_message(QStringLiteral("  * Порт           : ") + device.text(&DeviceRecord::port));
    log_message(QStringLiteral("  * Скорость       : ") + device.text(&DeviceRecord::baud_rate));
    if (!extra.isEmpty())
        log_message(QStringLiteral("  * ") + extra);
    log_message(frame);
}
