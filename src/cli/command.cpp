/*
 * Runs one console command over the device session: searches, detail queries and writes are
 * chained through `then` callbacks, and whatever ends the run becomes one exit code. start()
 * defers to the derived class's run(); a step such as search() sets phase_, waits for a signal and
 * calls `then` with phase_ back at Idle. A timeout or a request to stop looks at phase_ to choose
 * between ending the run and letting a write finish, using the callbacks watch_writing() holds.
 * fail(), refuse() and end_partial() meet in end(), which acts once: it prints leftover rows,
 * shuts the session down, saves the report and queues finished().
 */
#include "cli/command.h"

#include "cli/run_report.h"
#include "core/app/constants.h"
#include "core/devices/device_list.h"
#include "core/log/log.h"
#include "core/jobs/job_failure.h"
#include "core/jobs/scan_job.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/rules/device_rules.h"
#include "core/tools/device_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {
const QString TIME_OUT_TEXT = QStringLiteral("время ожидания истекло");

// Past --timeout, how long a write may show no progress before it is ended; RIDOZI_WRITE_STALL_MS shortens it
// for the tests, which cannot wait a minute.
std::chrono::milliseconds write_stall_limit()
{
    // An unset or non-numeric value leaves `ok` false, and zero or a negative number fails the
    // second test, so all of these give 60 seconds; "200" gives 200 ms.
    bool ok = false;
    const qint64 ms = qEnvironmentVariable("RIDOZI_WRITE_STALL_MS").toLongLong(&ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(60'000);
}

// Scripts wait for no one: queries start as soon as a scan ends, one after another on the port.
Timings console_timings()
{
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(0);
    timings.details_query_spacing = std::chrono::milliseconds(0);
    return timings;
}
} // namespace

// A detail can be missing in three forms: absent, empty, or the placeholder text. All three count
// as not told, and device_table() turns them into one absent cell.
bool is_told(const std::optional<QString> &detail)
{
    return detail && !detail->isEmpty() && *detail != NOT_AVAILABLE;
}

std::optional<QString> absent_if_empty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// There is no default case, so a compiler that checks enum switches can point out an Error value
// added later; until it gets a case here it ends in EXIT_FAILED.
int failure_exit_code(const DeviceJob &job)
{
    switch (job.error()) {
    case DeviceJob::Error::PortHeld:
        return EXIT_PORT_INACCESSIBLE;
    case DeviceJob::Error::ToolNotStarted:
        return EXIT_TOOL_MISSING;
    case DeviceJob::Error::None:
    case DeviceJob::Error::Failed:
    case DeviceJob::Error::Busy:
        break;
    }
    return EXIT_FAILED;
}

int refusal_exit_code(const Refusal &refusal)
{
    // The codes are matched as text, so a port refusal with a differently spelled code would end
    // in the general EXIT_FAILED.
    const bool port = refusal.code == QLatin1String("port_no_access") || refusal.code == QLatin1String("port_held");
    return port ? EXIT_PORT_INACCESSIBLE : EXIT_FAILED;
}

// An empty list gives the columns without rows, which is what result_columns() relies on.
ResultTable device_table(const QList<DeviceRecord> &devices)
{
    using Kind = ResultTable::Kind;
    ResultTable table;
    table.columns = {
        {TABLE_HEADERS[COLUMN_NUMBER], QStringLiteral("number"), Kind::Number},
        {TABLE_HEADERS[COLUMN_MODEL], QStringLiteral("model")},
        {TABLE_HEADERS[COLUMN_MODBUS_ID], QStringLiteral("address"), Kind::Number},
        {TABLE_HEADERS[COLUMN_SERIAL], QStringLiteral("serial")},
        {QStringLiteral("Серийный номер (hex)"), QStringLiteral("serial_hex"), Kind::Text, QString(), false, true},
        {TABLE_HEADERS[COLUMN_PORT], QStringLiteral("port")},
        {TABLE_HEADERS[COLUMN_BAUD_RATE], QStringLiteral("speed"), Kind::Number},
        {TABLE_HEADERS[COLUMN_BOOTLOADER], QStringLiteral("bootloader"), Kind::Text, NOT_AVAILABLE},
        {TABLE_HEADERS[COLUMN_FIRMWARE], QStringLiteral("firmware"), Kind::Text, NOT_AVAILABLE},
        {TABLE_HEADERS[COLUMN_SIGNATURE], QStringLiteral("signature"), Kind::Text, NOT_AVAILABLE},
    };
    // A detail the device did not tell is absent (null in JSON), not the word the table shows for it.
    const auto told = [](const std::optional<QString> &detail) { return is_told(detail) ? detail : std::nullopt; };
    // Cells belong to columns by position alone: a column added or moved above needs its cell
    // added or moved at the same place here.
    for (const DeviceRecord &device : devices) {
        table.rows << QList<std::optional<QString>>{
            device.number, device.model,     device.modbus_id,        device.serial_dec,     device.serial_hex,
            device.port,   device.baud_rate, told(device.bootloader), told(device.firmware), told(device.signature)};
    }
    return table;
}

// The timers are only connected here. time_limit_ starts in start() when there is a --timeout, and
// stall_timer_ starts only past that limit with a write under way. started_ is taken now, so the
// report's start time does not depend on when run() gets its turn.
Command::Command(const CliRequest &request, QObject *parent)
    : QObject(parent)
    , request_(request)
    , progress_(stderr)
    , started_(QDateTime::currentDateTime())
{
    progress_.set_quiet(request_.quiet);
    connect(&time_limit_, &LimitTimer::timeout, this, &Command::on_time_out);
    connect(&stall_timer_, &LimitTimer::timeout, this, [this] {
        // The job's description is read before the write is cut, while the job is still there to
        // give it. cut_write() comes before fail() because it may print the rows, which end() then
        // passes to the report.
        const QString what = writing_ ? QStringLiteral(" (%1)").arg(writing_->description()) : QString();
        log_message(QStringLiteral("⏰ Время ожидания истекло, запись без хода работы прерывается") + what);
        const QString cut = cut_write();
        fail(EXIT_FAILED, TIME_OUT_TEXT + QStringLiteral("; ")
                              + (cut.isEmpty() ? QStringLiteral("прошивка прервана: устройство может не работать") + what : cut));
    });
    session_.set_timings(console_timings());
    session_.set_details_after_scan(false);
    if (!request_.server.isEmpty())
        session_.set_firmware_server(request_.server);
}

Command::~Command() = default;

void Command::start()
{
    // The limit covers the whole run, counted from here and not from the first job.
    if (request_.timeout)
        time_limit_.start(*request_.timeout);
    // A zero timer puts run() into the event loop, so even a refusal on its first line comes after
    // the caller has left start().
    QTimer::singleShot(0, this, [this] { run(); });
}

void Command::on_time_out()
{
    if (ended_)
        return;
    // Set before stop_write() and fail(), since end_stopped_before_write(), end() and
    // out_of_time() read it to tell a timeout from another ending.
    timed_out_ = true;
    log_message(QStringLiteral("⏰ Время ожидания истекло (--timeout)"));
    if (phase_ != Phase::Writing) {
        fail(EXIT_FAILED, TIME_OUT_TEXT);
        return;
    }
    stop_write(true);
    // The stop may have ended a write that had not begun.
    if (phase_ != Phase::Writing || ended_)
        return;
    progress_.line(QStringLiteral("Время ожидания истекло: запись в устройство завершается; без хода работы дольше %1 с она "
                                  "будет прервана")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(write_stall_limit()).count()));
    // The write gets a full stall period from now, and note_progress() renews it. With the default
    // 60 seconds, progress 40 seconds after the timeout moves the cut to 100 seconds after it.
    if (stall_limited_)
        stall_timer_.start(write_stall_limit());
}

// Outside a write the timeout ends the run by itself, so this check matters for a command that
// goes on to another step after a write that was let finish past the limit.
bool Command::out_of_time()
{
    if (timed_out_)
        fail(EXIT_FAILED, TIME_OUT_TEXT);
    return timed_out_;
}

void Command::note_progress()
{
    // Before --timeout the stall timer is not running, and progress must not start it: a write
    // within the limit may pause for as long as it needs.
    if (stall_timer_.is_active())
        stall_timer_.start(write_stall_limit());
}

void Command::interrupt()
{
    request_stop(true);
}

void Command::terminate(const QString &cause)
{
    if (!ended_)
        log_message(QStringLiteral("🛑 Получен запрос на завершение программы (%1)").arg(cause));
    request_stop(false);
}

void Command::request_stop(bool ctrl_c)
{
    if (ended_)
        return;
    // Counted even when the request is then ignored. A signal followed by a Ctrl+C cuts the write,
    // since the second request is a Ctrl+C; a Ctrl+C followed by a signal does not. end() also
    // reads the count to choose the exit code.
    const bool first = interrupts_++ == 0;
    // Asked again to end, not by a Ctrl+C: nothing more than the first request did.
    if (!first && !ctrl_c)
        return;
    switch (phase_) {
    case Phase::Searching:
        progress_.line(QStringLiteral("Прерывание: поиск остановлен"));
        // The search's result comes once its scanner has ended, and ends the run.
        session_.stop_search();
        return;
    case Phase::Writing:
        // phase_ stays Writing after this, and the job's result ends the run later. A `stop`
        // callback must bear being called twice: with true at --timeout, then with false on the
        // first Ctrl+C. Without a callback the first request already cuts the write.
        if (first && stop_writing_) {
            stop_write(false);
            return;
        }
        progress_.line(QStringLiteral("Прерывание: операция прервана"));
        {
            // The rows are printed by the cut before fail() ends the run. The braces keep `cut`
            // out of the scope of the cases below, as a jump past its initialization does not
            // compile.
            const QString cut = cut_write();
            fail(EXIT_INTERRUPTED, cut.isEmpty() ? QStringLiteral("операция прервана") : cut);
        }
        return;
    // Nothing is being written in these phases, so the run ends at once and end() shuts down what
    // the session still does.
    case Phase::Idle:
    case Phase::Querying:
    case Phase::Downloading:
        progress_.line(QStringLiteral("Прерывание"));
        end(EXIT_INTERRUPTED);
        return;
    }
}

// A command that prints another table overrides this, so that its report has the right columns
// even when the run ends before printing.
ResultTable Command::result_columns() const
{
    return device_table({});
}

// The table is kept as well as written: the report takes its rows from printed_, and end() prints
// rows_so_far_ only while printed_ is unset.
void Command::print(const ResultTable &table)
{
    // Each command prints one table, once.
    printed_ = table;
    write_text(stdout, format_result(table, request_.format));
}

void Command::print_devices(const QList<DeviceRecord> &devices)
{
    print(device_table(devices));
}

void Command::fail(int code, const QString &message)
{
    progress_.error(message);
    // The report keeps the error the run ended on; a later message still reaches standard error
    // but does not replace it. It is stored before end(), which writes the report.
    if (!ended_)
        error_ = message;
    end(code);
}

void Command::end_partial(const QString &message)
{
    // Interrupted or out of time, the run did not end done in part: it ended on that.
    if (interrupts_ > 0 || timed_out_) {
        // end() replaces this code: with a stop request it becomes EXIT_INTERRUPTED and the
        // message stays as the error; with only a timeout it becomes EXIT_FAILED and the timeout
        // text takes the message's place.
        fail(EXIT_PARTIAL, message);
        return;
    }
    progress_.partial(message);
    if (!ended_)
        error_ = message;
    end(EXIT_PARTIAL);
}

// `advice` is joined to the reason as it is, so it must bring its own space or punctuation.
void Command::refuse(const Refusal &refusal, const QString &advice)
{
    if (!refusal.log_line.isEmpty())
        log_message(refusal.log_line);
    fail(refusal_exit_code(refusal), refusal.reason + advice);
}

void Command::fail_job(const DeviceJob &job)
{
    fail(failure_exit_code(job), describe_job_failure(job).reason);
}

void Command::end(int code)
{
    if (ended_)
        return;
    // Set before the steps below, so that anything they set off which calls end() again returns at
    // the top and cannot save a second report or emit finished() twice.
    ended_ = true;
    stall_timer_.stop();
    progress_.end_bar();
    // Past --timeout the run has failed, even where the write under way then finished well.
    if (timed_out_ && code != EXIT_FAILED && code != EXIT_USAGE && interrupts_ == 0) {
        // Reached, for example, with EXIT_DONE from a write that finished past the limit: it
        // becomes EXIT_FAILED. An end that already has EXIT_FAILED skips this and keeps its own,
        // more exact words.
        progress_.error(TIME_OUT_TEXT);
        error_ = TIME_OUT_TEXT;
        code = EXIT_FAILED;
    }
    // An interrupted run says so, whatever its last step did.
    if (interrupts_ > 0 && code != EXIT_USAGE)
        code = EXIT_INTERRUPTED;
    // Every device written to has its row, however the run ended.
    if (!printed_ && rows_so_far_) {
        // Has to come before save_report(), since print() fills printed_, from which the report
        // takes its rows. An empty table is not printed here.
        if (const ResultTable rows = rows_so_far_(); !rows.rows.isEmpty())
            print(rows);
    }
    // What still runs ends here: an interrupted flash, a search's queries.
    session_.shut_down(QStringLiteral("при прерывании программы"));
    // Called once the code is settled, because the code is part of the report; a report that
    // cannot be saved may still change what finished() tells.
    code = save_report(code);
    // Queued, because end() is often called from inside a job's signal handler or a callback:
    // those calls return before the receiver of finished() acts on it.
    QTimer::singleShot(0, this, [this, code] { emit finished(code); });
}

int Command::save_report(int code)
{
    if (request_.report.isEmpty())
        return code;
    // A run that printed nothing still reports its columns, with no rows under them.
    const RunReport report{request_.command, request_.arguments,  started_,
                           QDateTime::currentDateTime(), code, error_, printed_.value_or(result_columns())};
    // A report name from which report_format() gets no format is written as JSON.
    const QByteArray content = report_content(report, report_format(request_.report).value_or(OutputFormat::Json));
    if (const std::optional<QString> error = save_file_atomically(request_.report, content)) {
        progress_.error(QStringLiteral("отчёт не сохранён в %1: %2").arg(request_.report, *error));
        // Only a run that was done turns into a failed one; an interrupted or partial run keeps
        // its own code, which says more than the unsaved report.
        return code == EXIT_DONE ? EXIT_FAILED : code;
    }
    log_message(QStringLiteral("💾 Отчёт о запуске сохранён: ") + request_.report);
    return code;
}

// Stops at the first tool that is not a file on disk. A tool that exists but does not start shows
// up later as ToolNotStarted, with the same exit code.
bool Command::tools_present(const QStringList &tool_ids)
{
    for (const QString &tool : tool_ids) {
        const QString path = DeviceManager::get_tool_path(tool);
        if (!QFileInfo(path).isFile()) {
            log_message(QStringLiteral("❌ Отсутствует утилита %1: %2").arg(tool, path));
            fail(EXIT_TOOL_MISSING, QStringLiteral("не найдена утилита %1").arg(QDir::toNativeSeparators(path)));
            return false;
        }
    }
    return true;
}

bool Command::port_usable(const QString &port)
{
    // Told before anything starts; each job still takes the lock for itself when its turn comes.
    std::optional<Refusal> refusal = port_access_refusal(port);
    // The second check runs only when the first found nothing, so a single reason reaches
    // refuse().
    if (!refusal)
        refusal = port_held_refusal(port);
    if (refusal)
        refuse(*refusal);
    return !refusal;
}

void Command::search(const QString &port, std::function<void()> then, const std::optional<QString> &speed)
{
    if (out_of_time())
        return;
    phase_ = Phase::Searching;
    SearchSettings settings;
    settings.serial_port = port;
    // The `speed` argument goes before the request's --speed. With "19200" given here and 9600 in
    // the request, 19200 is searched; with neither, every speed is searched and baud_rate stays
    // empty.
    settings.all_speeds = !speed && !request_.speed.has_value();
    settings.baud_rate = speed ? *speed : request_.speed ? request_.speed->text : QString();
    SearchJob *job = session_.start_search(settings);
    searching_ = job;
    if (settings.all_speeds) {
        connect(job, &SearchJob::speed_started, this, [this, port](const QString &speed, int number, int count) {
            progress_.line(QStringLiteral("Поиск на порту %1 на скорости %2 (%3 из %4)...").arg(port, speed).arg(number).arg(count));
        });
        connect(job, &SearchJob::speed_finished, this, [this](const QString &speed, int found) {
            progress_.line(QStringLiteral("  скорость %1: найдено устройств: %2").arg(speed).arg(found));
        });
    } else {
        progress_.line(QStringLiteral("Поиск на порту %1 на скорости %2...").arg(port, settings.baud_rate));
    }
    connect(job, &DeviceJob::result, this, [this, job, port, then = std::move(then)](DeviceJob::Outcome outcome) {
        // Reset before `then`, which may start the next step and set a phase of its own.
        phase_ = Phase::Idle;
        searching_ = nullptr;
        // Checked before the outcome, so that a search stopped on request ends as interrupted and
        // not as a failed job.
        if (interrupts_ > 0) {
            end(EXIT_INTERRUPTED);
            return;
        }
        if (outcome == DeviceJob::Outcome::NotStarted) {
            fail_job(*job);
            return;
        }
        // A scanner failure does not end the run: it is told, kept with its port's name for the
        // command to use, and the run goes on with the devices that were found.
        for (const QString &failure : job->scanner_failures()) {
            scanner_failures_ << port + QStringLiteral(", ") + failure;
            progress_.line(QStringLiteral("Поиск на порту %1: %2; список устройств может быть неполным").arg(port, failure));
        }
        then();
    });
    // A stopped search that was still waiting for its port ends without a result.
    connect(job, &DeviceJob::finished, this, [this](DeviceJob *ended) {
        // After a result, searching_ is null or already names the next search started by `then`,
        // so the comparison fails and the run goes on. It holds only for a search that gave no
        // result.
        if (searching_ == ended)
            end(EXIT_INTERRUPTED);
    });
}

// Each search's continuation starts the next one with the rest of the list. For ports A and B:
// search A, search B, then an empty list calls `then`. A port whose search cannot start ends the
// run, and the ports after it are not searched.
void Command::search_each(const QStringList &ports, std::function<void()> then)
{
    if (ports.isEmpty()) {
        then();
        return;
    }
    search(ports.first(), [this, rest = ports.mid(1), then = std::move(then)] { search_each(rest, then); });
}

void Command::query_details(const QStringList &ports, std::function<void()> then)
{
    if (out_of_time())
        return;
    phase_ = Phase::Querying;
    progress_.line(QStringLiteral("Получение версий и сигнатур..."));
    // The queries for all ports are asked for first and waited for once, so `then` runs after the
    // last of them.
    for (const QString &port : ports)
        session_.query_details(port);
    after_details(std::move(then));
}

void Command::query_device(const DeviceRecord &device, std::function<void()> then)
{
    if (out_of_time())
        return;
    phase_ = Phase::Querying;
    progress_.line(QStringLiteral("Получение версий и сигнатуры..."));
    session_.query_device_details(device);
    after_details(std::move(then));
}

void Command::after_details(std::function<void()> then)
{
    const auto go_on = [this, then = std::move(then)] {
        phase_ = Phase::Idle;
        then();
    };
    // With no query under way there may be no details_done to wait for, so `then` runs right here,
    // before this call returns. Callers should do nothing after it that counts on `then` coming
    // later.
    if (!session_.is_querying_details()) {
        go_on();
        return;
    }
    if (out_of_time())
        return;
    phase_ = Phase::Querying;
    // The handler needs its own connection to undo it, but connect() returns that only after the
    // lambda is made; the shared pointer lets the lambda see the value assigned afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&session_, &DeviceSession::details_done, this, [connection, go_on] {
        // Disconnected before going on, since `then` may start new queries whose details_done must
        // not run this continuation again.
        QObject::disconnect(*connection);
        go_on();
    });
}

void Command::end_stopped_before_write(const QString &what)
{
    progress_.line(what + QStringLiteral(" не начата: устройство не затронуто"));
    // Both a timeout and a stop request lead here. When both have come, end() still turns the code
    // into EXIT_INTERRUPTED.
    if (timed_out_)
        fail(EXIT_FAILED, TIME_OUT_TEXT + QStringLiteral("; ") + what.toLower() + QStringLiteral(" не начата"));
    else
        end(EXIT_INTERRUPTED);
}

void Command::stop_write(bool timed_out)
{
    // A copy: the stop may end the write at once, and its result lets go of the member while the call runs.
    const std::function<void(bool)> stop = stop_writing_;
    if (stop)
        stop(timed_out);
}

QString Command::cut_write()
{
    // The member is emptied before the call, so one write is cut at most once, even if the cut
    // itself brings another request. An empty result makes the callers use their own words.
    const std::function<QString()> cut = std::exchange(cut_writing_, nullptr);
    return cut ? cut() : QString();
}

void Command::watch_writing(DeviceJob *job, std::function<void(bool timed_out)> stop, std::function<QString()> cut,
                            bool stall_limited)
{
    phase_ = Phase::Writing;
    writing_ = job;
    stop_writing_ = std::move(stop);
    cut_writing_ = std::move(cut);
    stall_limited_ = stall_limited;
    // A limit left from an earlier write must not run on into this one. When --timeout has already
    // passed, on_time_out() will not start the timer for this write, so it starts here.
    stall_timer_.stop();
    if (timed_out_ && stall_limited)
        stall_timer_.start(write_stall_limit());
    connect(job, &DeviceJob::progress, this, &Command::note_progress);
    // Qt calls slots in the order they were connected. A command connects its own result handler
    // after this call, so by then phase_ is Idle and the callbacks are gone, and it can end the
    // run or start another step.
    connect(job, &DeviceJob::result, this, [this] {
        phase_ = Phase::Idle;
        stall_timer_.stop();
        stop_writing_ = nullptr;
        cut_writing_ = nullptr;
    });
}

bool Command::line_searched_whole(const QString &port)
{
    // The request must have a --speed: the optional is read without a check, here and in the two
    // device lookups below.
    const QString speed = request_.speed->text;
    const std::optional<QString> why = session_.incomplete_search(port, speed);
    if (why)
        refuse(incomplete_search_refusal(port, speed, *why));
    return !why;
}

std::optional<DeviceRecord> Command::requested_device()
{
    const QString port = request_.ports.first();
    const QString speed = request_.speed->text;
    const QList<DeviceRecord> line = session_.devices().devices_on_line(port, speed);
    std::optional<DeviceRecord> device;
    if (request_.serial) {
        for (const DeviceRecord &listed : line) {
            // The requested serial is turned into a number and back to match the listed form:
            // "005001" finds "5001".
            if (listed.serial_dec == QString::number(request_.serial->toLongLong()))
                device = listed;
        }
        if (!device)
            fail(EXIT_FAILED, QStringLiteral("устройство с серийным номером %1 не найдено на порту %2 на скорости %3")
                                  .arg(*request_.serial, port, speed));
        return device;
    }
    // Without a serial number the request must have an address, which is read unchecked.
    const QString address = QString::number(*request_.address);
    const QList<DeviceRecord> answering = answering_at_address();
    // Which of them would change is chance; the serial number names one.
    if (answering.size() > 1) {
        fail(EXIT_FAILED, QStringLiteral("по адресу %1 на линии отвечают несколько устройств (серийные номера: %2): "
                                         "укажите устройство параметром --serial")
                              .arg(address, serials_of(answering)));
        return std::nullopt;
    }
    if (answering.isEmpty()) {
        fail(EXIT_FAILED, QStringLiteral("устройство с адресом %1 не найдено на порту %2 на скорости %3").arg(address, port, speed));
        return std::nullopt;
    }
    return answering.first();
}

QList<DeviceRecord> Command::answering_at_address() const
{
    const QString address = QString::number(*request_.address);
    QList<DeviceRecord> answering;
    for (const DeviceRecord &listed : session_.devices().devices_on_line(request_.ports.first(), request_.speed->text)) {
        // A device whose address is unknown matches no address and is left out.
        if (listed.modbus_id == address)
            answering << listed;
    }
    return answering;
}

QString Command::serials_of(const QList<DeviceRecord> &devices)
{
    QStringList serials;
    for (const DeviceRecord &device : devices)
        serials << device.text(&DeviceRecord::serial_dec);
    return serials.join(QStringLiteral(", "));
}

void Command::follow_change(ToolOperationJob *job, const DeviceRecord &after, const QString &operation)
{
    // What the change may have done once its tool ran: the value it changes is then unknown.
    DeviceRecord unknown = after;
    // For a change from address 5 to 7 at one speed, the address becomes absent and the speed
    // stays, as the change does not touch it.
    if (after.modbus_id != job->device().modbus_id)
        unknown.modbus_id = std::nullopt;
    if (after.baud_rate != job->device().baud_rate)
        unknown.baud_rate = std::nullopt;
    // The callbacks are kept by the command and may be called when the job is gone; the guarded
    // pointer is then null.
    const QPointer<ToolOperationJob> change(job);
    watch_writing(
        job,
        [this, operation, change](bool timed_out) {
            // A change still waiting for its port ends here, nothing written; one under way goes on.
            if (change)
                change->stop();
            // The pointer is checked again because stop() may have ended the job. One still
            // running has begun its change. At --timeout this line is left out, as on_time_out()
            // tells its own.
            if (change && change->is_running() && !timed_out)
                progress_.line(operation + QStringLiteral(" не прерывается: программа завершится после неё. Ctrl+C ещё раз прерывает её."));
        },
        [this, unknown, operation] {
            print_devices({unknown});
            return operation.toLower() + QStringLiteral(" прервана: устройство может отвечать и по прежним, и по новым настройкам");
        });
    // A change to what the device already has was refused before the job.
    connect(job, &DeviceJob::result, this, [this, job, after, unknown, operation](DeviceJob::Outcome outcome) {
        // `after` is printed only on success. A stopped change wrote nothing and prints no row; a
        // failed one shows the changed value as absent.
        if (outcome == DeviceJob::Outcome::Succeeded) {
            print_devices({after});
            end(EXIT_DONE);
        } else if (outcome == DeviceJob::Outcome::Stopped) {
            end_stopped_before_write(operation);
        } else {
            // A tool that ran and failed may still have reached the device.
            if (job->error() == DeviceJob::Error::Failed)
                print_devices({unknown});
            // Comes after the row is printed, since ending the run fixes what the report holds.
            fail_job(*job);
        }
    });
}
