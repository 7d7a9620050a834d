#include "core/jobs/device_job.h"

#include "core/app/log.h"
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
    error_ = Error::None;
    error_text_.clear();
    start_error_.clear();
    port_holder_.reset();
    deferred_.reset();
    starting_ = true;
    do_start();
    starting_ = false;
    // Whoever started the job connects to its result after start() returns.
    if (deferred_)
        QMetaObject::invokeMethod(this, &DeviceJob::deliver_deferred, Qt::QueuedConnection);
}

void DeviceJob::kill()
{
    if (!running_)
        return;
    running_ = false;
    deferred_.reset();
    do_kill();
    release_port();
    emit finished(this);
    go();
}

void DeviceJob::finish(Outcome outcome, const QString &message)
{
    if (!running_ || deferred_)
        return;
    if (starting_) {
        deferred_ = Result{outcome, message};
        return;
    }
    deliver({outcome, message});
}

void DeviceJob::deliver_deferred()
{
    if (!running_ || !deferred_)
        return;
    deliver(*std::exchange(deferred_, std::nullopt));
}

void DeviceJob::deliver(Result ended)
{
    running_ = false;
    release_port();
    error_ = error_of(ended.outcome);
    error_text_ = error_ == Error::PortHeld || error_ == Error::ToolNotStarted ? start_error_ : ended.message;
    if (error_text_.isEmpty())
        error_text_ = ended.message;
    emit result(ended.outcome, ended.message);
    emit finished(this);
    go();
}

DeviceJob::Error DeviceJob::error_of(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Succeeded:
    case Outcome::Unchanged:
        return Error::None;
    case Outcome::Failed:
        return Error::Failed;
    case Outcome::Busy:
        return Error::Busy;
    case Outcome::NotStarted:
        return port_holder_ ? Error::PortHeld : Error::ToolNotStarted;
    }
    return Error::Failed;
}

void DeviceJob::go()
{
    if (auto_delete_)
        deleteLater();
}

DeviceJob::PortTurn DeviceJob::take_port(PortGate &gate, const QString &port, PortGate::Use use,
                                         std::function<void()> granted)
{
    gate_ = &gate;
    ticket_ = gate.new_ticket();
    waited_for_.reset();
    if (gate.take(port, ticket_, use, [this, port, granted = std::move(granted)] {
            waited_for_.reset();
            if (lock_port(port))
                granted();
        }))
        return lock_port(port) ? PortTurn::Granted : PortTurn::Refused;
    waited_for_ = gate.holder(port).value_or(PortGate::Use::Query);
    return PortTurn::Waiting;
}

bool DeviceJob::lock_port(const QString &port)
{
    // Another job of this program may already hold the lock (a cabinet's line under its devices): it is shared.
    auto lock = std::make_unique<PortLock>(port);
    if (lock->is_held()) {
        port_lock_ = std::move(lock);
        return true;
    }
    const QString text = lock->refusal_text();
    log_message(QStringLiteral("❌ ") + text);
    port_holder_ = lock->holder();
    start_error_ = text;
    // Let go of the gate's turn at once: this program's other work on the line need not wait for the result.
    release_port();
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
    if (!gate_)
        return;
    // Cleared first: handing the port on may run the next job at once.
    PortGate *gate = std::exchange(gate_, nullptr);
    port_lock_.reset();
    gate->release(ticket_);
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
