#pragma once

#include "core/records/device_record.h"
#include "core/jobs/device_job.h"
#include "core/process/process_manager.h"

class OperationManager;
class PortGate;

// A device operation: it goes through the operation guard, waits for its port while a scan or a details
// query talks on it (holding the guard meanwhile), then runs with the port to itself. Handed its parent's
// lease (a cabinet's line), it works under the parent's hold of the guard and the port, on a runner of its own.
class DeviceOperationJob : public DeviceJob
{
    Q_OBJECT

public:
    const DeviceRecord &device() const { return device_; }
    QString port() const override { return device_.text(&DeviceRecord::port); }

protected:
    DeviceOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, QObject *parent);

    // What begin() does while another operation's tool runs or waits: refuse (Busy; the guard logs it, then
    // `not_started`), or go on and meet the guard at each tool the operation starts.
    enum class WhenBusy { Refuse, GoOn };
    // The guard, then the port: run() now, or once the port is free (counting as running meanwhile).
    void begin(WhenBusy when_busy, const QString &not_started = QString());
    // The operation's work, with the port to itself.
    virtual void run() = 0;
    // Starts a tool under the guard; false, with start_error() set, when it could not be started.
    bool run_tool(const QStringList &command, OutputCallback output, std::function<void(int exit_code)> finished);
    void do_kill() override;
    void port_refused() override;

    OperationManager &operations_;
    DeviceRecord device_;

private:
    void on_port_granted();
    // Whether the job works under its parent's hold of the guard and the port.
    bool under_parent() const { return under_parent_; }
    void stop_waiting();

    PortGate &gate_;
    ProcessManager runner_;
    bool under_parent_ = false;
    bool holds_guard_ = false;
};
