#pragma once

#include "cli/cli_output.h"
#include "cli/cli_request.h"
#include "cli/limit_timer.h"
#include "core/records/device_record.h"
#include "core/jobs/device_job.h"
#include "core/rules/refusal.h"
#include "core/session/device_session.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

class ToolOperationJob;

#include <functional>
#include <optional>

// One command of the console program, run on the program's own session as the window's operations run: the
// same jobs, refusals and log. Results go to standard output in the requested format, progress and errors to
// standard error. Each command is a class of its own; what they share is here.
class Command : public QObject
{
    Q_OBJECT

public:
    explicit Command(const CliRequest &request, QObject *parent = nullptr);
    ~Command() override;

    // Starts the command; finished() tells the exit code, always after start() has returned.
    void start();
    // Ctrl+C: a search or a download ends at once; a device being written to is finished first, and a Ctrl+C
    // after the first request ends that too.
    void interrupt();
    // Asked to end otherwise (SIGTERM, SIGHUP, a console's close; `cause` names it for the log): as a first
    // Ctrl+C, however often it comes, so that a write under way is never cut by it.
    void terminate(const QString &cause);

signals:
    void finished(int exit_code);

protected:
    enum class Phase { Idle, Searching, Querying, Downloading, Writing };

    virtual void run() = 0;
    // The command's result without rows: what the report of a run that ended before printing holds.
    virtual ResultTable result_columns() const;

    // Whether the device tools are there; if not, the run has ended.
    bool tools_present(const QStringList &tool_ids);
    // Whether this user may use the port and no other program holds it; if not, the run has ended.
    bool port_usable(const QString &port);
    // Searches the port (at the request's speed, or at every speed; at `speed` when given), then goes on.
    void search(const QString &port, std::function<void()> then, const std::optional<QString> &speed = std::nullopt);
    // The ports one after another: a new search ends the one before it.
    void search_each(const QStringList &ports, std::function<void()> then);
    // The details of every listed device of the ports, then goes on.
    void query_details(const QStringList &ports, std::function<void()> then);
    // The details of one listed device, then goes on.
    void query_device(const DeviceRecord &device, std::function<void()> then);
    // Goes on once no details query is under way or due.
    void after_details(std::function<void()> then);
    // Whether the last search saw the whole of the request's line (its port at --speed); if not, the run has ended
    // refused: a device nobody listed may answer at any address there.
    bool line_searched_whole(const QString &port);
    // The device the request names (by serial number or address) on its line, or absent (the run has ended,
    // said why).
    std::optional<DeviceRecord> requested_device();
    // The devices of the request's line that answer at its --address.
    QList<DeviceRecord> answering_at_address() const;
    // The serial numbers of several devices that answer at one address: "5001, 5002".
    static QString serials_of(const QList<DeviceRecord> &devices);
    // An address or speed change under way: its result, the device as it is after, and Ctrl+C letting it
    // finish.
    void follow_change(ToolOperationJob *job, const DeviceRecord &after, const QString &operation);
    // A write to devices under way: the first request to end (a Ctrl+C, a signal, or --timeout when `timed_out`)
    // calls `stop`, which says how the write ends and stops what has not begun writing. Should the write be cut
    // short (a second Ctrl+C, or no progress past --timeout), `cut` prints the rows of the devices it was
    // writing, with what is known of them, and says what was cut: its words become the run's error.
    // A write that shows no progress (putting a device back: a search and two changes, each with its own limits)
    // is not held to the stall limit past --timeout: `stall_limited` false.
    void watch_writing(DeviceJob *job, std::function<void(bool timed_out)> stop, std::function<QString()> cut,
                       bool stall_limited = true);
    // The rows of what the run has found or written so far, with what is known of each device: printed should
    // the run end (interrupted, out of time, failed) before it prints its own.
    void set_rows_so_far(std::function<ResultTable()> rows) { rows_so_far_ = std::move(rows); }
    // A stop that came before the write's first byte: nothing was written, and the run ends as stopped.
    void end_stopped_before_write(const QString &what);

    void print(const ResultTable &table);
    void print_devices(const QList<DeviceRecord> &devices);
    // Ends the run with the error on standard error.
    void fail(int code, const QString &message);
    // Ends the run done in part (exit code 5): what was not done on standard error, as the run's result.
    void end_partial(const QString &message);
    // Ends the run refused, the refusal's reason followed by `advice`; logged where the refusal is.
    void refuse(const Refusal &refusal, const QString &advice = QString());
    // Ends the run with the job's failure: its exit code and its words.
    void fail_job(const DeviceJob &job);
    void end(int code);

    const CliRequest request_;
    DeviceSession session_;
    ProgressReport progress_;
    Phase phase_ = Phase::Idle;
    // Scanners of this run's searches that crashed or ended with a code other than 0: their lines' lists may
    // be incomplete ("/dev/ttyUSB0, 9600: сканер завершился с кодом 1").
    QStringList scanner_failures_;

private:
    // The first request to end, or a later Ctrl+C, which also cuts a write.
    void request_stop(bool ctrl_c);
    // Writes the run's report when one was asked for; the exit code, which a report not written turns from
    // done to failed.
    int save_report(int code);
    // --timeout has passed: what only reads ends now, a write under way is let finish while its progress shows.
    void on_time_out();
    // True, the run ended, once --timeout has passed: no search, query or download starts after it.
    bool out_of_time();
    // The write's progress: the stall limit starts again.
    void note_progress();

    // The search under way, until its result.
    const DeviceJob *searching_ = nullptr;
    std::function<void(bool timed_out)> stop_writing_;
    std::function<QString()> cut_writing_;
    std::function<ResultTable()> rows_so_far_;
    // The first request to end a write under way; what was cut short: the rows printed and the words said.
    void stop_write(bool timed_out);
    QString cut_write();
    // The write under way, for the stall limit's words.
    QPointer<DeviceJob> writing_;
    bool timed_out_ = false;
    bool stall_limited_ = true;
    LimitTimer time_limit_;
    // Past --timeout, a write that shows no progress for this long is ended.
    LimitTimer stall_timer_;
    // Requests to end so far: Ctrl+C, and the others.
    int interrupts_ = 0;
    bool ended_ = false;
    const QDateTime started_;
    // What the run printed on standard output, and the error it ended with: its report's rows and error.
    std::optional<ResultTable> printed_;
    std::optional<QString> error_;
};

// The exit code of a job that did not do what was asked: a tool that would not start, a port another program
// holds, or a failure.
int failure_exit_code(const DeviceJob &job);
// The exit code of a refusal: a port that cannot be used, or a refused request.
int refusal_exit_code(const Refusal &refusal);

// Whether a detail holds what the device told: a failed query leaves "N/A".
bool is_told(const std::optional<QString> &detail);
// What a run does not know is absent (null in JSON), not an empty text.
std::optional<QString> absent_if_empty(const QString &text);

// The devices as the console program lists them: the window's columns (details absent as "N/A"), in JSON
// also the serial number in hex.
ResultTable device_table(const QList<DeviceRecord> &devices);
