// Every chosen device of a cabinet updated in one run, against the simulator: the outcomes, the lines side
// by side, a stop, the port kept to the run, the downloads and the report.
#include "testsupport.h"

#include "core/devices/device_list.h"
#include "core/devices/device_list_model.h"
#include "core/devices/firmware_plan.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/jobs/latest_firmware_job.h"
#include "core/session/device_session.h"

#if defined(RIDOZI_TEST_DOWNLOADS)
#include "helpers/http_server.h"
#endif

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Drives the firmware campaign job from a five-device plan to its result and compares what it
// reported with what the simulated bus holds afterwards. DEVICES feeds both sides: bus() turns it
// into the simulator's JSON, with per-serial overrides for faults, while listed() gives the
// session the same devices unaltered. Cabinet ties them together: it installs the simulator,
// writes the files, fills the session, builds the plan from the listed devices and starts the job.
// Its signal handlers collect events, outcomes and report rows, and the tests read these once
// wait_for_end() returns true. The job must be read no later than its result handler, so the
// copies made there are what the checks use.
Q_DECLARE_METATYPE(DeviceJob::Outcome)

namespace {
const QString PORT_A = "/dev/ttyUSB0";
const QString PORT_B = "/dev/ttyUSB1";

// One entry serves as bus device, list record and plan key. The serial number ties these together:
// overrides in bus(), event texts and lookups on the bus go by it.
struct Device {
    qint64 serial;
    QString port;
    int address;
    QString model;
    QString firmware;
    QString signature;
};

// Port A: two relays and an input module; port B: a temperature module and a relay; all at 9600.
const QList<Device> DEVICES{
    {1001, PORT_A, 12, "RZ-RELAY6", "2.4.1", "rzrelay6"},
    {1002, PORT_A, 13, "RZ-INPUT8", "1.4.5", "rzinput8"},
    {1003, PORT_A, 14, "RZ-RELAY6", "2.4.1", "rzrelay6"},
    {2001, PORT_B, 3, "RZ-TEMP4", "3.0.2", "rztemp4"},
    {2002, PORT_B, 4, "RZ-RELAY6", "2.3.0", "rzrelay6"},
};
// One file for each signature in DEVICES, with a version above that of its devices. The three
// relays share the first: 2.4.1, 2.4.1 and 2.3.0 are to become 2.5.0.
const QStringList FILES{"rzrelay6_2.5.0.wbfw", "rzinput8_1.5.0.wbfw", "rztemp4_3.1.0.wbfw"};

// The bus of DEVICES; `changes` maps a serial number to fields that replace or add to its own (faults too).
QByteArray bus(const QJsonObject &changes = {}, int flash_ms = 150)
{
    // Devices are appended in DEVICES order, so a port's line starts with its first entry there:
    // 1001 on port A, 2001 on port B.
    QJsonArray port_a;
    QJsonArray port_b;
    for (const Device &device : DEVICES) {
        // register_131 is true unless a test overrides it, which keeps a flash from moving the
        // device to the standard address and speed.
        QJsonObject object{{"model", device.model},        {"modbus_id", device.address},
                           {"serial", device.serial},      {"baud_rate", 9600},
                           {"bootloader_version", "1.0.0"}, {"firmware_version", device.firmware},
                           {"firmware_signature", device.signature}, {"register_131", true}};
        // A serial without an entry gives an empty object, and the loop below does nothing.
        // insert() replaces a whole value: {"1003": {"firmware_signature": "rzdimmer2"}} swaps
        // that one field. An override's "faults" is likewise taken as one object, so two faults
        // for a device have to come in the same one.
        const QJsonObject change = changes.value(QString::number(device.serial)).toObject();
        for (auto it = change.begin(); it != change.end(); ++it)
            object.insert(it.key(), it.value());
        (device.port == PORT_A ? port_a : port_b).append(object);
    }
    // Quick defaults. Tests that need flashes to overlap, or a stop to land inside one, pass a
    // longer flash_ms such as 600.
    QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", flash_ms}, {"flash_steps", 3}};
    // "settings" among the changes: the bus's own (the standard address and speed a flash with -j writes).
    const QJsonObject bus_settings = changes.value("settings").toObject();
    // Applied after the defaults, so a test can replace them: {"scan_pause_ms", 1500} overrides
    // the 0 above.
    for (auto it = bus_settings.begin(); it != bus_settings.end(); ++it)
        settings.insert(it.key(), it.value());
    return QJsonDocument(QJsonObject{{"settings", settings},
                                     {"ports", QJsonArray{QJsonObject{{"name", PORT_A}, {"devices", port_a}},
                                                          QJsonObject{{"name", PORT_B}, {"devices", port_b}}}}})
        .toJson();
}

// The device as the list shows it after a search and its details.
DeviceRecord listed(const Device &device)
{
    // Built from DEVICES, not from the overrides given to bus(). That gap is what the mismatch
    // tests use: the list can still say rzrelay6 when the device itself answers rzdimmer2.
    return test_device({{&DeviceRecord::model, device.model},
                        {&DeviceRecord::modbus_id, QString::number(device.address)},
                        {&DeviceRecord::serial_dec, QString::number(device.serial)},
                        {&DeviceRecord::serial_hex, std::nullopt},
                        {&DeviceRecord::port, device.port},
                        {&DeviceRecord::baud_rate, "9600"},
                        {&DeviceRecord::bootloader, "1.0.0"},
                        {&DeviceRecord::firmware, device.firmware},
                        {&DeviceRecord::signature, device.signature}});
}

QStringList write_files(const QString &folder, const QStringList &names)
{
    QStringList paths;
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("image of " + name.toUtf8());
        paths << file.fileName();
    }
    return paths;
}

// Keyed by signature, not by device. The relays insert the same key three times with the same
// choice, so five devices leave three entries.
QHash<QString, FirmwareChoice> choices_from(const QStringList &files)
{
    QHash<QString, FirmwareChoice> choices;
    for (const Device &device : DEVICES)
        choices.insert(device.signature, best_firmware_file(device.signature, files));
    return choices;
}

// Short pauses around a flash keep five updates quick, and the hour before a details refresh puts
// it far beyond the waits in these tests. The download timeout of 5 s stays below the 10 s the
// download test waits for its result.
Timings quick_timings()
{
    Timings timings;
    timings.details_refresh_delay = std::chrono::hours(1);
    // Generous: a loaded machine answers slowly, and no row here waits it out.
    timings.details_query_timeout = 10000ms;
    timings.flash_start_delay = 10ms;
    timings.flash_completion_delay = 10ms;
    timings.download_timeout = 5000ms;
    return timings;
}

// A session listing DEVICES over the simulated bus, the files in a folder of their own, and what a run tells.
struct Cabinet {
    // The simulator and the timings are in place before the session is given a device or a job.
    // Devices go in by DEVICES order. The session is also the context of the connection, so the
    // lambda is dropped with it.
    explicit Cabinet(const QByteArray &bus_json)
    {
        folder.install_simulator(bus_json);
        files = write_files(folder.base(), FILES);
        session.set_timings(quick_timings());
        for (const Device &device : DEVICES)
            session.add_device(listed(device));
        QObject::connect(&session, &DeviceSession::panel_held, &session, [this](bool held) { holds << held; });
    }
    // Copies the records out of the session's model in row order, so a plan starts from what the
    // list shows, not from the bus.
    QList<DeviceRecord> devices() const
    {
        QList<DeviceRecord> list;
        for (int row = 0; row < session.devices().rowCount(); ++row)
            list << *session.devices().device_at(row);
        return list;
    }
    // Rebuilt at each call from the current list and files: a test that swaps the files has to do
    // so before calling it. The tests rely on the row order 1001, 1002, 1003, 2001, 2002, so index
    // 3 is port B's first device.
    QList<FirmwarePlanRow> plan() const { return firmware_plan(devices(), choices_from(files)); }
    // Starts the run and notes each device's state as it changes.
    FirmwareCampaignJob *start(const QList<FirmwarePlanRow> &rows, bool first_alone)
    {
        // The handlers are connected after the call returns, so events holds what the job emits
        // from then on.
        job = session.update_firmware_campaign(rows, first_alone);
        QObject::connect(job, &FirmwareCampaignJob::device_changed, &session, [this](int index) {
            // The text is the serial number, a space and the state, as in "1001 прошивка…". when()
            // searches for exactly this form, so both must change together.
            const QString event = QStringLiteral("%1 %2").arg(job->row(index).device.text(&DeviceRecord::serial_dec),
                                                               firmware_state_text(job->report(index).state));
            // device_changed also comes when just the progress moved, and such repeats are dropped
            // here. On an empty list value(-1) gives an empty string instead of reading out of
            // range. With two lines interleaved a state can still be noted twice, which does no
            // harm as when() takes the first.
            if (events.value(events.size() - 1) != event)
                events << event;
        });
        // Everything needed from the job is copied here, as it goes away after its result. Setting
        // ended first is fine: wait_for_end() looks at it again once this handler has returned,
        // with outcomes and report filled.
        QObject::connect(job, &DeviceJob::result, &session, [this](DeviceJob::Outcome outcome) {
            ended = true;
            result = outcome;
            for (int i = 0; i < job->row_count(); ++i) {
                const FirmwareCampaignJob::Report &report = job->report(i);
                // The reason is added just when there is one: "1001: обновлено" without, "1002:
                // пропущено: устройство не отвечает: no answer" with. An updated device may carry
                // a reason too, when its address and speed had to be restored.
                outcomes << job->row(i).device.text(&DeviceRecord::serial_dec) + ": " + firmware_state_text(report.state)
                        + (report.reason.isEmpty() ? QString() : ": " + report.reason);
            }
            // Outside the loop the name report means the member again; inside, the local reference
            // hides it.
            report = firmware_report_rows(rows_of(*job), job->reports());
        });
        return job;
    }
    // Copies the rows by the index that row(i) and report(i) share, so they line up with
    // job->reports().
    static QList<FirmwarePlanRow> rows_of(const FirmwareCampaignJob &job)
    {
        QList<FirmwarePlanRow> rows;
        for (int i = 0; i < job.row_count(); ++i)
            rows << job.row(i);
        return rows;
    }
    // Runs the event loop in 10 ms slices, without which neither the job nor its signals would
    // advance. It returns false on a timeout instead of checking itself, so that QVERIFY in the
    // calling test ends that test.
    bool wait_for_end(int timeout_ms = 20000)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!ended && !deadline.hasExpired())
            QTest::qWait(10);
        return ended;
    }
    // Reads the simulator's own state, so it shows what a flash really left on the device whatever
    // the job or the list says.
    QString firmware_on_bus(qint64 serial) const
    {
        return folder.bus_device(serial).value("firmware_version").toString();
    }
    // The serial must be one from DEVICES, since the entry found is dereferenced for its port. The
    // list row is then found by port and serial, not by position.
    QString firmware_listed(qint64 serial) const
    {
        const Device &device = *std::find_if(DEVICES.begin(), DEVICES.end(), [serial](const Device &d) { return d.serial == serial; });
        const int row = row_of_serial(session.devices(), device.port, QString::number(serial));
        return session.devices().cell_text(row, COLUMN_FIRMWARE);
    }
    // When the device first reached the state, in the order of events; -1 when never.
    qsizetype when(qint64 serial, const QString &state) const
    {
        // The whole event text has to match. As -1 sorts before any real index, a "<" check fails
        // when its right-hand event is missing; a missing left-hand one needs its own ">= 0"
        // check.
        return events.indexOf(QString::number(serial) + " " + state);
    }

    LogCapture log;
    ToolFolder folder;
    QStringList files;
    QStringList events;
    QStringList outcomes;
    // Each panel_held value in order; a complete run leaves {true, false}.
    QList<bool> holds;
    QList<QStringList> report;
    bool ended = false;
    // Has a meaning only once ended is true; until then it is just the initial value.
    DeviceJob::Outcome result = DeviceJob::Outcome::Succeeded;
    // Valid until the job's result has been handled. After that, tests use the copies in outcomes
    // and report.
    FirmwareCampaignJob *job = nullptr;
    // Declared last, so it is built after the log and the tool folder and destroyed before them.
    // Its handlers write into the members above, which therefore outlive it.
    DeviceSession session;
};

// Wraps one operation's fault in the shape bus() merges into a device: fault("flash",
// {{"exit_code", 4}}) becomes {"faults": {"flash": {"exit_code": 4}}}.
QJsonObject fault(const QString &operation, const QJsonObject &what)
{
    return QJsonObject{{"faults", QJsonObject{{operation, what}}}};
}
} // namespace

// Each test builds its own Cabinet, so flashed versions, faults and changed addresses don't carry
// over to the next. outcomes() does so once for each row of outcomes_data().
class TestFirmwareCampaign : public QObject
{
    Q_OBJECT

private slots:
    // Registers the type at run time so that QSignalSpy can store the argument of
    // DeviceJob::result, which the tests read back with value<DeviceJob::Outcome>().
    void initTestCase() { qRegisterMetaType<DeviceJob::Outcome>(); }
    void outcomes_data();
    void outcomes();
    void lines_run_side_by_side();
    void stop_lets_the_flashes_under_way_finish();
    void the_port_stays_the_runs_and_single_operations_wait();
    void stop_ends_a_line_still_waiting_for_its_port();
    void a_stop_before_the_first_byte_writes_nothing();
    void no_device_starts_once_the_failures_reach_the_limit();
    void the_report_has_a_row_for_every_device();
#if defined(RIDOZI_TEST_DOWNLOADS)
    // Depends on the same macro as its definition and the HTTP server's header, so the three come
    // and go together.
    void a_failed_download_skips_its_devices();
#endif
};

// Both expected lists follow DEVICES order and are compared index by index. The rows pin down one
// rule above others: a skipped device leaves the run Succeeded and its line going on, while a
// failed one makes the run Failed and ends its line.
void TestFirmwareCampaign::outcomes_data()
{
    QTest::addColumn<QJsonObject>("changes"); // serial -> fields of the device on the bus
    QTest::addColumn<bool>("first_alone");
    QTest::addColumn<DeviceJob::Outcome>("outcome");
    QTest::addColumn<QStringList>("outcomes"); // in plan order: port A's devices, then port B's
    QTest::addColumn<QStringList>("on_bus");   // every device's firmware on the bus afterwards

    const QStringList all_new{"2.5.0", "1.5.0", "2.5.0", "3.1.0", "2.5.0"};
    // The info operation fails with this stderr text, and the text comes back at the end of the
    // skip reason.
    const QJsonObject no_answer = fault("info", {{"exit_code", 4}, {"stderr", "no answer"}});
    // The flash breaks off after one of the three steps set in bus(). The simulated device keeps
    // its old version, so 1001 is still at 2.4.1 in the rows that use this.
    const QJsonObject flash_fails = fault("flash", {{"exit_code", 4}, {"after_steps", 1}});

    QTest::newRow("every device updated, the new version read back")
        << QJsonObject{} << false << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено", "2001: обновлено", "2002: обновлено"}
        << all_new;
    // 1002 keeps 1.4.5, yet 1003 behind it on the same port is updated: a skip doesn't end the
    // line.
    QTest::newRow("a device that does not answer is skipped and nothing is flashed onto it")
        << QJsonObject{{"1002", no_answer}} << false << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: обновлено", "1002: пропущено: устройство не отвечает: no answer", "1003: обновлено",
                       "2001: обновлено", "2002: обновлено"}
        << QStringList{"2.5.0", "1.4.5", "2.5.0", "3.1.0", "2.5.0"};
    // The plan was made for rzrelay6 as listed, but the device now answers rzdimmer2. The
    // signature has to be checked on the device before the flash, or an image for other hardware
    // would be written.
    QTest::newRow("a device that answers with another signature is skipped")
        << QJsonObject{{"1003", QJsonObject{{"firmware_signature", "rzdimmer2"}}}} << false << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: обновлено", "1002: обновлено",
                       "1003: пропущено: устройство ответило с сигнатурой rzdimmer2, файл для rzrelay6",
                       "2001: обновлено", "2002: обновлено"}
        << QStringList{"2.5.0", "1.5.0", "2.4.1", "3.1.0", "2.5.0"};
    // In contrast to a skip, the failure of 1001 leaves 1002 and 1003 untouched. Port B doesn't
    // depend on port A and updates both its devices.
    QTest::newRow("a failed flash ends its line and the other line goes on")
        << QJsonObject{{"1001", flash_fails}} << false << DeviceJob::Outcome::Failed
        << QStringList{"1001: ошибка: Ошибка прошивки (код: 4)", "1002: не начато: остановлено после ошибки", "1003: не начато: остановлено после ошибки",
                       "2001: обновлено", "2002: обновлено"}
        << QStringList{"2.4.1", "1.4.5", "2.4.1", "3.1.0", "2.5.0"};
    // The flash itself reports no error here; the version read back, still 3.0.2, is the one sign
    // that nothing changed.
    QTest::newRow("a flash that leaves the version as it was is a failure, not an update")
        << QJsonObject{{"2001", fault("flash", {{"no_effect", true}})}} << false << DeviceJob::Outcome::Failed
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено",
                       "2001: ошибка: версия прошивки не изменилась: 3.0.2", "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.5.0", "1.5.0", "2.5.0", "3.0.2", "2.3.0"};
    // Without register 131 the flash writes the standard address and speed: the device is looked for at every
    // speed by its serial number and put back before its version is read.
    const QJsonObject reset = QJsonObject{{"register_131", false}};
    // The reset moves the device to address 1 at 19200, away from the 9600 it was listed with, so
    // a search at the old speed alone would miss it.
    const QJsonObject standard_19200{{"standard_modbus_id", 1}, {"standard_baud_rate", 19200}};
    QTest::newRow("a device reset by its flash is found and put back at its address and speed")
        << QJsonObject{{"2001", reset}, {"settings", standard_19200}} << false << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено",
                       "2001: обновлено: сброшено прошивкой, восстановлено: адрес 3, 9600", "2002: обновлено"}
        << all_new;
    // The scan used to find the device crashes. The flash had already succeeded, so the bus holds
    // 3.1.0 although the outcome is an error, and 2002 stays at 2.3.0.
    QJsonObject unfindable = reset;
    unfindable.insert("faults", QJsonObject{{"scan", QJsonObject{{"crash", "abort"}}}});
    QTest::newRow("a reset device that cannot be found ends its line, where it was last seen told")
        << QJsonObject{{"2001", unfindable}} << false << DeviceJob::Outcome::Failed
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено",
                       "2001: ошибка: сброшено прошивкой, не найдено ни на одной скорости (последний раз: адрес 3, 9600)",
                       "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.5.0", "1.5.0", "2.5.0", "3.1.0", "2.3.0"};
    // Here the device is found, at address 1 and 9600, but the address change exits with 1. As
    // above, the new version is on the bus while the outcome is an error, and the reason tells
    // where the device can now be reached.
    QJsonObject stuck = reset;
    stuck.insert("faults", QJsonObject{{"address", QJsonObject{{"exit_code", 1}}}});
    QTest::newRow("a reset device whose address cannot be put back ends its line, where it is told")
        << QJsonObject{{"2001", stuck}} << false << DeviceJob::Outcome::Failed
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено",
                       "2001: ошибка: сброшено прошивкой, найдено: адрес 1, 9600; адрес 3 вернуть не удалось: Ошибка смены адреса (код: 1)",
                       "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.5.0", "1.5.0", "2.5.0", "3.1.0", "2.3.0"};
    // Versions compare as versions: a file named "_3.1" is 3.1.0.
    QTest::newRow("a device reporting 3.1.0 after a file named 3.1 is updated")
        << QJsonObject{{"2001", fault("flash", {{"reports_version", "3.1.0"}})},
                       {"files", QJsonArray{"rzrelay6_2.5.0.wbfw", "rzinput8_1.5.0.wbfw", "rztemp4_3.1.wbfw"}}}
        << false
        << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено", "2001: обновлено", "2002: обновлено"}
        << all_new;
    // 3.2.0 is newer than the file's 3.1.0 and still a failure: the version read back must equal
    // the expected one, not merely reach it.
    QTest::newRow("a device reporting another version than its file's is a failure")
        << QJsonObject{{"2001", fault("flash", {{"reports_version", "3.2.0"}})}} << false << DeviceJob::Outcome::Failed
        << QStringList{"1001: обновлено", "1002: обновлено", "1003: обновлено",
                       "2001: ошибка: после прошивки версия 3.2.0, ожидалась 3.1.0", "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.5.0", "1.5.0", "2.5.0", "3.2.0", "2.3.0"};
    // The same fault as in the row where port B went on. With first_alone set, port B hasn't
    // started when 1001 fails, so it keeps 3.0.2 and 2.3.0.
    QTest::newRow("first device alone: its failure ends the whole run")
        << QJsonObject{{"1001", flash_fails}} << true << DeviceJob::Outcome::Failed
        << QStringList{"1001: ошибка: Ошибка прошивки (код: 4)", "1002: не начато: остановлено после ошибки",
                       "1003: не начато: остановлено после ошибки", "2001: не начато: остановлено после ошибки",
                       "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.4.1", "1.4.5", "2.4.1", "3.0.2", "2.3.0"};
    // A skipped device has shown nothing about the update, so it neither ends the run nor counts
    // as the trial: the other four are still updated.
    QTest::newRow("first device alone: a skipped one hands the turn on, then every line runs")
        << QJsonObject{{"1001", no_answer}} << true << DeviceJob::Outcome::Succeeded
        << QStringList{"1001: пропущено: устройство не отвечает: no answer", "1002: обновлено", "1003: обновлено",
                       "2001: обновлено", "2002: обновлено"}
        << QStringList{"2.4.1", "1.5.0", "2.5.0", "3.1.0", "2.5.0"};
    // An unchanged version counts as a failure for the trial device just as a flash error does, so
    // nothing else is touched.
    QTest::newRow("first device alone: a version it does not report ends the whole run")
        << QJsonObject{{"1001", fault("flash", {{"no_effect", true}})}} << true << DeviceJob::Outcome::Failed
        << QStringList{"1001: ошибка: версия прошивки не изменилась: 2.4.1", "1002: не начато: остановлено после ошибки",
                       "1003: не начато: остановлено после ошибки", "2001: не начато: остановлено после ошибки",
                       "2002: не начато: остановлено после ошибки"}
        << QStringList{"2.4.1", "1.4.5", "2.4.1", "3.0.2", "2.3.0"};
}

void TestFirmwareCampaign::outcomes()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, first_alone);
    QFETCH(DeviceJob::Outcome, outcome);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, on_bus);
    // The whole object goes to bus(), which looks up serial numbers and "settings"; a "files"
    // entry has no effect there and is handled below.
    Cabinet cabinet(bus(changes));
    // "files" among the changes: the folder's files in place of the usual ones.
    if (changes.contains("files")) {
        for (const QString &file : std::as_const(cabinet.files))
            QFile::remove(file);
        // Must come before plan(), which picks each signature's file from cabinet.files. The old
        // files are removed first so that the folder holds the same set as the list.
        cabinet.files = write_files(cabinet.folder.base(), changes.value("files").toVariant().toStringList());
    }
    cabinet.start(cabinet.plan(), first_alone);
    QVERIFY(cabinet.wait_for_end());
    QCOMPARE_TEXT(cabinet.outcomes, outcomes);
    QCOMPARE(cabinet.result, outcome);
    QStringList firmware;
    for (const Device &device : DEVICES)
        firmware << cabinet.firmware_on_bus(device.serial);
    QCOMPARE(firmware, on_bus);
    // The list shows what each device answered last: its new version once updated.
    for (int i = 0; i < DEVICES.size(); ++i) {
        // Picks the devices updated without a remark. A text such as "обновлено: сброшено
        // прошивкой, …" ends differently, so a restored device isn't checked against the list
        // here.
        if (outcomes[i].endsWith("обновлено"))
            QCOMPARE(cabinet.firmware_listed(DEVICES[i].serial), on_bus[i]);
    }
    // The panel was held for the run and let go once its result had been told.
    QTRY_COMPARE_WITH_TIMEOUT(cabinet.holds, (QList<bool>{true, false}), 2000);
}

void TestFirmwareCampaign::lines_run_side_by_side()
{
    // Flashes of 600 ms leave a wide window in which both ports can be seen flashing at once.
    Cabinet cabinet(bus({}, 600));
    cabinet.start(cabinet.plan(), false);
    QVERIFY(cabinet.wait_for_end());
    // Port B's first flash starts while port A's first one still runs.
    QVERIFY(cabinet.when(1001, "прошивка…") >= 0);
    QVERIFY(cabinet.when(2001, "прошивка…") >= 0);
    // The version check of 1001 follows its flash, so a start of 2001 before that check means the
    // two flashes overlapped. Run one after the other, the order would be reversed. The events are
    // printed if it fails.
    QVERIFY2(cabinet.when(2001, "прошивка…") < cabinet.when(1001, "проверка версии…"), qPrintable(cabinet.events.join(", ")));
    // Each line's devices one after another.
    QVERIFY(cabinet.when(1001, "обновлено") < cabinet.when(1002, "проверка…"));
    QVERIFY(cabinet.when(1002, "обновлено") < cabinet.when(1003, "проверка…"));
    QVERIFY(cabinet.when(2001, "обновлено") < cabinet.when(2002, "проверка…"));
}

void TestFirmwareCampaign::stop_lets_the_flashes_under_way_finish()
{
    Cabinet cabinet(bus({}, 600));
    FirmwareCampaignJob *job = cabinet.start(cabinet.plan(), false);
    // Index 0 is 1001. Progress above 0 means that writing has begun, so the stop has to let that
    // flash finish. The condition can hold for several progress changes, so stop() may be called
    // more than once.
    QObject::connect(job, &FirmwareCampaignJob::device_changed, job, [job](int index) {
        if (index == 0 && job->report(0).state == FirmwareCampaignJob::State::Updating && job->report(0).progress > 0)
            job->stop();
    });
    QVERIFY(cabinet.wait_for_end());
    // 2001 was being flashed on port B at the same time and is finished as well. The two updated
    // and the three not started make up the five counted in the log line below.
    QCOMPARE_TEXT(cabinet.outcomes, (QStringList{"1001: обновлено", "1002: не начато: обновление остановлено",
                                                 "1003: не начато: обновление остановлено", "2001: обновлено",
                                                 "2002: не начато: обновление остановлено"}));
    QCOMPARE(cabinet.firmware_on_bus(1001), QString("2.5.0"));
    QCOMPARE(cabinet.firmware_on_bus(2002), QString("2.3.0"));
    QVERIFY(cabinet.log.contains("🛑 Обновление прошивок остановлено: обновлено 2, не требуется 0, пропущено 0, ошибок 0, не начато 3"));
}

void TestFirmwareCampaign::the_port_stays_the_runs_and_single_operations_wait()
{
    // With 300 ms flashes the run is still going while the address change and the search are
    // requested.
    Cabinet cabinet(bus({}, 300));
    FirmwareCampaignJob *job = cabinet.start(cabinet.plan(), false);
    QSignalSpy busy_spy(job, &DeviceJob::result);
    // A single-device operation is refused while the run holds the program's guard.
    DeviceJob *change = cabinet.session.change_address(listed(DEVICES[0]), 40);
    // The spy is attached after the call, so it relies on the refusal arriving through the event
    // loop.
    QSignalSpy change_spy(change, &DeviceJob::result);
    QVERIFY(change_spy.wait(2000));
    QCOMPARE(change_spy.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::Busy);
    // A search of port B waits until the line of port B has done all its devices.
    DeviceJob *scan = cabinet.session.start_search({PORT_B, "9600", false, false});
    QSignalSpy scan_spy(scan, &DeviceJob::result);
    QVERIFY(cabinet.wait_for_end());
    // The search may already have ended along with the run. The count is looked at first because
    // wait() waits for a further signal and would time out.
    QVERIFY(scan_spy.count() == 1 || scan_spy.wait(5000));
    const QStringList &log = cabinet.log.lines;
    const qsizetype waiting = log.indexOf("⏳ На порту /dev/ttyUSB1 идёт операция с устройством: поиск устройств начнётся после него");
    const qsizetype last_flash_of_b = log.lastIndexOf("✅ Прошивка обновлена: RZ-RELAY6 (адрес 4, порт /dev/ttyUSB1), версия 2.5.0");
    const qsizetype scanned = log.indexOf("✅ Найдено устройств: 5");
    // Three positions in one log prove the order: the search says it waits, the last device of
    // port B is updated, then the search reports its result.
    QVERIFY2(waiting >= 0 && last_flash_of_b > waiting && scanned > last_flash_of_b, qPrintable(log.join('\n')));
    // The refused change really did nothing: 1001 is still at address 12, not 40.
    QCOMPARE(cabinet.folder.bus_device(1001).value("modbus_id").toInt(), 12);
    // The guard is the program's own again.
    DeviceJob *again = cabinet.session.change_address(listed(DEVICES[0]), 40);
    QSignalSpy again_spy(again, &DeviceJob::result);
    QVERIFY(again_spy.wait(5000));
    QCOMPARE(again_spy.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::Succeeded);
}

void TestFirmwareCampaign::a_stop_before_the_first_byte_writes_nothing()
{
    // The first device of each line answers its register check slowly: the stop comes while the checks only read.
    const QJsonObject slow_check{{"faults", QJsonObject{{"check", QJsonObject{{"delay_ms", 2000}}}}}};
    // The 2 s check delay holds both lines at a point where the state is already Updating but no
    // byte has been written.
    Cabinet cabinet(bus({{"1001", slow_check}, {"2001", slow_check}}));
    FirmwareCampaignJob *job = cabinet.start(cabinet.plan(), false);
    // Indexes 0 and 3 are 1001 and 2001, the first devices of the two lines. Both must be in this
    // state before the stop, or one of them would end with the plain reason of a device not
    // reached.
    QTRY_VERIFY_WITH_TIMEOUT(job->report(0).state == FirmwareCampaignJob::State::Updating
                                 && job->report(3).state == FirmwareCampaignJob::State::Updating,
                             5000);
    job->stop();
    QVERIFY(cabinet.wait_for_end());
    // The two devices that were being checked get a reason of their own, "до начала записи"; the
    // three behind them get the plain one.
    QCOMPARE_TEXT(cabinet.outcomes, (QStringList{"1001: не начато: обновление остановлено до начала записи",
                                                 "1002: не начато: обновление остановлено",
                                                 "1003: не начато: обновление остановлено",
                                                 "2001: не начато: обновление остановлено до начала записи",
                                                 "2002: не начато: обновление остановлено"}));
    for (const Device &device : DEVICES)
        QCOMPARE(cabinet.firmware_on_bus(device.serial), QString(device.firmware));
}

void TestFirmwareCampaign::stop_ends_a_line_still_waiting_for_its_port()
{
    // A slow scan holds port A when the run starts: its line waits while port B's goes on.
    Cabinet cabinet(bus({{"settings", QJsonObject{{"scan_pause_ms", 1500}}}}, 1500));
    DeviceJob *scan = cabinet.session.start_search({PORT_A, "9600", false, false});
    QVERIFY(scan);
    // The scan must really be running before the campaign starts, otherwise the run could get port
    // A first and no line would be waiting.
    QTRY_VERIFY_WITH_TIMEOUT(cabinet.session.is_scanner_running(), 5000);
    FirmwareCampaignJob *job = cabinet.start(cabinet.plan(), false);
    // Stopped once port B's first flash is under way: the flash is finished.
    QTRY_VERIFY_WITH_TIMEOUT(job->report(3).state == FirmwareCampaignJob::State::Updating && job->report(3).progress > 0, 5000);
    job->stop();
    QVERIFY(cabinet.wait_for_end());
    // 1001 has the plain reason without "до начала записи", as its line was still waiting for the
    // port. The stop has to end that wait too, not just the lines at work.
    QCOMPARE_TEXT(cabinet.outcomes, (QStringList{"1001: не начато: обновление остановлено", "1002: не начато: обновление остановлено",
                                                 "1003: не начато: обновление остановлено", "2001: обновлено",
                                                 "2002: не начато: обновление остановлено"}));
    QCOMPARE(cabinet.firmware_on_bus(1001), QString("2.4.1"));
}

void TestFirmwareCampaign::no_device_starts_once_the_failures_reach_the_limit()
{
    // The relay of port A fails early; port B's first device is then under way and finishes.
    Cabinet cabinet(bus({{"1001", fault("flash", {{"exit_code", 4}, {"after_steps", 1}})}}, 600));
    // Started through the session directly, since Cabinet::start() has no way to pass the limit,
    // here 1. The cabinet's ended and outcomes therefore stay unset, and the test collects its
    // own.
    FirmwareCampaignJob *job = cabinet.session.update_firmware_campaign(cabinet.plan(), false, 1);
    // The job goes after its result: what it reports is read there.
    QStringList outcomes;
    QObject::connect(job, &DeviceJob::result, &cabinet.session, [job, &outcomes] {
        for (int i = 0; i < job->row_count(); ++i)
            outcomes << job->row(i).device.text(&DeviceRecord::serial_dec) + ": " + firmware_outcome_code(job->report(i)) + " "
                    + job->report(i).reason_code;
    });
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), 20000);
    // 2002 is on the other port and still doesn't start: the limit counts for the whole run. 1002
    // and 1003 get max_failures too, where the report test, run without this argument, has
    // after_failure. The space after "updated" is there because that reason code is empty.
    QCOMPARE_TEXT(outcomes, (QStringList{"1001: failed flash_failed", "1002: not_started max_failures",
                                         "1003: not_started max_failures", "2001: updated ", "2002: not_started max_failures"}));
}

void TestFirmwareCampaign::the_report_has_a_row_for_every_device()
{
    // One flash failure and one silent device, plus the row unchosen below, put failed, not
    // started and two kinds of skip into one report.
    Cabinet cabinet(bus({{"1001", fault("flash", {{"exit_code", 4}, {"after_steps", 1}})},
                         {"2002", fault("info", {{"exit_code", 4}, {"stderr", "no answer"}})}}));
    QList<FirmwarePlanRow> plan = cabinet.plan();
    // Already up to date: not chosen.
    plan[3].chosen = false;
    // The unchosen row is passed along with the others, so it still gets its line in the report,
    // and port B goes on to 2002.
    cabinet.start(plan, false);
    QVERIFY(cabinet.wait_for_end());
    const QByteArray csv = device_list_csv(firmware_report_headers(), cabinet.report);
    // Compares the exact text, including the byte order mark at the start and the CRLF line ends.
    // No device was updated in this run, so the "Версия после" column is empty in the five rows.
    QCOMPARE_TEXT(QString::fromUtf8(csv),
                  "\uFEFFПорт,Скорость,Адрес,Серийный номер,Устройство,Сигнатура,Версия до,Файл,Версия после,Итог,Причина,"
                  "Код итога,Код причины\r\n"
                  "/dev/ttyUSB0,9600,12,1001,RZ-RELAY6,rzrelay6,2.4.1,rzrelay6_2.5.0.wbfw,,ошибка,Ошибка прошивки (код: 4),"
                  "failed,flash_failed\r\n"
                  "/dev/ttyUSB0,9600,13,1002,RZ-INPUT8,rzinput8,1.4.5,rzinput8_1.5.0.wbfw,,не начато,остановлено после ошибки,"
                  "not_started,after_failure\r\n"
                  "/dev/ttyUSB0,9600,14,1003,RZ-RELAY6,rzrelay6,2.4.1,rzrelay6_2.5.0.wbfw,,не начато,остановлено после ошибки,"
                  "not_started,after_failure\r\n"
                  "/dev/ttyUSB1,9600,3,2001,RZ-TEMP4,rztemp4,3.0.2,rztemp4_3.1.0.wbfw,,пропущено,не выбрано,skipped,not_chosen\r\n"
                  "/dev/ttyUSB1,9600,4,2002,RZ-RELAY6,rzrelay6,2.3.0,rzrelay6_2.5.0.wbfw,,пропущено,"
                  "устройство не отвечает: no answer,skipped,no_answer\r\n");
}

#if defined(RIDOZI_TEST_DOWNLOADS)
void TestFirmwareCampaign::a_failed_download_skips_its_devices()
{
    // The server has the relays' firmware only, and names its version.
    TestHttpServer http(TestHttpServer::Mode::Answer, "/fw/by-signature/rzrelay6/main/latest.wbfw", "relay image",
                        "Content-Disposition: attachment; filename=\"rzrelay6_2.5.0.wbfw\"\r\n");
    QVERIFY(!http.base_url().isEmpty());
    Cabinet cabinet(bus());
    cabinet.session.set_firmware_server(http.base_url());
    QTemporaryDir downloads;
    LatestFirmwareJob *download = cabinet.session.download_latest_firmware(plan_signatures(cabinet.devices()), downloads.path());
    QHash<QString, FirmwareChoice> choices;
    bool downloaded = false;
    // The choices are copied inside the handler, as the download job, like the campaign, is not to
    // be read after its result.
    QObject::connect(download, &DeviceJob::result, download, [&] {
        choices = download->choices();
        downloaded = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(downloaded, 10000);
    // Each signature once.
    QCOMPARE(http.request_paths().size(), 3);
    // Uses the downloaded choices instead of plan(), which would take the files the cabinet wrote
    // to its own folder.
    const QList<FirmwarePlanRow> plan = firmware_plan(cabinet.devices(), choices);
    cabinet.start(plan, true);
    QVERIFY(cabinet.wait_for_end());
    const QString not_downloaded = "пропущено: прошивка не скачана: Ошибка скачивания: ";
    // Checked first so that the indexing below stays in range.
    QCOMPARE(cabinet.outcomes.size(), 5);
    QCOMPARE(cabinet.outcomes[0], QString("1001: обновлено"));
    // Just the beginning is compared; the rest of the text is the download error's own wording.
    QVERIFY2(cabinet.outcomes[1].startsWith("1002: " + not_downloaded), qPrintable(cabinet.outcomes[1]));
    QCOMPARE(cabinet.outcomes[2], QString("1003: обновлено"));
    QVERIFY2(cabinet.outcomes[3].startsWith("2001: " + not_downloaded), qPrintable(cabinet.outcomes[3]));
    QCOMPARE(cabinet.outcomes[4], QString("2002: обновлено"));
    // The flashed file bears the name from the header, not the latest.wbfw of the request.
    QCOMPARE(cabinet.folder.bus_device(1003).value("firmware_file").toString(), QString("rzrelay6_2.5.0.wbfw"));
    // No file was recorded for 1002, so its failed download led to no flash at all.
    QVERIFY(cabinet.folder.bus_device(1002).value("firmware_file").isUndefined());
}
#endif

QTEST_MAIN(TestFirmwareCampaign)
#include "tst_firmware_campaign.moc"
