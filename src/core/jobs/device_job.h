#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/records/device_record.h"
#include "core/process/port_gate.h"

#include <functional>
#include <memory>
#include <optional>


// One piece of device work: a tool run (or several steps of them), its limits and its outcome. A job knows
// nothing of widgets: whoever starts it connects to its signals and shows what the user must see. start()
// only schedules the work, so whoever started the job hears all of it; every ending comes as finished(), after
// the result unless the job was killed. The job goes by itself after finished().
class DeviceJob : public QObject
{
    Q_OBJECT

public:
    // Succeeded; Failed (the message says why); NotStarted: its tool could not be started, or another
    // program holds its port (error() tells which, port_holder() names that program); Unchanged: the
    // request would change nothing and was refused after its banner; Busy: another device operation holds
    // the operation guard; Stopped: a stop came before the work wrote anything, and nothing was written.
    enum class Outcome { Succeeded, Failed, NotStarted, Unchanged, Busy, Stopped };
    Q_ENUM(Outcome)
    // What went wrong, once the result has come: nothing (Succeeded, Unchanged, Stopped); the work failed (its message
    // says why); another device operation held the guard; another program holds the port (port_holder()
    // names it); a tool would not start (command() is its command line, start_error() the system's reason).
    enum class Error { None, Failed, Busy, PortHeld, ToolNotStarted };
    Q_ENUM(Error)

    explicit DeviceJob(QObject *parent = nullptr);
    ~DeviceJob() override;

    // Schedules the work on the event loop and returns.
    void start();
    // Ends the work for good: its tool is asked to end (killed past a grace time), pending steps never come,
    // and no result follows, only finished().
    void kill();
    // Lets the device under way finish and starts no more; what a job does meanwhile is its own (a scan asks
    // its scanner to end; one device's write is finished). The result follows as usual.
    void stop();
    bool is_running() const { return running_; }
    bool is_stopping() const { return stopping_; }
    // Whether the job still waits for its port (it has not started its tool, nor begun at all).
    bool is_waiting_for_port() const { return running_ && (!begun_ || waited_for_.has_value()); }
    // By default a job deletes itself once it has finished; an owner that still reads it afterwards turns that
    // off and deletes it itself.
    void set_auto_delete(bool auto_delete) { auto_delete_ = auto_delete; }
    // Hands the job the port its parent holds: it works under that lease and takes no turn of its own there.
    void set_lease(std::shared_ptr<PortLease> lease) { lease_ = std::move(lease); }
    // Whether the work, once it comes, will only be refused (another operation holds the guard, the request
    // changes nothing): the window holds nothing for such a job.
    virtual bool will_be_refused() const { return false; }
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
    // The process id of the other program that held the job's port when the job was refused it (NotStarted,
    // start_error() says so); 0 when its lock file named none. Absent unless refused.
    std::optional<qint64> port_holder() const { return port_holder_; }
    // The last result's error and its words; Error::None and empty before a result.
    Error error() const { return error_; }
    QString error_text() const { return error_text_; }

signals:
    void progress(int percent);
    void result(DeviceJob::Outcome outcome, const QString &message);
    // Every ending, once: after the result, or alone when the job was killed.
    void finished(DeviceJob *job);

protected:
    virtual void do_start() = 0;
    virtual void do_kill() = 0;
    virtual void do_stop() {}
    // Reports the outcome once; the job is no longer running when its result is delivered.
    void finish(Outcome outcome, const QString &message = QString());
    void set_command(const QStringList &command) { command_ = command; }
    void set_start_error(const QString &error) { start_error_ = error; }
    // A step that could not start: its command, its reason and the port's other program become the job's.
    void take_start_failure(const DeviceJob &step);
    // Granted: the job has the port now and goes on at once (`granted` is not called). Waiting: `granted`
    // runs once the port is handed over, and the caller logs the wait. Refused: another program holds the
    // port's lock; the job has logged it and ends NotStarted, whether now or once the port was handed over.
    // A job handed its parent's lease for the port has it at once.
    enum class PortTurn { Granted, Waiting, Refused };
    // The port is let go, its lock with it, when the job reports its result or is killed.
    PortTurn take_port(PortGate &gate, const QString &port, PortGate::Use use, std::function<void()> granted);
    // The lease the job works under: its parent's, or the one take_port() got; null before.
    const std::shared_ptr<PortLease> &lease() const { return lease_; }
    // Called when the lock is refused, just before the job ends: what a wait set up is undone here.
    virtual void port_refused() {}
    // What held the port when take_port() had to wait.
    std::optional<PortGate::Use> waited_for() const { return waited_for_; }
    // The line that says what the job waits for, in the words of the port's holder and of the job itself.
    void log_port_wait(const QString &port) const;

private:
    void begin();
    void deliver(Outcome outcome, const QString &message);
    Error error_of(Outcome outcome) const;
    // Takes the port's lock for the turn the gate gave; false when refused (the job then ends NotStarted).
    bool lock_port(PortGate &gate, PortGate::Ticket ticket, const QString &port);
    void release_port();
    void go();

    // The gate the job waits at, while it waits.
    PortGate *waiting_at_ = nullptr;
    PortGate::Ticket ticket_ = 0;
    std::optional<PortGate::Use> waited_for_;
    std::shared_ptr<PortLease> lease_;
    std::optional<qint64> port_holder_;
    bool running_ = false;
    bool begun_ = false;
    bool stopping_ = false;
    bool auto_delete_ = true;
    Error error_ = Error::None;
    QString error_text_;
    QString start_error_;
    QStringList command_;
};

// The banner that opens every device operation in the log: the operation, the device and its line.
void log_operation_banner(const QString &operation, const DeviceRecord &device, const QString &extra = QString());
