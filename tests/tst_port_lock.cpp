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
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

// Lets these types travel through QVariant, in which QSignalSpy keeps signal arguments and the
// data tables keep their columns.
Q_DECLARE_METATYPE(DeviceJob::Outcome)
Q_DECLARE_METATYPE(PortLockNaming)

namespace {
const QString PORT = "/dev/ttyUSB0";

// Written independently of the program's wording: what the user must read.
QString busy_text(qint64 pid)
{
    return "Порт занят другой программой: " + PORT + " (процесс " + QString::number(pid) + ")";
}

#ifndef Q_OS_WIN
// For a file whose program has ended but which could not be removed. The path appears twice, in
// the explanation and in the command to copy, so a test comparing this text checks both.
QString left_file_text(const QString &file)
{
    return "Порт занят файлом блокировки завершившейся программы: " + PORT + ". Удалить файл " + file
        + " не удалось: удалите его от имени пользователя, который его создал, или командой «sudo rm " + file
        + "», и повторите.";
}

// For a file that is still empty: there is no process id to name yet, so the text names the file
// and asks for another try.
QString filling_text(const QString &file)
{
    return "Порт занимает другая программа: " + PORT + " (её файл блокировки " + file
        + " ещё пуст). Повторите через несколько секунд.";
}

// The argument what is the clause that tells why no process is known, set between commas after
// "файлом блокировки"; the rest is the same for an unreadable file and for one without a process
// id.
QString unnamed_text(const QString &file, const QString &what)
{
    return "Порт занят файлом блокировки, " + what + ": " + PORT
        + ". Если портом не пользуется другая программа, удалите файл " + file
        + " от имени пользователя, который его создал, или командой «sudo rm " + file + "», и повторите.";
}

// Root passes file permission checks, so the rows that rely on a removed permission must be
// skipped for it.
bool running_as_root()
{
    return ::geteuid() == 0;
}

// The machine's lock folders in scratch ones, with no folder of the run's own: the shared one and the users'
// runtime folders, this user's among them.
class MachineFolders
{
public:
    // With base "/tmp/x" and user 1000 this makes "/tmp/x/lock" and "/tmp/x/run-user/1000". The
    // environment variable is saved before it is removed. It and the folder set by a call both
    // have to go, since either one would be the only folder looked in and the machine's places
    // would not count.
    explicit MachineFolders(const QString &base)
        : shared_(base + "/lock")
        , runtime_root_(base + "/run-user")
        , saved_environment_(qgetenv("RIDOZI_PORT_LOCK_DIR"))
    {
        QDir().mkpath(shared_);
        QDir().mkpath(user_runtime(::geteuid()));
        qunsetenv("RIDOZI_PORT_LOCK_DIR");
        set_port_lock_folder({});
        set_port_lock_places(shared_, runtime_root_);
    }
    // The write permission comes back because a test may have taken it from the shared folder, and
    // the scratch directory around it could not be emptied then. An object of this class should be
    // declared before the locks of a test, so that they let go first.
    ~MachineFolders()
    {
        set_port_lock_places({}, {});
        QFile::setPermissions(shared_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("RIDOZI_PORT_LOCK_DIR", saved_environment_);
    }
    QString shared() const { return shared_; }
    // Gives the path only. The constructor makes this user's folder; another user's does not exist
    // until a holder is put there.
    QString user_runtime(uint uid) const { return runtime_root_ + "/" + QString::number(uid); }
    // Another program holding the port from this folder, the only one it knows.
    std::unique_ptr<OtherProgram> holder_in(const QString &folder) const
    {
        // The folder is set just around the start of the other program and cleared at once, so
        // that this process goes back to looking through all the machine's folders.
        set_port_lock_folder(folder);
        auto other = std::make_unique<OtherProgram>(PORT);
        set_port_lock_folder({});
        return other;
    }

private:
    QString shared_;
    QString runtime_root_;
    QByteArray saved_environment_;
};
#endif

// The records differ in address and serial number only and share one port, so jobs over several of
// them compete for a single lock.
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
    // The mark is a file, so it is still there to be found after the tool has ended, whichever job
    // started it. The path is the tool's name for the current system in the folder where the jobs
    // look for it.
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
        const QString path = QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
        write_stand_in(path, "touch " + folder.base() + "/started-" + tool_id);
    }
}

QStringList started_tools(const ToolFolder &folder)
{
    return QDir(folder.base()).entryList({"started-*"}, QDir::Files);
}

// A new kind needs a case in make_job() and a row in a_job_on_a_held_port_ends_not_started_data().
enum class Kind { Scan, SpeedSearch, DetailsQuery, AddressChange, FirmwareUpdate, AddressPlan, Cabinet };
// Whose process id a lock file names.
enum class Named { RunningProgram, ProgramWhoseFileWasReplaced, EndedProgram, Init, ThisProcess };
} // namespace

// The macro specialises a Qt template and has to stand at global scope, so the unnamed namespace
// is closed before it and opened again after it.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Named)

namespace {

// Builds a job of the wanted kind, not yet started, with PORT as its line. The jobs keep using the
// manager, the gate and the tool folder that the caller owns, so those are declared before the job
// in the tests. The firmware path is only a name here: no such file is made.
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
        // Two devices, so that the test can see the refusal reach the report of the second one as
        // well as the first.
        const QList<FirmwarePlanRow> rows{{device, firmware, "2.5.0", {}, true},
                                          {device_at("13", "1002"), firmware, "2.5.0", {}, true}};
        job = std::make_unique<FirmwareCampaignJob>(
            operations, gate, rows, FirmwareCampaignJob::Settings{false, {5000ms, {10ms, 10ms}}});
        break;
    }
    }
    // The returned pointer owns the job. A job deleting itself after its result would be freed
    // twice, and the tests still read its error and holder after that moment.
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
    void a_lock_file_in_the_folder_data();
    void a_lock_file_in_the_folder();
    void a_lock_file_that_names_no_process_data();
    void a_lock_file_that_names_no_process();
    void a_dead_holder_s_file_that_cannot_be_removed_is_named_data();
    void a_dead_holder_s_file_that_cannot_be_removed_is_named();
    void a_holder_in_any_lock_folder_of_the_machine_refuses_data();
    void a_holder_in_any_lock_folder_of_the_machine_refuses();
    void a_folder_of_its_own_is_the_only_one_looked_in_data();
    void a_folder_of_its_own_is_the_only_one_looked_in();
#endif
    void a_job_on_a_held_port_ends_not_started_data();
    void a_job_on_a_held_port_ends_not_started();
    void a_job_waiting_for_its_turn_is_refused_once_it_comes();
    void a_job_holds_the_lock_exactly_while_it_holds_its_port();

private:
    // Set between init() and cleanup() only; a pointer, so that each row starts with an empty
    // folder of its own.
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

// The order matters at the end: the folder must be writable again before reset() deletes it, since
// a read-only one would keep its files. The removal function is put back here so that a failed
// test cannot pass its replacement on to the next.
void TestPortLock::cleanup()
{
    set_port_lock_folder({});
    set_port_lock_removal({});
    QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    folder_.reset();
}

// The rows fix one rule: "LCK.." and then the last part of the port's path, with unsuitable
// characters turned into underscores. Windows naming also upper-cases the name and takes the
// backslash as a separator.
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
    // Without the C++ escapes the name is \\.\com10; its last part is com10, which becomes COM10.
    QTest::newRow("a Windows device path keeps the port") << PortLockNaming::Windows << "\\\\.\\com10" << "LCK..COM10";
    QTest::newRow("a Unix name climbing out keeps its last part")
        << PortLockNaming::Unix << "/dev/../../etc/passwd" << "LCK..passwd";
    QTest::newRow("a Windows name climbing out keeps its last part")
        << PortLockNaming::Windows << "..\\..\\Windows\\win.ini" << "LCK..WIN.INI";
    QTest::newRow("a Windows name climbing out with slashes keeps its last part")
        << PortLockNaming::Windows << "../../Windows/win.ini" << "LCK..WIN.INI";
    // The whole of ..\x is one name under Unix naming, so only its backslash changes: "LCK.." and
    // ".._x" make four dots in a row.
    QTest::newRow("a backslash is no separator on Unix") << PortLockNaming::Unix << "..\\x" << "LCK...._x";
    // One underscore stands for each character: the space, the colon, and the five after the zero,
    // where the Cyrillic letter counts as one although it takes two bytes in UTF-8.
    QTest::newRow("characters a file name should not hold")
        << PortLockNaming::Unix << "/dev/tty USB:0*?<ж>" << "LCK..tty_USB_0_____";
}

// The naming is passed in, so the rows for both systems run on either of them.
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
    // The last part of this name is itself a step up, so taking the last part is not enough to
    // stay in the folder.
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
    // Two steps up from locks/inner lead to the scratch folder itself, so a name that climbed out
    // that far would show as a file here. The filter leaves folders out, and "locks" does not
    // count.
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestPortLock::the_folder_is_the_call_s_else_the_environment_s()
{
    const QByteArray saved = qgetenv("RIDOZI_PORT_LOCK_DIR");
    const QString from_environment = folder_->path() + "/from-environment";
    qputenv("RIDOZI_PORT_LOCK_DIR", from_environment.toLocal8Bit());
    // init() has set a folder by a call, which would win over the environment.
    set_port_lock_folder({});
    QCOMPARE(port_lock_folder(), from_environment);
    {
        const PortLock lock(PORT);
        QVERIFY(lock.is_held());
        QVERIFY(QFile::exists(from_environment + "/" + port_lock_file_name(PORT)));
    }
    // The variable is still set at this point, so the result shows that the call's folder comes
    // first.
    set_port_lock_folder(folder_->path());
    QCOMPARE(port_lock_folder(), folder_->path());
    // cleanup() does not touch the environment, so the old value is put back here for the tests
    // that follow.
    qputenv("RIDOZI_PORT_LOCK_DIR", saved);
}

// The answer is awaited before this process tries, so the other program is known to have the lock
// by then. Its process id has to come back as the holder.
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

// Unlike end(), the crash leaves the lock file behind, which the check after it makes sure of.
// Taking over means writing this process's id into that file, and a separate QLockFile reads it
// back without locking anything.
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
void TestPortLock::a_lock_file_in_the_folder_data()
{
    // %pid, %padded ("%10d"), %name, %host, %id, %boot: what QLockFile writes, from the process the row names.
    QTest::addColumn<QString>("content");
    QTest::addColumn<Named>("named");
    // Whether the file must refuse the port to this process; false means that it is taken over.
    QTest::addColumn<bool>("keeps_the_port");
    const QString ours = "%pid\n%name\n%host\n%id\n%boot\n";
    // Terminal and modem programs write the process id alone and lock nothing else: their file holds while that
    // process runs, and only then.
    QTest::newRow("a terminal program's file, its process runs") << "%padded\n" << Named::RunningProgram << true;
    QTest::newRow("a terminal program's file, its process ended") << "%padded\n" << Named::EndedProgram << false;
    // Process 1 may not be signalled by an ordinary user, and that refusal still proves that it
    // runs.
    QTest::newRow("a bare process id of another user's process") << "%pid" << Named::Init << true;
    QTest::newRow("ours, its program runs") << ours << Named::RunningProgram << true;
    // The program's file is gone from the disk but its process still runs, so the lock must stand.
    QTest::newRow("ours, its program's file replaced while it runs")
        << ours << Named::ProgramWhoseFileWasReplaced << true;
    // The id belongs to a running process, but that process is called "holder" and not what the
    // file says: the id has been given out again since.
    QTest::newRow("ours, its process id now another program's")
        << "%pid\nridozi-modbus-cli\n%host\n%id\n%boot\n" << Named::RunningProgram << false;
    // All but the boot id fits. An id from an earlier start of the machine says nothing about the
    // process that has it now.
    QTest::newRow("ours, from before the machine restarted")
        << "%pid\n%name\n%host\n%id\n0f0f0f0f-0000-4000-8000-000000000000\n" << Named::RunningProgram << false;
    // This process holds no lock on the port at that moment, so a file with its own id can only be
    // left over from an earlier process.
    QTest::newRow("ours, its process id now this process's") << ours << Named::ThisProcess << false;
    // Whether the process runs cannot be asked about another machine, so the file holds although
    // no process here has that id any longer.
    QTest::newRow("ours, from another machine sharing the folder")
        << "%pid\n%name\nelsewhere\n00000000000000000000000000000000\n%boot\n" << Named::EndedProgram << true;
}

// Finds or starts the process that the row names, writes the lock file by hand with its id, and
// then tries to take the port. The outcome is checked from both sides: a refusal must leave the
// file as it was, a takeover must put this process's id into it.
void TestPortLock::a_lock_file_in_the_folder()
{
    QFETCH(QString, content);
    QFETCH(Named, named);
    QFETCH(bool, keeps_the_port);
    QTemporaryDir scratch;
    const QString program = scratch.filePath("holder");
    const QString pid_file = scratch.filePath("holder.pid");
    QProcess process;
    qint64 pid = 0;
    QString name = QFileInfo(program).fileName();
    if (named == Named::Init) {
        // Always there, and another user's unless this one is root: the signal check says EPERM then.
        pid = 1;
    } else if (named == Named::ThisProcess) {
        pid = QCoreApplication::applicationPid();
        name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    } else {
        write_stand_in(program, "pid " + pid_file + "\nsleep 30000");
        process.start(program);
        QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 10000);
        pid = *read_pid(pid_file);
        if (named == Named::EndedProgram) {
            process.kill();
            // Waiting also collects the ended child. Until then it would stay in the process table
            // and a check by signal would still find it.
            process.waitForFinished();
        }
        // Done after the start, so the process goes on running while its file is gone.
        if (named == Named::ProgramWhoseFileWasReplaced)
            QVERIFY(QFile::remove(program));
    }
    // The padded form is right-aligned in ten places: 4242 becomes six spaces and the number.
    content.replace("%padded", QString("%1").arg(pid, 10))
        .replace("%pid", QString::number(pid))
        .replace("%name", name)
        .replace("%host", QSysInfo::machineHostName())
        .replace("%id", QSysInfo::machineUniqueId())
        .replace("%boot", QSysInfo::bootUniqueId());
    QFile file(port_lock_path(PORT));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content.toUtf8());
    file.close();

    {
        const PortLock lock(PORT);
        QCOMPARE(lock.is_held(), !keeps_the_port);
        if (keeps_the_port) {
            QCOMPARE(lock.holder(), pid);
            QCOMPARE_TEXT(lock.refusal_text(), busy_text(pid));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(file.readAll()), content);
        } else {
            qint64 owner = 0;
            QVERIFY(QLockFile(port_lock_path(PORT)).getLockInfo(&owner, nullptr, nullptr));
            QCOMPARE(owner, QCoreApplication::applicationPid());
        }
    }
    // Ends the holder in the rows that left it running; where nothing was started or it has
    // already ended, there is nothing to do.
    process.kill();
    process.waitForFinished();
}

void TestPortLock::a_lock_file_that_names_no_process_data()
{
    QTest::addColumn<QByteArray>("content");
    // Since its last change.
    QTest::addColumn<int>("age_seconds");
    // "locked": its maker holds a lock on it, as Qt's lock file does from before it writes; "unreadable": this
    // user may not read it; "unremovable": nor remove it.
    QTest::addColumn<QString>("how");
    // "taken", or the refusal: "filling", "unnamed", "unreadable", "left".
    QTest::addColumn<QString>("refusal");
    // Age 0: between making the file and writing its id a program has a short gap, and taking the
    // file over in it would give the port to two programs.
    QTest::newRow("an empty file just made is another program's, which has yet to write it")
        << QByteArray() << 0 << "" << "filling";
    QTest::newRow("an empty file that stayed empty is a dead run's: taken over") << QByteArray() << 3600 << "" << "taken";
    // The same age as in the row above, but the lock on the file shows that its maker is alive,
    // and that outweighs the age.
    QTest::newRow("an empty file its maker holds locked is that program's, however old")
        << QByteArray() << 3600 << "locked" << "filling";
    QTest::newRow("an empty dead run's file that cannot be removed is named with how to remove it")
        << QByteArray() << 3600 << "unremovable" << "left";
    // Old programs wrote their process id as 4 binary bytes: what this program does not read may still hold.
    QTest::newRow("words naming no process are named, never taken over")
        << QByteArray("\x2a\x10\x00\x00", 4) << 3600 << "" << "unnamed";
    // The content would name a process if it could be read, so the row shows that a failed reading
    // is not taken for an empty file.
    QTest::newRow("a file this user may not read is named, never taken over")
        << QByteArray("4242\n") << 3600 << "unreadable" << "unreadable";
}

// Prepares a lock file by its content, age and state, tries the port, and compares the refusal
// with the text the row calls for. No process is known in these cases, so the holder is 0. After a
// refusal the file must still be there with the same content.
void TestPortLock::a_lock_file_that_names_no_process()
{
    QFETCH(QByteArray, content);
    QFETCH(int, age_seconds);
    QFETCH(QString, how);
    QFETCH(QString, refusal);
    if (how == "unreadable" && running_as_root())
        QSKIP("root reads any file");
    const QString path = port_lock_path(PORT);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Sets the modification time back by that many seconds. setFileTime() needs an open file, so
    // the calls stand before close().
    const auto age = [&file](int seconds) {
        return file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime);
    };
    QVERIFY(age(age_seconds));
    file.close();
    int locked = -1;
    if (how == "locked") {
        // A flock() lock belongs to this one opening of the file, so it stands in the way of
        // others even within the same process. LOCK_NB makes a failure show at once instead of
        // hanging the test.
        locked = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(locked >= 0 && ::flock(locked, LOCK_EX | LOCK_NB) == 0);
    } else if (how == "unreadable") {
        QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));
    } else if (how == "unremovable") {
        // Stands for a removal that the system refuses, and works the same for root.
        set_port_lock_removal([](const QString &) { return false; });
    }
    const QMap<QString, QString> texts{{"filling", filling_text(path)},
                                       {"unnamed", unnamed_text(path, "в котором не указан процесс")},
                                       {"unreadable", unnamed_text(path, "который не удалось прочитать")},
                                       {"left", left_file_text(path)}};
    {
        const PortLock lock(PORT);
        QCOMPARE(lock.is_held(), refusal == "taken");
        if (refusal != "taken") {
            QCOMPARE(lock.holder(), qint64(0));
            QCOMPARE_TEXT(lock.refusal_text(), texts.value(refusal));
            // The path is given only for a dead program's file; in the other refusals the file may
            // still be in use, and the path stays empty.
            QCOMPARE(lock.left_file(), refusal == "left" ? path : QString());
        }
    }
    // Closing the descriptor gives up the lock on the file. The permissions follow, because the
    // content is read again below.
    if (locked >= 0)
        ::close(locked);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    if (refusal == "taken")
        return;
    // The refusal left the file as it was.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.readAll(), content);
    // Once a file just made has stayed empty, nobody will write it any more.
    if (refusal == "filling" && how.isEmpty()) {
        // At 60 seconds the empty file already counts as left behind, where at 0 it was refused.
        QVERIFY(age(60));
        file.close();
        QVERIFY(PortLock(PORT).is_held());
    }
}

// A run under sudo that crashed leaves a root's file in the shared folder, which a user may not remove.
void TestPortLock::a_dead_holder_s_file_that_cannot_be_removed_is_named_data()
{
    QTest::addColumn<bool>("read_only_folder");
    QTest::newRow("a folder this user may not write") << true;
    QTest::newRow("a file this user may not remove") << false;
}

// A removal that fails is brought about in two ways: by taking the write permission from the
// folder, which does not stop root, or by a replaced removal function, which does not depend on
// the user. The lock is tried first on its own and then through a scan, which must carry the same
// text to its error and to the log.
void TestPortLock::a_dead_holder_s_file_that_cannot_be_removed_is_named()
{
    QFETCH(bool, read_only_folder);
    if (read_only_folder && running_as_root())
        QSKIP("root removes files from any folder");
    ToolFolder folder;
    install_noting_tools(folder);
    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    other.crash();
    const QString file = port_lock_path(PORT);
    QVERIFY(QFile::exists(file));
    if (read_only_folder)
        QVERIFY(QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::ExeOwner));
    else
        set_port_lock_removal([](const QString &) { return false; });

    {
        const PortLock lock(PORT);
        QVERIFY(!lock.is_held());
        QCOMPARE(lock.left_file(), file);
        QCOMPARE_TEXT(lock.refusal_text(), left_file_text(file));
    }
    LogCapture log;
    PortGate gate;
    ScanJob scan(gate, PORT, "9600", false, false);
    // The job is a local variable and must not delete itself.
    scan.set_auto_delete(false);
    QSignalSpy result(&scan, &DeviceJob::result);
    scan.start();
    // The result may have come already; waiting for another one would then run out the five
    // seconds and fail.
    QVERIFY(result.count() == 1 || result.wait(5000));
    QCOMPARE(result.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::NotStarted);
    QCOMPARE_TEXT(scan.start_error(), left_file_text(file));
    // A value is present although no live process is behind the file: the refusal still counts as
    // one caused by a holder.
    QVERIFY(scan.port_holder().has_value());
    QVERIFY(log.contains("❌ " + left_file_text(file)));
    QCOMPARE(started_tools(folder), QStringList());
    QVERIFY(QFile::exists(file));

    // Once it may be removed, the next run takes the port over.
    QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Both obstacles are lifted whichever one the row used, so the last check is the same for
    // both.
    set_port_lock_removal({});
    QVERIFY(PortLock(PORT).is_held());
}

void TestPortLock::a_holder_in_any_lock_folder_of_the_machine_refuses_data()
{
    QTest::addColumn<QString>("holder_folder");
    QTest::addColumn<bool>("shared_writable");
    QTest::newRow("a run under sudo holds in the shared folder") << "shared" << true;
    QTest::newRow("another user's run holds in its runtime folder") << "another user's runtime" << true;
    QTest::newRow("this user's run holds in its runtime folder") << "own runtime" << true;
    // The folder that this process would use differs from the holder's here, so the lock must be
    // looked for in more places than the one it is written to.
    QTest::newRow("a run that may not write the shared folder meets the holder there") << "shared" << false;
}

// The window run by a user and the console program under sudo take their locks in different folders when the
// user may not write the shared one.
void TestPortLock::a_holder_in_any_lock_folder_of_the_machine_refuses()
{
    QFETCH(QString, holder_folder);
    QFETCH(bool, shared_writable);
    if (!shared_writable && running_as_root())
        QSKIP("root writes any folder");
    MachineFolders machine(folder_->path());
    const QString own_runtime = machine.user_runtime(::geteuid());
    // Adding 1000 to this user's id gives an id that is surely another one.
    const QMap<QString, QString> folders{{"shared", machine.shared()},
                                         {"another user's runtime", machine.user_runtime(::geteuid() + 1000)},
                                         {"own runtime", own_runtime}};
    const std::unique_ptr<OtherProgram> other = machine.holder_in(folders.value(holder_folder));
    QCOMPARE(other->answer(), QString("held"));
    // Only after the holder has its lock: it could not make its file in a read-only folder.
    if (!shared_writable)
        QVERIFY(QFile::setPermissions(machine.shared(), QFile::ReadOwner | QFile::ExeOwner));
    // Where this process will put its own file: the shared folder if it can write there, else its
    // runtime folder.
    const QString own = shared_writable ? machine.shared() : own_runtime;
    QCOMPARE(port_lock_folder(), own);

    {
        const PortLock lock(PORT);
        QVERIFY(!lock.is_held());
        QCOMPARE(lock.holder(), other->pid());
        QCOMPARE_TEXT(lock.refusal_text(), busy_text(other->pid()));
    }
    // Its end may leave its file in a folder it can no longer write: a dead holder's file holds nothing.
    other->end();
    const PortLock lock(PORT);
    QVERIFY(lock.is_held());
    QVERIFY(QFile::exists(own + "/" + port_lock_file_name(PORT)));
}

// The tests' and a simulated gateway's folder stands for a machine of its own.
void TestPortLock::a_folder_of_its_own_is_the_only_one_looked_in_data()
{
    QTest::addColumn<bool>("from_environment");
    QTest::newRow("the call's folder") << false;
    QTest::newRow("the environment's folder") << true;
}

// The shared folder has a live holder, which would refuse the port if it were looked at. The own
// folder does not exist yet and is made by the lock. The environment is put back by MachineFolders
// and the call's folder by cleanup().
void TestPortLock::a_folder_of_its_own_is_the_only_one_looked_in()
{
    QFETCH(bool, from_environment);
    MachineFolders machine(folder_->path());
    const std::unique_ptr<OtherProgram> other = machine.holder_in(machine.shared());
    QCOMPARE(other->answer(), QString("held"));
    const QString own = folder_->path() + "/gateway";
    if (from_environment)
        qputenv("RIDOZI_PORT_LOCK_DIR", own.toLocal8Bit());
    else
        set_port_lock_folder(own);
    const PortLock lock(PORT);
    QVERIFY(lock.is_held());
    QVERIFY(QFile::exists(own + "/" + port_lock_file_name(PORT)));
}
#endif

// The second PortLock does not compete with the first, and letting go of one keeps the port for
// the other. Programs from outside are asked at each stage, since only they can tell whether the
// file still holds.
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
    // This other program is a temporary that lives for this statement only, so it no longer has
    // the port when the next lock is tried.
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
    // The refusal is not reported from inside start(); it comes through the event loop, so a
    // caller has time to connect after starting the job.
    QCOMPARE(result.count(), 0);
    QVERIFY(result.wait(5000));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::NotStarted);
    QCOMPARE_TEXT(result.at(0).at(1).toString(), busy_text(other.pid()));
    QCOMPARE_TEXT(job->start_error(), busy_text(other.pid()));
    QCOMPARE(job->port_holder(), std::optional<qint64>(other.pid()));
    // Exactly one log line, also for the jobs that go through several devices or speeds.
    QCOMPARE(log.lines.count("❌ " + busy_text(other.pid())), 1);
    QCOMPARE(started_tools(folder), QStringList());
    // Nothing of this program keeps the line or the guard.
    QVERIFY(!gate.is_taken(PORT));
    QVERIFY(!operations.refuse_if_busy());
    // The cast gives null for the other kinds of job, which have no reports by device. In the
    // cabinet job each device must carry the reason, not just the job as a whole.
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
    // A ticket of this program's own takes the line in the gate, so the job has to queue. The gate
    // alone leaves the lock file free, which is why another program can take it below.
    QVERIFY(gate.take(PORT, query, PortGate::Use::Query, {}));
    const std::unique_ptr<DeviceJob> job = make_job(Kind::AddressChange, operations, gate, folder);
    QSignalSpy result(job.get(), &DeviceJob::result);
    job->start();
    let_jobs_begin();
    QVERIFY(job->is_waiting_for_port());
    // The guard is already closed while the job only waits, so no second operation can start in
    // the meantime.
    QVERIFY(operations.refuse_if_busy());

    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    gate.release(query);
    // No event loop runs between these two lines: the job gets its turn, meets the foreign lock
    // and reports it within release().
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::NotStarted);
    QCOMPARE(job->port_holder(), std::optional<qint64>(other.pid()));
    QVERIFY(log.contains("❌ " + busy_text(other.pid())));
    QCOMPARE(started_tools(folder), QStringList());
    // The wait is over: the guard lets the next operation through.
    QVERIFY(!operations.refuse_if_busy());
    QVERIFY(!gate.is_taken(PORT));
}

void TestPortLock::a_job_holds_the_lock_exactly_while_it_holds_its_port()
{
    ToolFolder folder;
    // This scanner only sleeps, so the scan is still running when the other program asks for the
    // port.
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    PortGate gate;
    ScanJob scan(gate, PORT, "9600", false, false);
    scan.set_auto_delete(false);
    QSignalSpy result(&scan, &DeviceJob::result);
    scan.start();
    let_jobs_begin();
    QCOMPARE(OtherProgram(PORT).answer(), QString("busy %1").arg(QCoreApplication::applicationPid()));
    scan.stop();
    QVERIFY(result.wait(5000));
    // The lock must be free by the time the result is reported, so that whoever reacts to it can
    // use the port at once.
    QCOMPARE(OtherProgram(PORT).answer(), QString("held"));
}

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_port_lock.moc"
