#include "core/jobs/device_job.h"

#include "core/app/log.h"

#include <QMetaObject>

#include <utility>

DeviceJob::DeviceJob(QObject *parent)
    : QObject(parent)
{
}

void DeviceJob::start()
{
    if (running_)
        return;
    running_ = true;
    start_error_.clear();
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
    emit result(ended.outcome, ended.message);
    go();
}

void DeviceJob::go()
{
    if (auto_delete_)
        deleteLater();
}

bool DeviceJob::take_port(PortGate &gate, const QString &port, PortGate::Use use, std::function<void()> granted)
{
    gate_ = &gate;
    ticket_ = gate.new_ticket();
    waited_for_.reset();
    if (gate.take(port, ticket_, use, [this, granted = std::move(granted)] {
            waited_for_.reset();
            granted();
        }))
        return true;
    waited_for_ = gate.holder(port).value_or(PortGate::Use::Query);
    return false;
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
