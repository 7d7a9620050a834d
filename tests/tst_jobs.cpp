/*
 * Runs the program's jobs against simulated tools and checks what they report, log and leave
 * behind. A job gets its port from a PortGate, and those that change a device also pass an
 * OperationManager, which lets one operation run at a time. Each test sets up its tools, starts
 * the job, and waits on its result signal through ResultWatch, which has to exist before start().
 * The outcome is then compared with the log and with the state of the simulated bus or folder.
 * Killed jobs have to end at once and report nothing.
 */
#include "testsupport.h"
#include "helpers/http_server.h"

#include "core/app/constants.h"
#include "core/tools/device_manager.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operations.h"
#include "core/jobs/device_details_job.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/scan_job.h"
#include "core/platform/path_file.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"
#include "core/platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

// Lets the outcome travel in a QVariant, which is how QSignalSpy keeps signal arguments and how
// ResultWatch::outcome() reads them back.
Q_DECLARE_METATYPE(DeviceJob::Outcome)

namespace {
const QString PORT = "/dev/ttyUSB0";

// One relay at address 12 on PORT at 9600, with the given faults, a second device on the same line and a third
// on another port.
QByteArray bus(const QJsonObject &faults = {}, const QJsonObject &settings = {})
{
    QJsonObject relay{{"model", "RZ-RELAY6"}, {"modbus_id", 12}, {"serial", 1001}, {"baud_rate", 9600},
                      {"bootloader_version", "1.2.0"}, {"firmware_version", "2.4.1"},
                      {"firmware_signature", "rzrelay6"}, {"register_131", true}, {"faults", faults}};
    // These two have no versions or signature of their own here, so a test that queries the
    // neighbour can only rely on the beginning of its answer.
    QJsonObject neighbour{{"model", "RZ-TEMP4"}, {"modbus_id", 3}, {"serial", 2002}, {"baud_rate", 9600}};
    QJsonObject other_line{{"model", "RZ-INPUT8"}, {"modbus_id", 5}, {"serial", 3003}, {"baud_rate", 9600}};
    QJsonObject all_settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 200}, {"flash_steps", 4}};
    // The caller's settings win, because insert() replaces a key that is already there:
    // {"scan_pause_ms", 2000} takes the place of 0, while the flash settings stay at 200 ms and 4
    // steps.
    for (auto it = settings.begin(); it != settings.end(); ++it)
        all_settings.insert(it.key(), it.value());
    const QJsonObject root{
        {"settings", all_settings},
        {"ports", QJsonArray{QJsonObject{{"name", PORT}, {"devices", QJsonArray{relay, neighbour}}},
                             QJsonObject{{"name", "/dev/ttyUSB1"}, {"devices", QJsonArray{other_line}}}}}};
    return QJsonDocument(root).toJson();
}

DeviceRecord relay(const QString &port = PORT)
{
    // Describes the device at address 12 with serial 1001, as bus() has it. With another port the
    // record points at a line where no device has that address, which is enough for tests that
    // care only about the port.
    return test_device({{&DeviceRecord::modbus_id, "12"},
                        {&DeviceRecord::serial_dec, "1001"},
                        {&DeviceRecord::port, port},
                        {&DeviceRecord::signature, "rzrelay6"}});
}

QString tool(const ToolFolder &folder, const QString &tool_id)
{
    // The file name depends on the system, so it is asked for the current one and not written out.
    return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
}

// A stand-in tool that notes its process id and then runs on until it is ended.
void write_lingering_tool(const QString &path, const QString &pid_file)
{
    // The 30 seconds are far beyond the limits used in the tests, so if the process is gone
    // earlier, the job has ended it.
    write_stand_in(path, "pid " + pid_file + "\nsleep 30000");
}

// A firmware file for the relay; the simulated flasher reads its version from the name.
QString write_firmware(const ToolFolder &folder)
{
    const QString path = folder.base() + "/rzrelay6_2.5.0.wbfw";
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("image");
    return path;
}

bool process_alive(const QString &pid_file)
{
    // False both before the tool has written its id and after the process has ended. A test
    // therefore first waits for true, to know that the tool ran, and only then takes false as
    // proof that it was ended.
    const std::optional<qint64> pid = read_pid(pid_file);
    return pid && process_running(*pid);
}

// The result a job reported, waited for with a time-out.
struct ResultWatch {
    // The spy connects here, so a watch made after start() could miss a result.
    explicit ResultWatch(DeviceJob *job)
        : spy(job, &DeviceJob::result)
    {
    }
    // True once exactly one result came, within the time-out.
    bool wait(int timeout_ms = 8000)
    {
        // Checks the count first, because a result that has already come would not wake
        // spy.wait(), which waits for a further one. A time-out gives false, and so does a second
        // result: 2 is not 1.
        return spy.count() > 0 || spy.wait(timeout_ms) ? spy.count() == 1 : false;
    }
    // Both readers take the first result's arguments, outcome and then message, and may be called
    // only after wait() has returned true, as an empty spy has no entry 0.
    DeviceJob::Outcome outcome() const { return spy.at(0).at(0).value<DeviceJob::Outcome>(); }
    QString message() const { return spy.at(0).at(1).toString(); }
    QSignalSpy spy;
};

enum class Change { Address, Speed };

std::unique_ptr<DeviceJob> change_job(Change change, OperationManager &operations, PortGate &gate,
                                      const DeviceRecord &device)
{
    auto job = std::make_unique<ToolOperationJob>(
        operations, gate, device, change == Change::Address ? address_change(device, 20) : speed_change(device, "19200"));
    // The unique_ptr owns the job. With automatic deletion left on, the job would delete itself at
    // its end and be deleted a second time here, and the test could not read it afterwards. The
    // jobs made on the stack below need the same setting.
    job->set_auto_delete(false);
    return job;
}
} // namespace

class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void address_and_speed_changes_data();
    void address_and_speed_changes();
    void firmware_update_data();
    void firmware_update();
    void firmware_update_killed_in_each_step_data();
    void firmware_update_killed_in_each_step();
    void details_query_data();
    void details_query();
    void details_query_past_its_limit_kills_its_tool();
#if defined(RIDOZI_TEST_DOWNLOADS) // a local HTTP server and curl
    void download_data();
    void download();
#endif
    void download_with_a_stand_in_curl_data();
    void download_with_a_stand_in_curl();
    void scan_data();
    void scan();
    void an_operation_waits_for_a_query_on_its_port_only();
    void a_query_waits_for_an_operation_on_its_port_data();
    void a_query_waits_for_an_operation_on_its_port();
    void a_killed_search_lets_its_port_go_only_once_its_scanner_is_gone_data();
    void a_killed_search_lets_its_port_go_only_once_its_scanner_is_gone();
};

void TestJobs::initTestCase()
{
    // Done once before the tests, so that the spies can record the outcome as a signal argument.
    qRegisterMetaType<DeviceJob::Outcome>();
}

void TestJobs::address_and_speed_changes_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("fault"); // "": none; "missing": no tools at all
    QTest::addColumn<bool>("kill");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("message"); // empty with no result expected
    QTest::addColumn<QString>("outcome_line");
    // The same four endings are laid out for both changes, with only the texts differing. The
    // message "ok" is a marker for success and not a text the job reports.
    for (const Change change : {Change::Address, Change::Speed}) {
        const bool address = change == Change::Address;
        const char *name = address ? "address" : "speed";
        QTest::addRow("%s change succeeds", name)
            << change << "" << false << true << "ok"
            << (address ? "✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 20"
                        : "✅ Скорость успешно изменена\nСтарая скорость: 9600\nНовая скорость: 19200");
        QTest::addRow("%s tool fails", name)
            << change << "exit" << false << true
            << (address ? "Ошибка смены адреса (код: 5)" : "Ошибка изменения скорости (код: 5)") << "";
        QTest::addRow("%s tool cannot start", name)
            << change << "missing" << false << false << ""
            << (address ? "❌ Не удалось запустить процесс смены адреса"
                        : "❌ Не удалось запустить процесс изменения скорости");
        QTest::addRow("%s killed while its tool runs", name) << change << "slow" << true << true << "" << "";
    }
}

void TestJobs::address_and_speed_changes()
{
    QFETCH(Change, change);
    QFETCH(QString, fault);
    QFETCH(bool, kill);
    QFETCH(bool, started);
    QFETCH(QString, message);
    QFETCH(QString, outcome_line);
    // The name is also the key under which the simulator looks for the fault of that tool.
    const QString operation = change == Change::Address ? "address" : "speed";
    QJsonObject faults;
    if (fault == "exit")
        faults.insert(operation, QJsonObject{{"exit_code", 5}, {"stderr", "no answer"}});
    if (fault == "slow")
        faults.insert(operation, QJsonObject{{"delay_ms", 3000}});
    ToolFolder folder;
    // For "missing" the folder is left without any tool, so the process cannot be started.
    if (fault != "missing")
        folder.install_simulator(bus(faults));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    const std::unique_ptr<DeviceJob> job = change_job(change, operations, gate, relay());
    ResultWatch watch(job.get());

    job->start();
    // Every ending comes after start() has returned.
    QVERIFY(watch.spy.isEmpty());
    // A tool that cannot be started is an outcome of its own, NotStarted, with the reason in
    // start_error(), and not a failure with an exit code.
    if (!started) {
        QVERIFY(watch.wait());
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::NotStarted);
        QVERIFY(!job->start_error().isEmpty());
        QCOMPARE(log.lines.last(), outcome_line);
        return;
    }
    if (kill) {
        // The kill has to hit a running tool. The fault holds its answer back for 3000 ms, so the
        // change has not been made yet and the address or speed must still be the old one.
        QTRY_VERIFY_WITH_TIMEOUT(operations.is_running(), 3000);
        job->kill();
        QVERIFY(!operations.is_running());
        // Gives events that are already queued time to arrive; a result that slipped out after the
        // kill would show up now.
        QTest::qWait(100);
        QVERIFY(watch.spy.isEmpty());
    } else {
        QVERIFY(watch.wait());
        const bool succeeded = message == "ok";
        QCOMPARE(watch.outcome(), succeeded ? DeviceJob::Outcome::Succeeded : DeviceJob::Outcome::Failed);
        if (!succeeded)
            QCOMPARE_TEXT(watch.message(), message);
        else
            QVERIFY(log.contains(outcome_line));
    }
    // The device's own state decides: 12 becomes 20, or 9600 becomes 19200, only on success. After
    // a failure, or a kill in time, the old value has to stand.
    const QJsonObject device = folder.bus_device(1001);
    const bool changed = message == "ok";
    if (change == Change::Address)
        QCOMPARE(device.value("modbus_id").toInt(), changed ? 20 : 12);
    else
        QCOMPARE(device.value("baud_rate").toInt(), changed ? 19200 : 9600);
}

void TestJobs::firmware_update_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message"); // empty: success
    QTest::newRow("flashes and completes") << "" << "";
    QTest::newRow("flasher fails") << "flash" << "Ошибка прошивки (код: 4)";
    QTest::newRow("flasher cannot start") << "no flasher" << "Не удалось запустить процесс прошивки";
}

void TestJobs::firmware_update()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    ToolFolder folder;
    QJsonObject faults;
    // The flasher gives up after 2 of the 4 steps, so this is a failure in the middle of writing
    // and not one at the start.
    if (fault == "flash")
        faults.insert("flash", QJsonObject{{"after_steps", 2}, {"exit_code", 4}});
    folder.install_simulator(bus(faults));
    // Only the flasher is removed and the other tools stay. The update then gets under way and
    // fails at flashing, so the outcome is Failed, unlike the NotStarted of a change whose only
    // tool is missing.
    if (fault == "no flasher")
        QFile::remove(tool(folder, TOOL_FLASHER));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    const QString file = write_firmware(folder);
    // The two times are the pauses before flashing and before completion, shortened to 10 ms so
    // that the test does not wait for them.
    FirmwareUpdateJob job(operations, gate, relay(), file, {10ms, 10ms});
    job.set_auto_delete(false);
    ResultWatch watch(&job);
    QSignalSpy progress(&job, &DeviceJob::progress);

    job.start();
    QVERIFY(watch.wait());
    // Done means that the job has ended, whether well or badly; the outcome tells which.
    QCOMPARE(job.step(), FirmwareUpdateJob::Step::Done);
    if (message.isEmpty()) {
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::Succeeded);
        QCOMPARE(progress.last().at(0).toInt(), 100);
        QVERIFY(log.contains("⚡ Прошиваем с текущими настройками (-J)"));
        QCOMPARE_TEXT(log.lines.last(), QString("🎉 Обновление прошивки полностью завершено!"));
        QCOMPARE(folder.bus_device(1001).value("firmware_version").toString(), QString("2.5.0"));
        return;
    }
    QCOMPARE(watch.outcome(), DeviceJob::Outcome::Failed);
    QCOMPARE_TEXT(watch.message(), message);
    // A failed or never started flash leaves the device reporting its old version.
    QCOMPARE(folder.bus_device(1001).value("firmware_version").toString(), QString("2.4.1"));
}

void TestJobs::firmware_update_killed_in_each_step_data()
{
    QTest::addColumn<FirmwareUpdateJob::Step>("step");
    QTest::newRow("while the register check runs") << FirmwareUpdateJob::Step::CheckingSupport;
    QTest::newRow("in the pause before flashing") << FirmwareUpdateJob::Step::WaitingToFlash;
    QTest::newRow("while flashing") << FirmwareUpdateJob::Step::Flashing;
    QTest::newRow("in the pause before completion") << FirmwareUpdateJob::Step::WaitingToComplete;
}

// A killed update takes no step after the one it was in, and tells nothing.
void TestJobs::firmware_update_killed_in_each_step()
{
    QFETCH(FirmwareUpdateJob::Step, step);
    ToolFolder folder;
    QJsonObject faults;
    // The step under test is stretched to 3000 ms and the others are kept short, so that the wait
    // below finds the job inside it. The register check is stretched by a fault, flashing by its
    // duration, and the two pauses by the job's own times.
    if (step == FirmwareUpdateJob::Step::CheckingSupport)
        faults.insert("check", QJsonObject{{"delay_ms", 3000}});
    folder.install_simulator(bus(faults, {{"flash_duration_ms", step == FirmwareUpdateJob::Step::Flashing ? 3000 : 100}}));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    const bool long_flash_pause = step == FirmwareUpdateJob::Step::WaitingToFlash;
    const bool long_completion = step == FirmwareUpdateJob::Step::WaitingToComplete;
    FirmwareUpdateJob job(operations, gate, relay(), write_firmware(folder),
                          {long_flash_pause ? 3000ms : 10ms, long_completion ? 3000ms : 10ms});
    job.set_auto_delete(false);
    ResultWatch watch(&job);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(job.step(), step, 5000);

    job.kill();
    // kill() has to finish its work before it returns: the job is at its end and the operation is
    // released without another turn of the event loop.
    QCOMPARE(job.step(), FirmwareUpdateJob::Step::Done);
    QVERIFY(!operations.is_running());
    // Counted after the kill, so lines it writes itself are allowed, but none may follow in the
    // next 200 ms.
    const qsizetype lines = log.lines.size();
    QTest::qWait(200);
    QVERIFY(watch.spy.isEmpty());
    QCOMPARE(log.lines.size(), lines);
    // In the pause before completion the image is already on the device, so the old version can be
    // expected only for the three earlier steps.
    if (step != FirmwareUpdateJob::Step::WaitingToComplete)
        QCOMPARE(folder.bus_device(1001).value("firmware_version").toString(), QString("2.4.1"));
}

void TestJobs::details_query_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("last_line");
    QTest::newRow("answers") << "" << true << "✅ Устройство 12: Bootloader=1.2.0, Firmware=2.4.1";
    QTest::newRow("flasher fails") << "exit" << false << "❌ Ошибка получения информации устройства 12: no answer";
    QTest::newRow("flasher missing") << "missing" << false << "";
    QTest::newRow("flasher silent past the limit") << "hang" << false << "⏰ Таймаут получения информации устройства 12";
}

void TestJobs::details_query()
{
    QFETCH(QString, fault);
    QFETCH(bool, succeeded);
    QFETCH(QString, last_line);
    ToolFolder folder;
    QJsonObject faults;
    if (fault == "exit")
        faults.insert("info", QJsonObject{{"exit_code", 3}, {"stderr", "no answer"}});
    if (fault == "hang")
        faults.insert("info", QJsonObject{{"hang", true}});
    folder.install_simulator(bus(faults));
    if (fault == "missing")
        QFile::remove(tool(folder, TOOL_FLASHER));
    LogCapture log;
    PortGate gate;
#ifdef Q_OS_WIN
    // Wine takes longer to start a program, the simulator's answer included, on a busy machine.
    constexpr auto limit = 3000ms;
#else
    // The answers come at once, so this is long enough for them and keeps the case of the silent
    // flasher short.
    constexpr auto limit = 300ms;
#endif
    DeviceDetailsJob job(gate, relay(), limit);
    job.set_auto_delete(false);
    ResultWatch watch(&job);
    job.start();
    QVERIFY(watch.wait());
    // A query has no NotStarted ending here: a missing flasher, an error and a time-out are all
    // reported as Failed, with each of the three fields at "N/A".
    QCOMPARE(watch.outcome(), succeeded ? DeviceJob::Outcome::Succeeded : DeviceJob::Outcome::Failed);
    QCOMPARE(job.info().bootloader, QString(succeeded ? "1.2.0" : "N/A"));
    QCOMPARE(job.info().firmware, QString(succeeded ? "2.4.1" : "N/A"));
    QCOMPARE(job.info().signature, QString(succeeded ? "rzrelay6" : "N/A"));
    QCOMPARE_TEXT(log.lines.first(), QString("🔍 Получаем информацию об устройстве 12..."));
    // The rest of the line is the system's own error text, which differs between platforms, so
    // only the beginning is compared.
    if (fault == "missing")
        QVERIFY(log.lines.last().startsWith("❌ Ошибка получения информации устройства 12: "));
    else
        QCOMPARE_TEXT(log.lines.last(), last_line);
    // Whatever the ending, the tool has stopped and the port is free again. A port left taken
    // would block the next job on it.
    QVERIFY(!job.is_tool_running());
    QVERIFY(!gate.is_taken(PORT));
}

// Checks with a real process that a query which runs out of time, and one that is killed, both end
// their tool and do not merely stop listening to it.
void TestJobs::details_query_past_its_limit_kills_its_tool()
{
    ToolFolder folder;
    const QString pid_file = folder.base() + "/pid";
    write_lingering_tool(tool(folder, TOOL_FLASHER), pid_file);
    LogCapture log;
    PortGate gate;
#ifdef Q_OS_WIN
    // Wine takes longer to start a program on a busy machine: the limit must not pass before it runs.
    DeviceDetailsJob job(gate, relay(), 2000ms);
    job.set_auto_delete(false);
#else
    DeviceDetailsJob job(gate, relay(), 200ms);
    job.set_auto_delete(false);
#endif
    ResultWatch watch(&job);
    job.start();
    // Proves that the tool was running before the limit passed; without this, the check that it is
    // gone would also hold for a tool that never started.
    QTRY_VERIFY_WITH_TIMEOUT(process_alive(pid_file), 3000);
    QVERIFY(watch.wait());
    QVERIFY(log.contains("⏰ Таймаут получения информации устройства 12"));
    QVERIFY(!process_alive(pid_file));

    // Killed in the middle, it tells nothing and leaves no tool behind.
    QFile::remove(pid_file);
    // The limit is far off this time, so that it is the kill that ends the tool and not the
    // time-out. The old pid file is gone, so the next check can only see the new process.
    DeviceDetailsJob killed(gate, relay(), 5000ms);
    killed.set_auto_delete(false);
    ResultWatch none(&killed);
    killed.start();
    QTRY_VERIFY_WITH_TIMEOUT(process_alive(pid_file), 3000);
    killed.kill();
    // Checked right after kill(), with no waiting in between: the process must be gone when kill()
    // returns.
    QVERIFY(!process_alive(pid_file));
    QTest::qWait(100);
    QVERIFY(none.spy.isEmpty());
    QVERIFY(!gate.is_taken(PORT));
}

#if defined(RIDOZI_TEST_DOWNLOADS)
// The limit is 500 ms in each case. The error texts are beginnings only, because what follows
// comes from curl or the system.
void TestJobs::download_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<QString>("message"); // what the result says; empty with no result expected
    QTest::newRow("downloads") << "answer" << false << "ok";
    QTest::newRow("server has no such file") << "missing" << false << "Ошибка скачивания: ";
    QTest::newRow("server silent past the limit") << "hang" << false << "Таймаут при скачивании прошивки";
    QTest::newRow("curl cannot start") << "no curl" << false << "Ошибка при скачивании: ";
    QTest::newRow("killed while curl waits") << "hang" << true << "";
}

void TestJobs::download()
{
    QFETCH(QString, server);
    QFETCH(bool, kill);
    QFETCH(QString, message);
    const QByteArray body = "firmware image";
    // For "missing" the server knows only another path, so the job's request meets a file that is
    // not there.
    TestHttpServer http(server == "hang" ? TestHttpServer::Mode::Hang : TestHttpServer::Mode::Answer,
                        server == "missing" ? "/elsewhere" : "/fw/by-signature/rzrelay6/main/latest.wbfw", body);
    QVERIFY(!http.base_url().isEmpty());
    QTemporaryDir downloads;
    // With PATH set to an empty folder, curl cannot be found. let_jobs_begin() makes the job try
    // to start under that PATH, and the old value is put back before the next check, as a failed
    // check leaves the function and would leave PATH changed for later tests.
    const QByteArray path = qgetenv("PATH");
    if (server == "no curl")
        qputenv("PATH", downloads.path().toUtf8());
    LogCapture log;
    FirmwareDownloadJob job(http.base_url(), "rzrelay6", downloads.path(), 500ms);
    job.set_auto_delete(false);
    ResultWatch watch(&job);
    job.start();
    let_jobs_begin();
    qputenv("PATH", path);
    const QString target = downloads.path() + "/rzrelay6_latest.wbfw";
    QCOMPARE(job.file_path(), target);
    if (kill) {
        // A request seen by the server shows that curl is running and waiting, so the kill comes
        // in the middle of a download.
        QTRY_VERIFY_WITH_TIMEOUT(!http.request_paths().isEmpty(), 3000);
        job.kill();
        QTest::qWait(100);
        QVERIFY(watch.spy.isEmpty());
    } else {
        QVERIFY(watch.wait());
    }
    if (message == "ok") {
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::Succeeded);
        QCOMPARE(watch.message(), target);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
    } else if (!message.isEmpty()) {
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::Failed);
        QVERIFY2(watch.message().startsWith(message), qPrintable(watch.message()));
        QVERIFY(log.contains("❌ " + watch.message()));
    }
    // Nothing but a finished download stays in the folder.
    const QStringList left = QDir(downloads.path()).entryList(QDir::Files);
    // After a failure, a time-out or a kill the folder has to be empty, so a partial download
    // cannot be mistaken for firmware.
    QCOMPARE(left, message == "ok" ? QStringList{"rzrelay6_latest.wbfw"} : QStringList{});
}
#endif

void TestJobs::download_with_a_stand_in_curl_data()
{
    QTest::addColumn<QString>("steps"); // curl -sS -L --fail -o PATH URL: ${5} is where the download goes
    QTest::addColumn<QString>("message"); // "ok": the download is in place
    QTest::addColumn<std::chrono::milliseconds>("limit");
    // The stand-in "downloads" its own arguments.
    QTest::newRow("downloaded over an older file") << "args ${5}" << "ok" << std::chrono::milliseconds(10s);
    QTest::newRow("curl fails")
        << "touch ${5}\nerr curl: (22) The requested URL returned error: 404\nexit 22"
        << "Ошибка скачивания: curl: (22) The requested URL returned error: 404" << std::chrono::milliseconds(10s);
    QTest::newRow("curl silent past the limit") << "touch ${5}\nsleep 30000" << "Таймаут при скачивании прошивки"
                                                << std::chrono::milliseconds(500ms);
}

// What the download makes of curl's outcome, on every system: Windows has neither the test server nor curl
// under Wine. An older download stays until a new one is complete, then the new one replaces it.
void TestJobs::download_with_a_stand_in_curl()
{
    QFETCH(QString, steps);
    QFETCH(QString, message);
    QFETCH(std::chrono::milliseconds, limit);
    QTemporaryDir bin;
    // The name is derived from the test program's own file name, which keeps a suffix: test_child
    // gives curl, and test_child.exe gives curl.exe.
    write_stand_in(bin.filePath(QFileInfo(TEST_CHILD_PROGRAM).fileName().replace("test_child", "curl")), steps);
    const PathPrefix on_path(bin.path());
    QTemporaryDir downloads;
    const QString target = downloads.path() + "/rzrelay6_latest.wbfw";
    // Something is already in place under the target name: success has to replace it, and a
    // failure has to leave it as it was.
    QFile older(target);
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("older image");
    older.close();
    LogCapture log;
    FirmwareDownloadJob job("http://firmware.test", "rzrelay6", downloads.path(), limit);
    job.set_auto_delete(false);
    ResultWatch watch(&job);
    job.start();
    QVERIFY(watch.wait());
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    if (message == "ok") {
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::Succeeded);
        QCOMPARE(watch.message(), target);
        // -o, then the answers' headers and the address the redirects end at, which may name the version.
        QCOMPARE(lines.size(), 11);
        // curl writes to a .part file beside the target, which gets its final name only when
        // complete. That is what keeps the older file usable until then.
        QCOMPARE(QDir::fromNativeSeparators(lines[4]), target + ".part");
        QCOMPARE(lines[5], QString("-D"));
        QCOMPARE(QDir::fromNativeSeparators(lines[6]), target + ".headers");
        QCOMPARE(lines.mid(7, 2), (QStringList{"-w", "%{url_effective}"}));
        QCOMPARE(lines[9], QString("http://firmware.test/fw/by-signature/rzrelay6/main/latest.wbfw"));
    } else {
        QCOMPARE(watch.outcome(), DeviceJob::Outcome::Failed);
        QCOMPARE_TEXT(watch.message(), message);
        QVERIFY(log.contains("❌ " + message));
        QCOMPARE(lines, QStringList{"older image"});
    }
    // Neither the .part file nor the .headers file may remain, whatever the outcome.
    QCOMPARE(QDir(downloads.path()).entryList(QDir::Files), QStringList{"rzrelay6_latest.wbfw"});
}

void TestJobs::scan_data()
{
    QTest::addColumn<bool>("tools");
    QTest::addColumn<bool>("kill");
    QTest::newRow("finds the port's device") << true << false;
    QTest::newRow("scanner cannot start") << false << false;
    QTest::newRow("killed while scanning") << true << true;
}

void TestJobs::scan()
{
    QFETCH(bool, tools);
    QFETCH(bool, kill);
    ToolFolder folder;
    // The pause of 2000 ms keeps the scanner busy long enough to be killed in the middle; without
    // a kill there is no pause, and the scan ends quickly.
    if (tools)
        folder.install_simulator(bus({}, {{"scan_pause_ms", kill ? 2000 : 0}}));
    LogCapture log;
    PortGate gate;
    ScanJob job(gate, PORT, "9600", false, false);
    job.set_auto_delete(false);
    QSignalSpy began(&job, &ScanJob::output_began);
    QSignalSpy blocks(&job, &ScanJob::blocks_found);
    ResultWatch finished(&job);
    job.start();
    let_jobs_begin();
    // The search's banner opens the scan.
    QCOMPARE_TEXT(log.lines.value(1).trimmed(), QString("Начинаем поиск устройств..."));
    QCOMPARE_TEXT(log.lines.value(7), QString("🔍 Сканирование сети..."));
    if (!tools) {
        QVERIFY(finished.wait());
        QCOMPARE(finished.outcome(), DeviceJob::Outcome::NotStarted);
        QVERIFY(!job.start_error().isEmpty());
        QVERIFY(!job.is_tool_running());
        return;
    }
    if (kill) {
        // Waits for the scanner's first output, so the kill falls into a scan that is really under
        // way.
        QTRY_VERIFY_WITH_TIMEOUT(!began.isEmpty(), 3000);
        job.kill();
        QVERIFY(!job.is_tool_running());
        QTest::qWait(100);
        QVERIFY(finished.spy.isEmpty());
        return;
    }
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.outcome(), DeviceJob::Outcome::Succeeded);
    QCOMPARE(job.exit_code(), std::optional<int>(0));
    QCOMPARE(began.count(), 1);
    QStringList serials;
    // The same device can turn up in more than one update, and an update may come before its
    // serial is known, so serials are collected once each and only when present.
    for (const QList<QVariant> &signal : blocks) {
        for (const auto &update : signal.at(0).value<QList<ScannerOutputReader::BlockUpdate>>()) {
            QCOMPARE(update.device.port, std::optional<QString>(PORT));
            if (update.device.serial_dec && !serials.contains(*update.device.serial_dec))
                serials << *update.device.serial_dec;
        }
    }
    // The device of another port is not on this one.
    QCOMPARE(serials, (QStringList{"1001", "2002"}));
    QVERIFY(log.contains("Процесс сканирования завершен с кодом: 0"));
}

// Two tools on one line garble each other's frames: an operation asked for while a query talks on its port
// starts once the query has ended; on another port it starts at once.
void TestJobs::an_operation_waits_for_a_query_on_its_port_only()
{
    ToolFolder folder;
    // The query's answer is held back for 600 ms, during which the other jobs are started.
    folder.install_simulator(bus({{"info", QJsonObject{{"delay_ms", 600}}}}));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    DeviceDetailsJob query(gate, relay(), 5000ms);
    query.set_auto_delete(false);
    ResultWatch answered(&query);
    query.start();
    QTRY_VERIFY_WITH_TIMEOUT(query.is_tool_running(), 3000);

    // Only the start matters here. The result is awaited, but its outcome is not checked, as bus()
    // has no device at address 12 on that port.
    ToolOperationJob other_port(operations, gate, relay("/dev/ttyUSB1"), address_change(relay("/dev/ttyUSB1"), 30));
    other_port.set_auto_delete(false);
    ResultWatch other_done(&other_port);
    other_port.start();
    let_jobs_begin();
    QVERIFY(operations.is_running());
    // The first operation has to be over before the next is asked for; otherwise the guard would
    // refuse that one, and the port would not be tested at all.
    QVERIFY(other_done.wait());

    ToolOperationJob waiting(operations, gate, relay(), address_change(relay(), 20));
    waiting.set_auto_delete(false);
    ResultWatch changed(&waiting);
    waiting.start();
    let_jobs_begin();
    QCOMPARE_TEXT(log.lines.last(),
             QString("⏳ На порту /dev/ttyUSB0 идёт запрос информации об устройстве: смена адреса начнётся после него"));
    // is_running() is about a running tool, and the waiting operation has none yet. It still
    // occupies the guard, as the next job shows.
    QVERIFY(!operations.is_running());
    // While it waits it counts as running: the guard refuses another operation.
    ToolOperationJob refused(operations, gate, relay(), speed_change(relay(), "19200"));
    refused.set_auto_delete(false);
    ResultWatch refusal(&refused);
    refused.start();
    QVERIFY(refusal.wait());
    // Refused is not the same as failed to start: the outcome is Busy and start_error() stays
    // empty.
    QCOMPARE(refusal.outcome(), DeviceJob::Outcome::Busy);
    QVERIFY(refused.start_error().isEmpty());

    QVERIFY(answered.wait());
    QVERIFY(query.info().bootloader == "1.2.0");
    QVERIFY(changed.wait());
    QCOMPARE(changed.outcome(), DeviceJob::Outcome::Succeeded);
    const qsizetype answer = log.lines.indexOf("✅ Устройство 12: Bootloader=1.2.0, Firmware=2.4.1");
    const qsizetype change = log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 20");
    // The order in the log proves the waiting: the query's answer has to come first and the
    // address change after it.
    QVERIFY(answer >= 0 && change > answer);
    QCOMPARE(folder.bus_device(1001).value("modbus_id").toInt(), 20);
    // The guard is free again, so neither the finished operation nor the refused one has left it
    // occupied.
    QVERIFY(!operations.refuse_if_busy());
}

void TestJobs::a_query_waits_for_an_operation_on_its_port_data()
{
    QTest::addColumn<bool>("later_operation");
    QTest::newRow("the query runs once the operation has ended") << false;
    QTest::newRow("an operation asked for later waits behind the query") << true;
}

void TestJobs::a_query_waits_for_an_operation_on_its_port()
{
    QFETCH(bool, later_operation);
    ToolFolder folder;
    // The change takes 400 ms, long enough for the query, and the later operation, to be asked for
    // while it holds the port.
    folder.install_simulator(bus({{"address", QJsonObject{{"delay_ms", 400}}}}));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    ToolOperationJob change(operations, gate, relay(), address_change(relay(), 20));
    change.set_auto_delete(false);
    ResultWatch changed(&change);
    change.start();
    // A different device, but on the same port as the relay: waiting is decided by the port and
    // not by the address.
    const DeviceRecord neighbour = test_device({{&DeviceRecord::modbus_id, "3"}, {&DeviceRecord::serial_dec, "2002"}});
    DeviceDetailsJob query(gate, neighbour, 5000ms);
    query.set_auto_delete(false);
    ResultWatch answered(&query);
    query.start();
    let_jobs_begin();
    // While the query waits it neither starts a tool nor writes its first log line, so the log
    // shows its real beginning later.
    QVERIFY(!query.is_tool_running());
    QVERIFY(!log.contains("🔍 Получаем информацию об устройстве 3..."));

    // Operations share a port among themselves, but none overtakes a query that waits for it. A guard of its
    // own lets this one past the first operation's guard, so that only the port can hold it back.
    OperationManager other_guard;
    // Pointers, because the later operation exists in one of the two cases only. The watch is
    // declared after its job and so is destroyed before it.
    std::unique_ptr<ToolOperationJob> later;
    std::unique_ptr<ResultWatch> later_changed;
    if (later_operation) {
        later = std::make_unique<ToolOperationJob>(other_guard, gate, neighbour, address_change(neighbour, 40));
        later->set_auto_delete(false);
        later_changed = std::make_unique<ResultWatch>(later.get());
        later->start();
        let_jobs_begin();
        // This operation has a free guard and the port is held by another operation, so what keeps
        // it back is the query ahead of it in the queue.
        QVERIFY(!other_guard.is_running());
        QCOMPARE_TEXT(log.lines.last(),
                      QString("⏳ На порту /dev/ttyUSB0 идёт операция с устройством: смена адреса начнётся после него"));
    }
    QVERIFY(changed.wait());
    QVERIFY(answered.wait());
    QCOMPARE(answered.outcome(), DeviceJob::Outcome::Succeeded);
    // Searched by its beginning, because the neighbour has no versions set in bus(). No such line
    // gives -1, which the check for the second case refuses.
    const auto answer_line = std::find_if(log.lines.cbegin(), log.lines.cend(),
                                          [](const QString &line) { return line.startsWith("✅ Устройство 3: "); });
    const qsizetype answer = answer_line == log.lines.cend() ? -1 : answer_line - log.lines.cbegin();
    QVERIFY(log.lines.indexOf("🔍 Получаем информацию об устройстве 3...")
            > log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 20"));
    if (later_operation) {
        QVERIFY(later_changed->wait());
        QCOMPARE(later_changed->outcome(), DeviceJob::Outcome::Succeeded);
        // Gives the full order for one port: first operation, query, later operation.
        QVERIFY(answer >= 0 && log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 3\nНовый Адрес: 40") > answer);
    }
}

void TestJobs::a_killed_search_lets_its_port_go_only_once_its_scanner_is_gone_data()
{
    QTest::addColumn<bool>("all_speeds");
    QTest::newRow("a scan") << false;
    QTest::newRow("a search over every speed") << true;
}

// A scanner that ignores the request to end still runs after Stop; whoever waits for its port must not get
// it while that scanner is alive, or two tools talk on one line.
void TestJobs::a_killed_search_lets_its_port_go_only_once_its_scanner_is_gone()
{
    QFETCH(bool, all_speeds);
    ToolFolder folder;
    const QString pid_file = folder.base() + "/scanner.pid";
    // The tool notes its id, ignores the polite request to end and runs on, so the job has to use
    // force to get rid of it.
    write_stand_in(tool(folder, TOOL_SCANNER), "pid " + pid_file + "\nignore-term\nsleep 30000");
    LogCapture log;
    PortGate gate;
    std::unique_ptr<DeviceJob> search;
    // Both kinds of search start the same scanner and hold the port themselves, so the rule is
    // checked on each through the common DeviceJob interface.
    if (all_speeds)
        search = std::make_unique<SpeedSearchJob>(gate, PORT, DEFAULT_BAUD_RATES, false, false);
    else
        search = std::make_unique<ScanJob>(gate, PORT, "9600", false, false);
    search->set_auto_delete(false);
    search->start();
    QTRY_VERIFY_WITH_TIMEOUT(process_alive(pid_file), 5000);
    // Three states are needed: empty means that the port was never granted, and true or false
    // tells whether the scanner was alive at that moment. A plain bool could not tell "not
    // granted" from "granted after its end".
    std::optional<bool> scanner_alive_when_granted;
    const PortGate::Ticket waiter = gate.new_ticket();
    // take() returns false because the search holds the port; the callback runs later, when the
    // port is passed on, and looks at the scanner at exactly that time.
    QVERIFY(!gate.take(PORT, waiter, PortGate::Use::Operation,
                       [&] { scanner_alive_when_granted = process_alive(pid_file); }));
    search->kill();
    // The port has to have been passed on by the time kill() returns, so nothing is waited for
    // here.
    QVERIFY(scanner_alive_when_granted.has_value());
    QVERIFY(!*scanner_alive_when_granted);
    // The waiter holds the port since the callback ran, so it has to give it back itself.
    gate.release(waiter);
}

// The jobs need an event loop for processes, timers and signals, but no widgets, so the tests run
// without a graphical application.
QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
