#include "testsupport.h"

#include "core/devices/firmware_plan.h"
#include "core/jobs/address_plan_job.h"
#include "core/jobs/device_details_job.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/scan_job.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/jobs/tool_operations.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"
#include "core/process/port_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(DeviceJob::Outcome)
Q_DECLARE_METATYPE(PortLockNaming)

namespace {
const QString PORT = "/dev/ttyUSB0";

// Written independently of the program's wording: what the user must read.
QString busy_text(qint64 pid)
{
    return "Порт занят другой программой: " + PORT + " (процесс " + QString::number(pid) + ")";
}

DeviceRecord device_at(const QString &address, const QString &serial)
{
    return test_device({{&DeviceRecord::modbus_id, address},
                        {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::port, PORT},
                        {&DeviceRecord::signature, "rzrelay6"}});
}

// Every device tool of the folder notes that it was started, in the base folder.
void install_noting_tools(const ToolFolder &folder)
{
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
        const QString path = QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
        write_stand_in(path, "touch " + folder.base() + "/started-" + tool_id);
    }
}

QStringList started_tools(const ToolFolder &folder)
{
    return QDir(folder.base()).entryList({"started-*"}, QDir::Files);
}

enum class Kind { Scan, SpeedSearch, DetailsQuery, AddressChange, FirmwareUpdate, AddressPlan, Cabinet };
} // namespace

Q_DECLARE_METATYPE(Kind)

namespace {

std::unique_ptr<DeviceJob> make_job(Kind kind, OperationManager &operations, PortGate &gate, const ToolFolder &folder)
{
    const DeviceRecord device = device_at("12", "1001");
    const QString firmware = folder.base() + "/rzrelay6_2.5.0.wbfw";
    std::unique_ptr<DeviceJob> job;
    switch (kind) {
    case Kind::Scan:
        job = std::make_unique<ScanJob>(gate, PORT, "9600", false, false);
        break;
    case Kind::SpeedSearch:
        job = std::make_unique<SpeedSearchJob>(gate, PORT, QStringList{"9600", "115200"}, false, false);
        break;
    case Kind::DetailsQuery:
        job = std::make_unique<DeviceDetailsJob>(gate, device, 5000ms);
        break;
    case Kind::AddressChange:
        job = std::make_unique<ToolOperationJob>(operations, gate, device, address_change(device, 20));
        break;
    case Kind::FirmwareUpdate:
        job = std::make_unique<FirmwareUpdateJob>(operations, gate, device, firmware, FirmwareUpdateJob::Delays{10ms, 10ms});
        break;
    case Kind::AddressPlan:
        job = std::make_unique<AddressPlanJob>(
            operations, gate, QList<AddressPlanJob::Step>{{device, 20}, {device_at("13", "1002"), 21}});
        break;
    case Kind::Cabinet: {
        const QList<FirmwarePlanRow> rows{{device, firmware, "2.5.0", {}, true},
                                          {device_at("13", "1002"), firmware, "2.5.0", {}, true}};
        job = std::make_unique<FirmwareCampaignJob>(
            operations, gate, rows, FirmwareCampaignJob::Settings{false, {5000ms, {10ms, 10ms}}});
        break;
    }
    }
    job->set_auto_delete(false);
    return job;
}
} // namespace

class TestPortLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lock_file_names_data();
    void lock_file_names();
    void hostile_names_stay_in_the_folder_data();
    void hostile_names_stay_in_the_folder();
    void the_folder_is_the_call_s_else_the_environment_s();
    void a_live_holder_refuses_the_port_and_is_named();
    void a_dead_holder_s_lock_is_taken_over();
    void holders_in_one_process_share_the_lock_until_the_last_lets_go();
#ifndef Q_OS_WIN
    void another_serial_program_s_lock_file_data();
    void another_serial_program_s_lock_file();
#endif
    void a_job_on_a_held_port_ends_not_started_data();
    void a_job_on_a_held_port_ends_not_started();
    void a_job_waiting_for_its_turn_is_refused_once_it_comes();
    void a_job_holds_the_lock_exactly_while_it_holds_its_port();

private:
    std::unique_ptr<QTemporaryDir> folder_;
};

void TestPortLock::initTestCase()
{
    qRegisterMetaType<DeviceJob::Outcome>();
}

void TestPortLock::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    set_port_lock_folder(folder_->path());
}

void TestPortLock::cleanup()
{
    set_port_lock_folder({});
    folder_.reset();
}

void TestPortLock::lock_file_names_data()
{
    QTest::addColumn<PortLockNaming>("naming");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");
    QTest::newRow("a USB adapter is named after its device file") << PortLockNaming::Unix << "/dev/ttyUSB0" << "LCK..ttyUSB0";
    QTest::newRow("a built-in port") << PortLockNaming::Unix << "/dev/ttyS1" << "LCK..ttyS1";
    QTest::newRow("a stable link keeps its own name")
        << PortLockNaming::Unix << "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0" << "LCK..usb-FTDI_FT232R-if00-port0";
    QTest::newRow("Unix names keep their case") << PortLockNaming::Unix << "/dev/ttyACM0" << "LCK..ttyACM0";
    QTest::newRow("a Windows port is upper-cased") << PortLockNaming::Windows << "com3" << "LCK..COM3";
    QTest::newRow("a Windows device path keeps the port") << PortLockNaming::Windows << "\\\\.\\com10" << "LCK..COM10";
    QTest::newRow("a Unix name climbing out keeps its last part")
        << PortLockNaming::Unix << "/dev/../../etc/passwd" << "LCK..passwd";
    QTest::newRow("a Windows name climbing out keeps its last part")
        << PortLockNaming::Windows << "..\\..\\Windows\\win.ini" << "LCK..WIN.INI";
    QTest::newRow("a backslash is no separator on Unix") << PortLockNaming::Unix << "..\\x" << "LCK...._x";
    QTest::newRow("characters a file name should not hold")
        << PortLockNaming::Unix << "/dev/tty USB:0*?<ж>" << "LCK..tty_USB_0_____";
}

void TestPortLock::lock_file_names()
{
    QFETCH(PortLockNaming, naming);
    QFETCH(QString, port);
    QFETCH(QString, name);
    QCOMPARE(port_lock_file_name(port, naming), name);
}

void TestPortLock::hostile_names_stay_in_the_folder_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("up and out") << "../../../tmp/port";
    QTest::newRow("up alone") << "..";
    QTest::newRow("an absolute path elsewhere") << "/tmp/elsewhere/ttyUSB0";
    QTest::newRow("backslashes") << "..\\..\\port";
}

void TestPortLock::hostile_names_stay_in_the_folder()
{
    QFETCH(QString, port);
    // Deeper than the scratch folder: the lock makes the folder it is given.
    const QString folder = folder_->path() + "/locks/inner";
    set_port_lock_folder(folder);
    const PortLock lock(port);
    QVERIFY(lock.is_held());
    QCOMPARE(QFileInfo(port_lock_path(port)).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestPortLock::the_folder_is_the_call_s_else_the_environment_s()
{
    const QByteArray saved = qgetenv("RIDOZI_PORT_LOCK_DIR");
    const QString from_environment = folder_->path() + "/from-environment";
    qputenv("RIDOZI_PORT_LOCK_DIR", from_environment.toLocal8Bit());
    set_port_lock_folder({});
    QCOMPARE(port_lock_folder(), from_environment);
    {
        const PortLock lock(PORT);
        QVERIFY(lock.is_held());
        QVERIFY(QFile::exists(from_environment + "/" + port_lock_file_name(PORT)));
    }
    set_port_lock_folder(folder_->path());
    QCOMPARE(port_lock_folder(), folder_->path());
    qputenv("RIDOZI_PORT_LOCK_DIR", saved);
}

void TestPortLock::a_live_holder_refuses_the_port_and_is_named()
{
    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    {
        const PortLock lock(PORT);
        QVERIFY(!lock.is_held());
        QCOMPARE(lock.holder(), other.pid());
    }
    // The refusal left the holder's file alone: a second try is refused the same way.
    QVERIFY(!PortLock(PORT).is_held());
    other.end();
    QVERIFY(PortLock(PORT).is_held());
}

void TestPortLock::a_dead_holder_s_lock_is_taken_over()
{
    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    other.crash();
    QVERIFY(QFile::exists(port_lock_path(PORT)));
    const PortLock lock(PORT);
    QVERIFY(lock.is_held());
    qint64 pid = 0;
    QVERIFY(QLockFile(port_lock_path(PORT)).getLockInfo(&pid, nullptr, nullptr));
    QCOMPARE(pid, QCoreApplication::applicationPid());
}

#ifndef Q_OS_WIN
void TestPortLock::another_serial_program_s_lock_file_data()
{
    QTest::addColumn<bool>("holder_alive");
    QTest::newRow("its holder runs") << true;
    QTest::newRow("its holder is gone") << false;
}

// Terminal and modem programs write the process id alone ("%10d\n") and lock nothing else: their lock holds
// while that process runs, and only then.
void TestPortLock::another_serial_program_s_lock_file()
{
    QFETCH(bool, holder_alive);
    QTemporaryDir scratch;
    const QString pid_file = scratch.filePath("holder.pid");
    const QString holder = scratch.filePath("holder");
    write_stand_in(holder, "pid " + pid_file + "\nsleep 30000");
    QProcess process;
    process.start(holder);
    QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 10000);
    const qint64 pid = *read_pid(pid_file);
    if (!holder_alive) {
        process.kill();
        process.waitForFinished();
    }
    QFile file(port_lock_path(PORT));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QString("%1\n").arg(pid, 10).toLatin1());
    file.close();

    const PortLock lock(PORT);
    QCOMPARE(lock.is_held(), !holder_alive);
    if (holder_alive) {
        QCOMPARE(lock.holder(), pid);
        QVERIFY(QFile::exists(port_lock_path(PORT)));
        process.kill();
        process.waitForFinished();
    }
}
#endif

void TestPortLock::holders_in_one_process_share_the_lock_until_the_last_lets_go()
{
    const QString own = QString("busy %1").arg(QCoreApplication::applicationPid());
    auto first = std::make_unique<PortLock>(PORT);
    auto second = std::make_unique<PortLock>(PORT);
    QVERIFY(first->is_held());
    QVERIFY(second->is_held());
    first.reset();
    QCOMPARE(OtherProgram(PORT).answer(), own);
    second.reset();
    QCOMPARE(OtherProgram(PORT).answer(), QString("held"));
    // Let go for good: the next holder in this process takes the file anew.
    const PortLock again(PORT);
    QVERIFY(again.is_held());
    QCOMPARE(OtherProgram(PORT).answer(), own);
}

void TestPortLock::a_job_on_a_held_port_ends_not_started_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::newRow("a search at one speed") << Kind::Scan;
    QTest::newRow("a search over every speed") << Kind::SpeedSearch;
    QTest::newRow("a details query") << Kind::DetailsQuery;
    QTest::newRow("an address change") << Kind::AddressChange;
    QTest::newRow("a firmware update") << Kind::FirmwareUpdate;
    QTest::newRow("a line's address plan") << Kind::AddressPlan;
    QTest::newRow("a cabinet's firmware") << Kind::Cabinet;
}

void TestPortLock::a_job_on_a_held_port_ends_not_started()
{
    QFETCH(Kind, kind);
    ToolFolder folder;
    install_noting_tools(folder);
    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    const std::unique_ptr<DeviceJob> job = make_job(kind, operations, gate, folder);
    QSignalSpy result(job.get(), &DeviceJob::result);

    job->start();
    QCOMPARE(result.count(), 0);
    QVERIFY(result.wait(5000));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::NotStarted);
    QCOMPARE_TEXT(result.at(0).at(1).toString(), busy_text(other.pid()));
    QCOMPARE_TEXT(job->start_error(), busy_text(other.pid()));
    QCOMPARE(job->port_holder(), std::optional<qint64>(other.pid()));
    QCOMPARE(log.lines.count("❌ " + busy_text(other.pid())), 1);
    QCOMPARE(started_tools(folder), QStringList());
    // Nothing of this program keeps the line or the guard.
    QVERIFY(!gate.is_taken(PORT));
    QVERIFY(!operations.is_waiting());
    QVERIFY(!operations.refuse_if_busy());
    if (const auto *cabinet = qobject_cast<const FirmwareCampaignJob *>(job.get())) {
        for (const FirmwareCampaignJob::Report &report : cabinet->reports()) {
            QCOMPARE(report.state, FirmwareCampaignJob::State::NotStarted);
            QCOMPARE_TEXT(report.reason, busy_text(other.pid()));
        }
    }
    // Once the other program is gone, the same port is this program's again.
    other.end();
    QVERIFY(PortLock(PORT).is_held());
}

// The port came from this program's own queue, but another program had taken the line meanwhile.
void TestPortLock::a_job_waiting_for_its_turn_is_refused_once_it_comes()
{
    ToolFolder folder;
    install_noting_tools(folder);
    LogCapture log;
    OperationManager operations;
    PortGate gate;
    const PortGate::Ticket query = gate.new_ticket();
    QVERIFY(gate.take(PORT, query, PortGate::Use::Query, {}));
    const std::unique_ptr<DeviceJob> job = make_job(Kind::AddressChange, operations, gate, folder);
    QSignalSpy result(job.get(), &DeviceJob::result);
    job->start();
    QVERIFY(operations.is_waiting());

    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    gate.release(query);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::NotStarted);
    QCOMPARE(job->port_holder(), std::optional<qint64>(other.pid()));
    QVERIFY(log.contains("❌ " + busy_text(other.pid())));
    QCOMPARE(started_tools(folder), QStringList());
    // The wait is over: the guard lets the next operation through.
    QVERIFY(!operations.is_waiting());
    QVERIFY(!gate.is_taken(PORT));
}

void TestPortLock::a_job_holds_the_lock_exactly_while_it_holds_its_port()
{
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    PortGate gate;
    ScanJob scan(gate, PORT, "9600", false, false);
    scan.set_auto_delete(false);
    QSignalSpy result(&scan, &DeviceJob::result);
    scan.start();
    QCOMPARE(OtherProgram(PORT).answer(), QString("busy %1").arg(QCoreApplication::applicationPid()));
    scan.stop();
    QVERIFY(result.wait(5000));
    QCOMPARE(OtherProgram(PORT).answer(), QString("held"));
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_port_lock.moc"
