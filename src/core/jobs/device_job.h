#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/devices/device_record.h"
#include "core/session/port_gate.h"

#include <functional>
#include <optional>

// One piece of device work: a tool run (or several steps of them), its limits and its outcome. A job knows
// nothing of widgets; whoever starts it connects its signals and shows what the user must see.
class DeviceJob : public QObject
{
    Q_OBJECT

public:
    // NotStarted: a tool that waited for its port could not be started once it had it.
    enum class Outcome { Succeeded, Failed, NotStarted };
    Q_ENUM(Outcome)

    explicit DeviceJob(QObject *parent = nullptr);

    // Starts the work; false when its tool could not be started (start_error() tells why, empty when
    // another tool held the operation guard or the request was refused). A job that did not start reports no
    // result, and one that did reports it only after start() has returned.
    bool start();
    // Ends the work for good: its tool is asked to end (killed past a grace time), pending steps never
    // come, and no result follows.
    void kill();
    bool is_running() const { return running_; }
    // What the job does, as the close question names it ("смена адреса", ...).
    virtual QString description() const = 0;
    // The serial port its tools talk on; empty when none (a download).
    virtual QString port() const { return QString(); }
    // What interrupting it may do to the device, for the close question; empty when nothing.
    virtual QString interruption_risk() const { return QString(); }
    // The system's reason when the last start of the job's tool failed; empty otherwise.
    QString start_error() const { return start_error_; }
    // The command line of the tool the job ran last.
    QStringList command() const { return command_; }

signals:
    void progress(int percent);
    void result(DeviceJob::Outcome outcome, const QString &message);

protected:
    virtual bool do_start() = 0;
    virtual void do_kill() = 0;
    // Reports the outcome once; the job is no longer running when its result is delivered. An outcome known
    // while start() still runs is delivered from the event loop, once start() has returned.
    void finish(Outcome outcome, const QString &message);
    void set_command(const QStringList &command) { command_ = command; }
    void set_start_error(const QString &error) { start_error_ = error; }
    // Runs `use` once the job has the port to itself: now (true, `use` is not called) or later (false).
    // The port is let go when the job reports its result or is killed.
    bool take_port(PortGate &gate, const QString &port, PortGate::Use use, std::function<void()> granted);
    void release_port();
    // What held the port when take_port() had to wait.
    std::optional<PortGate::Use> waited_for() const { return waited_for_; }

private:
    struct Result {
        Outcome outcome;
        QString message;
    };
    void deliver(Result ended);
    void deliver_deferred();

    PortGate *gate_ = nullptr;
    PortGate::Ticket ticket_ = 0;
    std::optional<PortGate::Use> waited_for_;
    bool running_ = false;
    bool starting_ = false;
    std::optional<Result> deferred_;
    QString start_error_;
    QStringList command_;
};

// The banner that opens every device operation in the log: the operation, the device and its line.
void log_operation_banner(const QString &operation, const DeviceRecord &device, const QString &extra = QString());
