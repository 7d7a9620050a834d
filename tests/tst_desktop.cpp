#include "testsupport.h"
#include "uisupport.h"

#include "core/session/device_session.h"

#include "core/app/app_settings.h"
#include "core/platform/path_file.h"
#include "core/platform/port_access.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "main_window.h"
#include "ui/dialog_folders.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <unistd.h>
#endif
#ifndef Q_OS_WIN
#include <csignal>
#endif

namespace {
QString tool(const ToolFolder &folder, const QString &tool_id)
{
    return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
}

// Settings of the test's own, in a folder that goes with it.
struct SettingsFolder {
    // Create this before any window or AppSettings that should use the folder. The destructor body
    // restores the old place first, and only then is the temporary folder removed with the member
    // dir.
    SettingsFolder()
        : saved(qgetenv("XDG_CONFIG_HOME"))
    {
#ifdef Q_OS_WIN
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
#else
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
#endif
    }
    ~SettingsFolder()
    {
#ifdef Q_OS_WIN
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("APPDATA"));
#else
        qputenv("XDG_CONFIG_HOME", saved);
#endif
    }
    // Has to be the very path the program uses, because one test puts a folder there and then
    // looks for this path in the log.
    QString file() const { return dir.path() + "/ridozi-modbus-tool/ridozi-modbus-tool.ini"; }
    QTemporaryDir dir;
    QByteArray saved;
};

#ifdef Q_OS_LINUX
// A home folder of the test's own, with the settings folder: there the Documents folder is ~/Documents.
struct HomeFolder {
    // Members are built before this body runs, so the settings folder is already in place when
    // HOME changes. It matters for Documents: QStandardPaths reads user-dirs.dirs from the
    // configuration folder, and the user's own file could point elsewhere.
    HomeFolder()
        : saved(qgetenv("HOME"))
    {
        qputenv("HOME", dir.path().toUtf8());
    }
    ~HomeFolder() { qputenv("HOME", saved); }
    QString path() const { return QDir(dir.path()).absolutePath(); }
    QTemporaryDir dir;
    QByteArray saved;
    SettingsFolder settings;
};
#endif

QString chosen_port(MainWindow &window)
{
    return window.device_search_tab->settings_group()->get_settings().serial_port;
}

// A CSV file's records as lists of cells (quoted fields may hold commas, quotes and line breaks).
QList<QStringList> read_csv(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    // A byte order mark left in place would become part of the first header cell and spoil its
    // comparison.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> records;
    QStringList record;
    QString field;
    // Inside quotes, commas and line breaks are plain text. For example, "a ""b"", c",d gives the
    // two cells a "b", c and d.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote stands for one quote character. This has to be tested before the
            // single quote, which ends the quoted part, and the extra step skips the second of the
            // pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record << field;
            // Only CR LF ends a record, and a lone line feed stays in the cell. Text after the
            // last CR LF is not returned, so the record count also shows that the file's last row
            // was properly ended.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return records;
}
} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
#ifdef Q_OS_LINUX // serial ports are device files with owners and groups on Linux only.
    void port_access_is_explained_before_a_tool_runs_data();
    void port_access_is_explained_before_a_tool_runs();
#endif
#ifdef Q_OS_LINUX // the Documents folder follows $HOME there; Windows asks the shell for it.
    void a_dialog_opens_in_documents_else_at_home_data();
    void a_dialog_opens_in_documents_else_at_home();
#endif
    void device_list_saved_as_shown();
    void failed_save_leaves_no_file();
    void ctrl_c_copies_the_selected_row();
    void second_start_remembers_port_speed_and_window_data();
    void second_start_remembers_port_speed_and_window();
    void unreadable_settings_start_with_defaults();
    void first_start_shows_a_search_of_ten_devices();
#ifndef Q_OS_WIN // Windows sends a window program none of these signals.
    void a_signal_closes_the_window_after_the_write_data();
    void a_signal_closes_the_window_after_the_write();
    void a_signal_ignored_at_start_leaves_the_window_open_data();
    void a_signal_ignored_at_start_leaves_the_window_open();
#endif
};

void TestDesktop::cleanup()
{
    // Qt Test calls cleanup() after every test row, failed ones included. The functions set by the
    // tests capture local variables by reference, so they must not stay installed once the test
    // has returned.
    SerialPortManager::set_enumerator({});
    set_port_access_test({});
}

#ifdef Q_OS_LINUX
void TestDesktop::port_access_is_explained_before_a_tool_runs_data()
{
    QTest::addColumn<QString>("port"); // "file": a device file in a scratch folder
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("box");
    QTest::newRow("search, accessible file") << "file" << true << "search" << false;
    QTest::newRow("search, file of another group") << "file" << false << "search" << true;
    // A port name with no file behind it gets no access message even though the access answer is
    // no: the tool is started all the same.
    QTest::newRow("search, not a file") << "/dev/ridozi-no-such-port" << false << "search" << false;
    QTest::newRow("address change, file of another group") << "file" << false << "address" << true;
    QTest::newRow("address change, accessible file") << "file" << true << "address" << false;
}

void TestDesktop::port_access_is_explained_before_a_tool_runs()
{
    QFETCH(QString, port);
    QFETCH(bool, accessible);
    QFETCH(QString, action);
    QFETCH(bool, box);
    SettingsFolder settings;
    ToolFolder folder;
    const QString ran = folder.base() + "/ran";
    write_stand_in(tool(folder, TOOL_SCANNER), "touch " + ran);
    QString port_name = port;
    QString group_name;
    if (port == "file") {
        port_name = folder.base() + "/ttyUSB7";
        QFile file(port_name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The group is looked up by name because the expected message contains a usermod command
        // with that name.
        const struct group *entry = getgrgid(65534);
        if (!entry)
            QSKIP("no group 65534 on this system");
        group_name = QString::fromLocal8Bit(entry->gr_name);
        // A user id of -1 tells chown to leave the owner alone, so only the group changes.
        QCOMPARE(::chown(QFile::encodeName(port_name).constData(), static_cast<uid_t>(-1), 65534), 0);
    }
    // The tests run as root, who may open anything: the answer to "may this user open it" is ours.
    set_port_access_test([&](const QString &) { return accessible; });
    SerialPortManager::set_enumerator([&] { return QList<RawPort>{{port_name, "USB adapter", ""}}; });
    LogCapture log;
    BoxCatcher boxes;
    DeviceSearchTab tab;
    if (action == "search") {
        child<QPushButton>(&tab, "btn_search")->click();
    } else {
        // An address change works on a selected row, so the device is first put into the session
        // with the port under test, without a search.
        tab.devices_panel()->session().add_device(test_device({{&DeviceRecord::port, port_name}}));
        child<QTableView>(&tab, "table_devices")->selectRow(0);
        child<QSpinBox>(&tab, "spin_new_address")->setValue(30);
        child<QPushButton>(&tab, "btn_change_address")->click();
    }
    // Gives a box time to appear or the tool time to start. Without the wait, the check below that
    // the tool did not run could pass merely by being too early.
    QTest::qWait(300);
    if (!box) {
        QVERIFY(boxes.boxes.isEmpty() || boxes.boxes[0].title != port_access_title());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ran), 3000);
        return;
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Нет доступа к порту"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
    const QString text = boxes.boxes[0].text;
    // The group name is filled only for rows whose port is "file", and the rows that expect a box
    // are all of that kind.
    QVERIFY2(text.contains(port_name) && text.contains("sudo usermod -aG " + group_name + " $USER"), qPrintable(text));
    QVERIFY(log.contains("❌ " + text));
    QVERIFY(!QFile::exists(ran));
    // A refused action must leave nothing marked as running, or the user could not try again after
    // gaining access.
    QVERIFY(!tab.is_scanning());
    QVERIFY(!tab.devices_panel()->session().is_operation_running());
    QVERIFY(child<QPushButton>(&tab, "btn_search")->isEnabled());
}
#endif

#ifdef Q_OS_LINUX
void TestDesktop::a_dialog_opens_in_documents_else_at_home_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("documents"); // what ~/Documents is: "folder", "file" or nothing
    QTest::addColumn<QString>("opens_in");  // "~" is the home folder
    QTest::newRow("the Documents folder") << "" << "folder" << "~/Documents";
    QTest::newRow("no Documents folder: home") << "" << "" << "~";
    QTest::newRow("a file named Documents: home") << "" << "file" << "~";
    QTest::newRow("the folder remembered for the dialog") << "/srv/firmware" << "folder" << "/srv/firmware";
}

void TestDesktop::a_dialog_opens_in_documents_else_at_home()
{
    QFETCH(QString, remembered);
    QFETCH(QString, documents);
    QFETCH(QString, opens_in);
    HomeFolder home;
    const QString documents_path = home.path() + "/Documents";
    if (documents == "folder")
        QVERIFY(QDir().mkpath(documents_path));
    if (documents == "file") {
        QFile file(documents_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The home folder is created anew for each row, so the table writes "~" and the real path is
    // filled in here: with a home of /tmp/x, "~/Documents" becomes /tmp/x/Documents.
    if (opens_in.startsWith('~'))
        opens_in.replace(0, 1, home.path());
    QCOMPARE(dialog_start_folder(remembered), opens_in);
}
#endif

void TestDesktop::device_list_saved_as_shown()
{
    SettingsFolder settings;
    QTemporaryDir target;
    PanelFixture p;
    QPushButton *save = child<QPushButton>(&p.panel, "btn_save_list");
    QVERIFY(!save->isEnabled());
    // The model holds a comma, quotes and a line break, which a CSV file must quote. The signature
    // begins with "=", which a spreadsheet would take for a formula.
    p.add(test_device({{&DeviceRecord::model, "Реле, \"RZ\"\nверсия 2"}, {&DeviceRecord::signature, "=cmd()"}}));
    p.add(test_device({{&DeviceRecord::number, "2"}, {&DeviceRecord::serial_dec, "77"}}));
    QVERIFY(save->isEnabled());
    QString proposed;
    // Takes the place of the file dialog: it notes the proposed path and answers with a fixed one.
    group<DevicesTableGroup>(&p.panel)->set_save_file_chooser([&](const QString &suggested) {
        proposed = suggested;
        return target.path() + "/list.csv";
    });
    LogCapture log;
    save->click();
    QVERIFY2(QFileInfo(proposed).fileName().startsWith("ridozi-devices-") && proposed.endsWith(".csv"),
             qPrintable(proposed));
    QFile file(target.path() + "/list.csv");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> records = read_csv(file.readAll());
    // Windows replaces no file that is still open.
    file.close();
    // One header record and two devices. The line break inside the model must not add a record.
    QCOMPARE(records.size(), 3);
    QCOMPARE_TEXT(records[0], TABLE_HEADERS);
    for (int row = 0; row < 2; ++row) {
        QStringList shown;
        for (int column = 0; column < TABLE_HEADERS.size(); ++column)
            shown << p.cell(row, column);
        // The file differs from the table in this one cell: "=cmd()" is saved as "'=cmd()", so
        // that a spreadsheet shows it as text. The other cells are compared exactly as displayed.
        if (row == 0)
            shown[COLUMN_SIGNATURE] = "'" + shown[COLUMN_SIGNATURE];
        QCOMPARE_TEXT(records[row + 1], shown);
    }
    QVERIFY(log.contains("💾 Список устройств сохранён: " + target.path() + "/list.csv (устройств: 2)"));

    // The next save proposes the folder used last.
    group<DevicesTableGroup>(&p.panel)->set_settings(nullptr);
    AppSettings remembered;
    group<DevicesTableGroup>(&p.panel)->set_settings(&remembered);
    // Two saves are needed: the first stores the folder of the chosen file, and only the second
    // can propose it.
    save->click();
    save->click();
    QCOMPARE(QFileInfo(proposed).absolutePath(), QFileInfo(target.path()).absoluteFilePath());
}

void TestDesktop::failed_save_leaves_no_file()
{
    QTemporaryDir target;
    PanelFixture p;
    p.add(test_device());
    // A folder in the file's place: the move into place fails.
    const QString path = target.path() + "/list.csv";
    // A file cannot be moved over a folder, and the inner folder keeps this one from being removed
    // as empty.
    QVERIFY(QDir().mkpath(path + "/inside"));
    group<DevicesTableGroup>(&p.panel)->set_save_file_chooser([&](const QString &) { return path; });
    BoxCatcher boxes;
    LogCapture log;
    child<QPushButton>(&p.panel, "btn_save_list")->click();
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Ошибка сохранения"));
    QVERIFY(boxes.boxes[0].text.startsWith("Не удалось сохранить список устройств:\n\n" + path + "\n\n"));
    // The message must be longer than its fixed part, which means that some reason follows the
    // path.
    QVERIFY(boxes.boxes[0].text.size() > QString("Не удалось сохранить список устройств:\n\n" + path + "\n\n").size());
    // Hidden files are listed too, so that a leftover temporary file would be noticed. The folder
    // list.csv does not count, as only files are asked for.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    QVERIFY(QFileInfo(path).isDir());
}

void TestDesktop::ctrl_c_copies_the_selected_row()
{
    PanelFixture p;
    p.add(test_device());
    p.add(test_device({{&DeviceRecord::number, "2"}, {&DeviceRecord::model, "RZ-TEMP4"}, {&DeviceRecord::serial_dec, "5"}}));
    p.table()->selectRow(1);
    QApplication::clipboard()->clear();
    QTest::keySequence(p.table(), QKeySequence::Copy);
    // Nine cells in column order, separated by tabs. Number, model and serial come from the record
    // above, while address 12, the port and the speed are the defaults of test_device().
    QCOMPARE_TEXT(QApplication::clipboard()->text(),
                  QString("2\tRZ-TEMP4\t12\t5\t/dev/ttyUSB0\t9600\tN/A\tN/A\tN/A"));
}

void TestDesktop::second_start_remembers_port_speed_and_window_data()
{
    QTest::addColumn<bool>("still_listed");
    QTest::newRow("the remembered port is listed") << true;
    QTest::newRow("the remembered port is gone: the usual choice") << false;
}

void TestDesktop::second_start_remembers_port_speed_and_window()
{
    QFETCH(bool, still_listed);
    SettingsFolder settings;
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_SCANNER), "exit 0");
    QList<RawPort> ports{{"/dev/ttyUSB0", "USB adapter", ""}, {"/dev/ttyUSB1", "USB adapter", ""}};
    // The list is captured by reference, so removing a port later changes what the second window
    // finds.
    SerialPortManager::set_enumerator([&] { return ports; });
    QSize size(1300, 820);
    {
        LogCapture log;
        // The inner block destroys the first window before the second is built, as between two
        // runs of the program. What the second one knows can then come only from the saved
        // settings.
        MainWindow first;
        // Wider than the window must be where the platform draws with no fonts (offscreen under Wine).
        size = size.expandedTo(first.minimumSizeHint() + QSize(40, 30));
        first.resize(size);
        QCOMPARE(chosen_port(first), QString("/dev/ttyUSB0"));
        child<QComboBox>(&first, "cmb_serial_port")->setCurrentIndex(1);
        child<QComboBox>(&first, "cmb_baud_rate")->setCurrentText("57600");
        child<QPushButton>(&first, "btn_search")->click();
        // The search is waited out so that the window is idle when it closes.
        QTRY_VERIFY_WITH_TIMEOUT(!first.device_search_tab->is_scanning(), 3000);
        first.show();
        first.close();
    }
    // With ttyUSB1 removed only ttyUSB0 is left, and the second window must fall back to it. Speed
    // and size are expected to be remembered in both rows.
    if (!still_listed)
        ports.removeLast();
    LogCapture log;
    MainWindow second;
    QCOMPARE(chosen_port(second), QString(still_listed ? "/dev/ttyUSB1" : "/dev/ttyUSB0"));
    QCOMPARE(second.device_search_tab->settings_group()->get_settings().baud_rate, QString("57600"));
    QCOMPARE(second.size(), size);
}

void TestDesktop::unreadable_settings_start_with_defaults()
{
    SettingsFolder settings;
    QVERIFY(QDir().mkpath(QFileInfo(settings.file()).absolutePath()));
    // A folder where the file belongs: nothing can be read from it, or written to it.
    QVERIFY(QDir().mkpath(settings.file()));
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
    LogCapture log;
    {
        // The window is closed and destroyed before the log is examined, so a warning from reading
        // or from writing the settings will do.
        MainWindow window;
        QCOMPARE(chosen_port(window), QString("/dev/ttyUSB0"));
        QCOMPARE(window.device_search_tab->settings_group()->get_settings().baud_rate, QString("9600"));
        window.show();
        window.close();
    }
    QVERIFY(std::any_of(log.lines.cbegin(), log.lines.cend(),
                        [&](const QString &line) { return line.startsWith("⚠️") && line.contains(QDir::toNativeSeparators(settings.file()));
                        }));
}

// The window sets no size of its own: at first start the table asks for the room a search's rows need.
void TestDesktop::first_start_shows_a_search_of_ten_devices()
{
    // An empty settings folder makes this a first start, with no remembered window size.
    SettingsFolder settings;
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
    LogCapture log;
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    DeviceListModel &devices = editable(window.device_search_tab->session().devices());
    for (int i = 1; i <= 10; ++i)
        devices.add_device(test_device({{&DeviceRecord::number, QString::number(i)},
                                        {&DeviceRecord::modbus_id, QString::number(i)},
                                        {&DeviceRecord::serial_dec, QString::number(1000 + i)}}));
    QTableView *table = child<QTableView>(&window, "table_devices");
    // Lets the table lay out the new rows before their rectangles are read.
    QApplication::processEvents();
    int whole_rows = 0;
    for (int row = 0; row < devices.rowCount(); ++row) {
        const QRect rect = table->visualRect(devices.index(row, 0));
        // Counts only rows that fit completely. With a viewport 200 pixels high and rows of 30,
        // the row at 150 to 179 counts and the one at 180 to 209 does not.
        if (rect.isValid() && rect.top() >= 0 && rect.bottom() < table->viewport()->height())
            ++whole_rows;
    }
    QVERIFY2(whole_rows >= 5, qPrintable(QString("%1 whole rows in a window of %2x%3")
                                             .arg(whole_rows)
                                             .arg(window.width())
                                             .arg(window.height())));
}

#ifndef Q_OS_WIN
namespace {
// A relay at 12/9600 on the simulated bus, its flash taking `flash_ms` in ten steps a second, with `faults`; the
// path of its firmware file.
QString relay_and_its_firmware(ToolFolder &folder, int flash_ms, const QJsonObject &faults = {})
{
    // The serial is above 2147483647, the largest 32-bit signed value, so it has to be passed as a
    // 64-bit number.
    QJsonObject relay{{"serial", 4267201234LL}, {"modbus_id", 12}, {"baud_rate", 9600}, {"model", "RZ-RELAY6"},
                      {"bootloader_version", "1.0.0"}, {"firmware_version", "2.4.1"},
                      {"firmware_signature", "rzrelay6"}, {"register_131", true}};
    if (!faults.isEmpty())
        relay.insert("faults", faults);
    // One step lasts 100 ms: 3000 ms gives 30 steps and 1000 ms gives 10. A duration below 100
    // would give 0 steps.
    const QJsonObject bus{{"settings", QJsonObject{{"flash_duration_ms", flash_ms}, {"flash_steps", flash_ms / 100}}},
                          {"ports", QJsonArray{QJsonObject{{"name", "*"}, {"devices", QJsonArray{relay}}}}}};
    folder.install_simulator(QJsonDocument(bus).toJson());
    // The version expected on the bus after the update, 2.5.0, appears only in this file name. The
    // content is plain text, not a real image.
    const QString firmware = folder.base() + "/rzrelay6_2.5.0.wbfw";
    QFile image(firmware);
    if (image.open(QIODevice::WriteOnly))
        image.write("relay image");
    return firmware;
}
} // namespace

void TestDesktop::a_signal_closes_the_window_after_the_write_data()
{
    // How the program is asked to end, and the signal its log names.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("signal");
    // When it comes: while the flasher writes, or while the register check before it only reads; and the
    // relay's firmware afterwards.
    QTest::addColumn<QString>("during");
    QTest::addColumn<QString>("version_after");
    QTest::newRow("Ctrl+C in the terminal it was started from") << "ctrl-c" << "SIGINT" << "writing" << "2.5.0";
    QTest::newRow("that terminal hangs up") << "hang-up" << "SIGHUP" << "writing" << "2.5.0";
    QTest::newRow("SIGTERM") << "sigterm" << "SIGTERM" << "writing" << "2.5.0";
    QTest::newRow("SIGTERM before the first byte: nothing is written") << "sigterm" << "SIGTERM" << "checking" << "2.4.1";
}

// As the close question answered "Да", except that the firmware update under way finishes, and no box waits for
// someone who may not be there.
void TestDesktop::a_signal_closes_the_window_after_the_write()
{
    QFETCH(QString, how);
    QFETCH(QString, signal);
    QFETCH(QString, during);
    QFETCH(QString, version_after);
    SettingsFolder settings;
    ToolFolder folder;
    // Holds the register check open for four seconds, so the signal can arrive before the writing
    // starts.
    const QJsonObject slow_check{{"check", QJsonObject{{"delay_ms", 4000}}}};
    const QString firmware = relay_and_its_firmware(folder, 3000, during == "checking" ? slow_check : QJsonObject{});

    Terminal terminal;
    QProcess window;
    // The terminal has to be attached before the start, so that the program begins its life on it
    // and can receive Ctrl+C and the hang-up.
    terminal.attach(window);
    window.start(WINDOW_PROGRAM, {folder.base(), "/dev/ttyUSB0", "9600", "12", firmware});
    QString out;
    const QString awaited = during == "writing" ? "\nwriting\n" : "Проверяем поддержку -J";
    // The macro evaluates the expression again and again, and each pass appends only what is new.
    // The text is therefore found even if it arrives in pieces.
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(window.readAllStandardOutput())).contains(awaited), 30000);
    if (how == "ctrl-c")
        terminal.type_ctrl_c();
    else if (how == "hang-up")
        terminal.hang_up();
    else
        ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    // The limit has to cover the rest of the write, as the program may end only after it.
    QTRY_VERIFY_WITH_TIMEOUT(window.state() == QProcess::NotRunning, 30000);
    out += QString::fromUtf8(window.readAllStandardOutput());
    // A process killed by the signal's default action would count as crashed. A normal exit shows
    // that the program handled the signal and closed by itself.
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QVERIFY2(window.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains("🛑 Получен сигнал " + signal + ": программа закроется, когда закончится: "), qPrintable(out));
    QVERIFY2(!out.contains("box: ") && !out.contains("Операция прервана"), qPrintable(out));
    // The simulated bus gives the final proof: the new version after a finished write, the old one
    // if the signal came first.
    QCOMPARE(folder.bus_device(4267201234).value("firmware_version").toString(), version_after);
    if (during == "checking")
        QVERIFY2(!out.contains("Прошиваем"), qPrintable(out));
}

void TestDesktop::a_signal_ignored_at_start_leaves_the_window_open_data()
{
    // The signals it was started ignoring, and the one that then comes from its terminal.
    QTest::addColumn<QList<int>>("ignored_at_start");
    QTest::addColumn<QString>("how");
    // A signal ignored at the start of a program stays ignored across exec, which is how nohup
    // works. The window has to respect that and not install its own handling over it.
    QTest::newRow("under nohup the terminal's hang-up is not heard") << QList<int>{SIGHUP} << "hang-up";
    QTest::newRow("started by a script's &, Ctrl+C in the terminal is not heard")
        << QList<int>{SIGINT, SIGQUIT} << "ctrl-c";
}

void TestDesktop::a_signal_ignored_at_start_leaves_the_window_open()
{
    QFETCH(QList<int>, ignored_at_start);
    QFETCH(QString, how);
    SettingsFolder settings;
    ToolFolder folder;
    const QString firmware = relay_and_its_firmware(folder, 1000);

    Terminal terminal;
    QProcess window;
    terminal.attach(window);
    // Must come before start(), because the child takes over its ignored signals at that moment.
    start_ignoring(window, ignored_at_start);
    window.start(WINDOW_PROGRAM, {folder.base(), "/dev/ttyUSB0", "9600", "12", firmware});
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(window.readAllStandardOutput())).contains("\nwriting\n"), 30000);
    if (how == "ctrl-c")
        terminal.type_ctrl_c();
    else
        terminal.hang_up();
    // The update has to run to its end as if no signal had come. Only then is it checked that the
    // window is still open.
    QTRY_COMPARE_WITH_TIMEOUT(folder.bus_device(4267201234).value("firmware_version").toString(), QString("2.5.0"), 30000);
    // Long enough for a close the signal would have begun to end the program.
    QTest::qWait(500);
    out += QString::fromUtf8(window.readAllStandardOutput());
    QVERIFY2(window.state() == QProcess::Running, qPrintable(out));
    // Has to be checked before SIGTERM is sent, because the message for that signal carries the
    // same sign.
    QVERIFY2(!out.contains("🛑"), qPrintable(out));
    // A signal it was not started ignoring still closes it.
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(window.state() == QProcess::NotRunning, 30000);
    out += QString::fromUtf8(window.readAllStandardOutput());
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QVERIFY2(window.exitCode() == 0, qPrintable(out));
    // With the update finished nothing is left to wait for, so the message says that the program
    // is closing, not that it will close later.
    QVERIFY2(out.contains("🛑 Получен сигнал SIGTERM: программа закрывается"), qPrintable(out));
}
#endif

// These tests create widgets and use the clipboard, so they need the full QApplication that this
// macro sets up.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
