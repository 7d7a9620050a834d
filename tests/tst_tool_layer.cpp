#include "testsupport.h"

#include "core/tools/device_manager.h"
#include "core/platform/path_file.h"
#include "core/process/process_manager.h"
#include "core/platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

// QTest::addColumn and QFETCH carry values as meta-types, so the builder functions used as row
// data are declared as one here, outside any namespace.
Q_DECLARE_METATYPE(std::function<QStringList()>)

namespace {
// Only the port differs from test_device(). The expected command lines below rely on its other
// values: speed 9600, address 12 and serial number 4267201234.
DeviceRecord sample_device(const QString &port)
{
    return test_device({{&DeviceRecord::port, port}});
}

// curl is not one of the device tools: it is found on the search path.
const QString CURL = QStringLiteral("curl");

// Puts a directory in front of PATH while it lives.
// Runs the command and returns what it printed; an exit code other than 0 fails the test.
QString run_and_read(const QStringList &command)
{
    // The result comes back through callbacks, so the locals they capture by reference have to
    // stay in place until the process has ended.
    ProcessManager runner;
    QString received;
    bool finished = false;
    int exit_code = -1;
    if (!runner.start_process_async(command, [&](const QString &text) { received += text; },
                                    [&](int code, QProcess::ExitStatus) { finished = true; exit_code = code; })) {
        // qFail records the failure but does not leave the function, hence the explicit return.
        // QVERIFY would not compile here, because it expands to a return without a value.
        QTest::qFail("the stand-in did not start", __FILE__, __LINE__);
        return {};
    }
    // qWaitFor keeps the event loop turning, which the callbacks need to be delivered; a plain
    // sleep would never see the end. It gives up after 5 seconds.
    if (!QTest::qWaitFor([&] { return finished; }, 5000))
        QTest::qFail("the stand-in did not end", __FILE__, __LINE__);
    else if (exit_code != 0)
        QTest::qFail(qPrintable(QString("exit code %1").arg(exit_code)), __FILE__, __LINE__);
    return received;
}

// The stand-in under curl's name in folder, which goes in front of the search path.
std::unique_ptr<PathPrefix> curl_on_path(const QString &folder)
{
    // The caller has to hold the returned object until the command has run, since the search path
    // is changed only for that object's lifetime.
    QDir().mkpath(folder);
    // Only the base name is replaced, so the platform's suffix stays: test_child.exe becomes
    // curl.exe, and test_child becomes curl.
    QFile::copy(TEST_CHILD_PROGRAM, folder + "/" + QFileInfo(TEST_CHILD_PROGRAM).fileName().replace("test_child", CURL));
    return std::make_unique<PathPrefix>(folder);
}
} // namespace

// QTest runs the private slots in the order of declaration and calls the slot with the suffix
// _data first to fill the rows of its partner.
class TestToolLayer : public QObject
{
    Q_OBJECT

private slots:
    void os_identifier_data();
    void os_identifier();
    void tool_table_covers_every_os();
    void tool_path_is_absolute_and_normalised();
    void command_lines_reach_the_tool_data();
    void command_lines_reach_the_tool();
    void cyrillic_paths_reach_the_tool_data();
    void cyrillic_paths_reach_the_tool();
    void firmware_download_target_data();
    void firmware_download_target();
    void unknown_modbus_operation_gives_no_command();
    void check_utils_exist_all_present();
    void check_utils_exist_reports_missing_in_table_order();
    void check_utils_exist_accepts_a_folder();
};

void TestToolLayer::os_identifier_data()
{
    // Column names and types have to match the QFETCH calls of the partner slot, which looks them
    // up by name at run time.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("os_id");
    QTest::newRow("windows") << "win32" << "windows";
    QTest::newRow("macos") << "darwin" << "mac";
    QTest::newRow("linux") << "linux" << "linux";
    QTest::newRow("freebsd falls back to windows") << "freebsd" << "windows";
    QTest::newRow("cygwin falls back to windows") << "cygwin" << "windows";
}

void TestToolLayer::os_identifier()
{
    QFETCH(QString, platform);
    QFETCH(QString, os_id);
    QCOMPARE(os_identifier_for(platform), os_id);
}

void TestToolLayer::tool_table_covers_every_os()
{
    ToolFolder folder;
    const ToolPathTable &table = ABSOLUTE_FILE_PATHS();
    // The comparison depends on order as well as content, so a new system needs its place in this
    // list.
    QCOMPARE(table.keys(), QStringList({"linux", "mac", "windows"}));
    const QStringList windows_names{"modbus_client.exe", "zi-roz-ar-edazadi.exe", "ze-voraze-doradur.exe"};
    const QStringList unix_names{"modbus_client", "zi-roz-ar-edazadi", "ze-voraze-doradur"};
    for (const QString &os_id : table.keys()) {
        const QList<ToolLocation> &entries = table[os_id];
        // QCOMPARE leaves the function on failure, so the indexing below never goes past a table
        // that is too short.
        QCOMPARE(entries.size(), 3);
        const QStringList &names = os_id == "windows" ? windows_names : unix_names;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(entries[i].tool_id, QStringList({"modbus-client", "zi-roz-ar-edazadi", "ze-voraze-doradur"})[i]);
            // The paths for the three systems are checked on whichever system runs the test; only
            // the .exe suffix sets the Windows names apart.
            QCOMPARE(entries[i].path, folder.base() + "/utils/" + os_id + "/" + names[i]);
        }
    }
}

void TestToolLayer::tool_path_is_absolute_and_normalised()
{
    QTemporaryDir work;
    QDir(work.path()).mkpath("a/b");
    // The current directory belongs to the whole process. It is restored before the comparison,
    // because a failing QCOMPARE returns at once and would leave later tests in a deleted folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    // A relative base with a doubled slash, a step up and a trailing dot: "a//b/../b/." resolves
    // to a/b below the current directory.
    set_base_folder("a//b/../b/.");
    const QString path = DeviceManager::get_tool_path(TOOL_SCANNER);
    QDir::setCurrent(previous);
    set_base_folder(QString());
    // The temporary folder may lie behind a symbolic link while the current directory is reported
    // resolved, so the expected side uses the canonical path.
    QCOMPARE(path, QDir(work.path()).canonicalPath() + "/a/b/utils/" + get_current_os() + "/"
                       + tool_file_name(TOOL_SCANNER, get_current_os()));
}

void TestToolLayer::command_lines_reach_the_tool_data()
{
    // Rows hold a function instead of a finished command, because the command starts with the
    // tool's path and the folder for it exists only once the test itself runs.
    QTest::addColumn<QString>("tool_id");
    QTest::addColumn<std::function<QStringList()>>("build");
    QTest::addColumn<QStringList>("arguments");

    // The space in the port name shows that a value stays one argument and is neither split nor
    // quoted.
    const DeviceRecord device = sample_device("/dev/tty USB0");
    QTest::newRow("1 scan") << TOOL_SCANNER
                            << std::function<QStringList()>([] { return DeviceManager::create_scanner_command("/dev/tty USB0", "19200"); })
                            << QStringList{"-d", "/dev/tty USB0", "-b", "19200"};
    // The two flags default to off and append -D and -L, in that order, after the port and the
    // speed.
    QTest::newRow("1 scan with both modes")
        << TOOL_SCANNER
        << std::function<QStringList()>([] { return DeviceManager::create_scanner_command("COM3", "9600", true, true); })
        << QStringList{"-d", "COM3", "-b", "9600", "-D", "-L"};
    QTest::newRow("2 device info") << TOOL_FLASHER
                                   << std::function<QStringList()>([device] { return DeviceManager::create_device_info_command(device); })
                                   << QStringList{"-d", "/dev/tty USB0", "-b", "9600", "-a", "12", "--get-device-info"};
    // The device is picked by serial number (-s) here, not by its present address; -i carries the
    // new address.
    QTest::newRow("3 address change")
        << TOOL_SCANNER
        << std::function<QStringList()>([device] { return DeviceManager::create_address_change_command(device, 247); })
        << QStringList{"-d", "/dev/tty USB0", "-b", "9600", "-s", "4267201234", "-i", "247"};
    // The speed is written in hundreds: 115200 / 100 = 1152 goes to register 110, while -b keeps
    // the speed the device uses now.
    QTest::newRow("4 speed 115200")
        << TOOL_MODBUS_CLIENT
        << std::function<QStringList()>([device] { return DeviceManager::create_modbus_command(device, "change_baud_rate", "115200"); })
        << QStringList{"--debug", "-mrtu", "-b", "9600", "-pnone", "-s2", "/dev/tty USB0", "-a", "12", "-t0x06", "-r110", "1152"};
    // Same division with a shorter result: 9600 / 100 = 96.
    QTest::newRow("4 speed 9600")
        << TOOL_MODBUS_CLIENT
        << std::function<QStringList()>([device] { return DeviceManager::create_modbus_command(device, "change_baud_rate", "9600"); })
        << QStringList{"--debug", "-mrtu", "-b", "9600", "-pnone", "-s2", "/dev/tty USB0", "-a", "12", "-t0x06", "-r110", "96"};
    QTest::newRow("5 register 131")
        << TOOL_MODBUS_CLIENT
        << std::function<QStringList()>([device] { return DeviceManager::create_register_131_check_command(device); })
        << QStringList{"--debug", "-mrtu", "-b", "9600", "-pnone", "-s2", "/dev/tty USB0", "-a", "12", "-t0x03", "-r131"};
    // This row and the next share their layout and differ in the last flag: -J keeps the current
    // settings, -j uses the standard ones.
    QTest::newRow("6 flash current settings")
        << TOOL_FLASHER
        << std::function<QStringList()>([device] { return DeviceManager::create_flash_command(device, "/tmp/fw dir/a b.wbfw"); })
        << QStringList{"-d", "/dev/tty USB0", "-b", "9600", "-f", "/tmp/fw dir/a b.wbfw", "-a", "12", "-J"};
    QTest::newRow("7 flash standard settings")
        << TOOL_FLASHER
        << std::function<QStringList()>([device] { return DeviceManager::create_standard_flash_command(device, "x.wbfw"); })
        << QStringList{"-d", "/dev/tty USB0", "-b", "9600", "-f", "x.wbfw", "-a", "12", "-j"};
    // With --fail curl ends with an error code on an HTTP error instead of saving the error page
    // as firmware. The space in the path stays bare, the one in the address stays %20.
    QTest::newRow("8 firmware download")
        << CURL
        << std::function<QStringList()>([] {
               return DeviceManager::create_download_command("https://fw.example/fw/by-signature/rz%20r6/main/latest.wbfw",
                                                             "/tmp/fw dir/rz r6_latest.wbfw.part");
           })
        << QStringList{"-sS", "-L", "--fail", "-o", "/tmp/fw dir/rz r6_latest.wbfw.part",
                       "https://fw.example/fw/by-signature/rz%20r6/main/latest.wbfw"};
}

// The stand-in tool prints each argument it received on a line of its own.
void TestToolLayer::command_lines_reach_the_tool()
{
    QFETCH(QString, tool_id);
    QFETCH(std::function<QStringList()>, build);
    QFETCH(QStringList, arguments);

    ToolFolder folder;
    // Declared outside the branch so that the changed search path is still in force when the
    // command runs at the end.
    std::unique_ptr<PathPrefix> path;
    if (tool_id == CURL)
        path = curl_on_path(folder.base() + "/bin");
    else
        folder.install(tool_file_name(tool_id, get_current_os()), TEST_CHILD_PROGRAM);
    // Built only after the tool folder is set up, because the path in the command depends on it.
    const QStringList command = build();
    // curl goes by its bare name and is left to the search path; a device tool is started by its
    // full path.
    QCOMPARE(command.first(), tool_id == CURL ? CURL : DeviceManager::get_tool_path(tool_id));
    QCOMPARE(command.mid(1), arguments);
    QCOMPARE(run_and_read(command), arguments.join('\n') + '\n');
}

// A user folder such as C:\Users\Иван\: the tool starts from a folder with Cyrillic letters, and a path with
// them arrives as the tool's argument letter for letter.
void TestToolLayer::cyrillic_paths_reach_the_tool_data()
{
    QTest::addColumn<bool>("curl");
    QTest::newRow("device tool in a Cyrillic folder, firmware in another") << false;
    QTest::newRow("curl, download into a Cyrillic folder") << true;
}

void TestToolLayer::cyrillic_paths_reach_the_tool()
{
    QFETCH(bool, curl);
    QTemporaryDir scratch;
    const QString user_folder = scratch.filePath("Пользователь Иван");
    const QString firmware = user_folder + "/Прошивки ё/реле_latest.wbfw";
    std::unique_ptr<PathPrefix> path;
    QStringList command;
    if (curl) {
        path = curl_on_path(scratch.filePath("bin"));
        command = DeviceManager::create_download_command("https://fw.example/latest.wbfw", firmware + ".part");
    } else {
        const QString tools = user_folder + "/utils/" + get_current_os();
        QVERIFY(QDir().mkpath(tools));
        QVERIFY(QFile::copy(TEST_CHILD_PROGRAM, tools + "/" + tool_file_name(TOOL_FLASHER, get_current_os())));
        // No check stands between setting and clearing the base folder, so a failure cannot leave
        // it set. The command already holds the resolved path and can run after the reset.
        set_base_folder(user_folder);
        command = DeviceManager::create_flash_command(test_device(), firmware);
        set_base_folder(QString());
        QVERIFY(command.first().contains("Пользователь Иван"));
    }
    QVERIFY(command.contains(curl ? firmware + ".part" : firmware));
    // The output ends in a line break, which would give one empty piece after the split; skipping
    // empty parts leaves exactly the arguments.
    QCOMPARE_TEXT(run_and_read(command).split('\n', Qt::SkipEmptyParts), command.mid(1));
}

void TestToolLayer::firmware_download_target_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    // The file name is joined with the system's own separator.
    const QString separator = QDir::separator();
    QTest::newRow("plain signature") << "rzrelay6" << "/home/u/fw"
                                     << "https://fw.example/fw/by-signature/rzrelay6/main/latest.wbfw"
                                     << "/home/u/fw" + separator + "rzrelay6_latest.wbfw";
    // The folder's own slash is kept and no separator is added, so this row expects "/" on any
    // system.
    QTest::newRow("folder with a trailing slash") << "rzrelay6" << "/home/u/fw/"
                                                  << "https://fw.example/fw/by-signature/rzrelay6/main/latest.wbfw"
                                                  << "/home/u/fw/rzrelay6_latest.wbfw";
    // Only the address is encoded: ? becomes %3F, = becomes %3D, # becomes %23 and the space %20.
    // The file name keeps the signature as it is.
    QTest::newRow("query, fragment and space are encoded")
        << "rz?x=1#y z" << "/fw" << "https://fw.example/fw/by-signature/rz%3Fx%3D1%23y%20z/main/latest.wbfw"
        << "/fw" + separator + "rz?x=1#y z_latest.wbfw";
    // Letters outside ASCII are encoded byte by byte from UTF-8, so one Cyrillic letter gives two
    // escapes: р is %D1%80.
    QTest::newRow("non-ASCII signature") << "rzреле" << "/fw"
                                         << "https://fw.example/fw/by-signature/rz%D1%80%D0%B5%D0%BB%D0%B5/main/latest.wbfw"
                                         << "/fw" + separator + "rzреле_latest.wbfw";
}

void TestToolLayer::firmware_download_target()
{
    QFETCH(QString, signature);
    QFETCH(QString, folder);
    QFETCH(QString, url);
    QFETCH(QString, path);
    QCOMPARE(DeviceManager::create_firmware_download_url("https://fw.example", signature), url);
    QCOMPARE(DeviceManager::create_firmware_download_path(folder, signature), path);
}

void TestToolLayer::unknown_modbus_operation_gives_no_command()
{
    // An unknown operation is answered with an empty list, so a caller has to test for that before
    // taking the program name from it.
    QVERIFY(DeviceManager::create_modbus_command(sample_device("COM1"), "reboot", "9600").isEmpty());
}

void TestToolLayer::check_utils_exist_all_present()
{
    ToolFolder folder;
    for (const ToolLocation &entry : ABSOLUTE_FILE_PATHS().value(get_current_os()))
        folder.install(QFileInfo(entry.path).fileName(), TEST_CHILD_PROGRAM);
    LogCapture log;
    QVERIFY(check_utils_exist());
    QCOMPARE_TEXT(log.lines, QStringList{"✅ Все утилиты найдены"});
}

void TestToolLayer::check_utils_exist_reports_missing_in_table_order()
{
    ToolFolder folder;
    const QList<ToolLocation> entries = ABSOLUTE_FILE_PATHS().value(get_current_os());
    // Only the middle of the three entries is installed, so the report has to name entries 0 and
    // 2, in that order.
    folder.install(QFileInfo(entries[1].path).fileName(), TEST_CHILD_PROGRAM);
    LogCapture log;
    QVERIFY(!check_utils_exist());
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE_TEXT(log.lines, (QStringList{"❌ Отсутствуют следующие утилиты:",
                                     "   - modbus-client: " + entries[0].path,
                                     "   - ze-voraze-doradur: " + entries[2].path}));
}

void TestToolLayer::check_utils_exist_accepts_a_folder()
{
    ToolFolder folder;
    // Creates a directory at the tool's full path, which shows that the check asks whether the
    // path exists and not whether it is a file.
    for (const ToolLocation &entry : ABSOLUTE_FILE_PATHS().value(get_current_os()))
        QVERIFY(QDir().mkpath(entry.path));
    LogCapture log;
    QVERIFY(check_utils_exist());
}

QTEST_MAIN(TestToolLayer)
#include "tst_tool_layer.moc"
