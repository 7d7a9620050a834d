/*
 * Runs the search tab and the main window against small scripted tools or a simulated bus, and
 * checks what the user would see: log lines, table rows, button states and message boxes. A test
 * that runs tools declares its ToolFolder before the tab or window, so the tools outlive the
 * widgets that start them. It then clicks a button and waits with the QTRY macros, because output
 * arrives from another process through the event loop. Proof that something did not run comes from
 * marker files the scripts would have written. The port enumerator and the lock-removal hook are
 * shared by the process and are reset after each row.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/jobs/scan_job.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "core/process/port_lock.h"
#include "main_window.h"
#include "ui/custom_message.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/log_tab.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QComboBox>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

namespace {
// The port that init offers by default. The lock tests hand the same name to the other program, so
// both sides compete for one line.
const QString PORT = "/dev/ttyUSB0";

// The file name depends on the operating system. A script written at this path is what the tab
// finds as its scanner; with nothing written there, the scanner is missing.
QString scanner_path(const ToolFolder &folder)
{
    return QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os()));
}

// The seven lines logged when a scan starts, compared exactly, trailing spaces included. Debug and
// legacy mode are fixed at False because the tests that use this leave both off.
QStringList banner(const QString &port, const QString &speed)
{
    const QString frame = "+-------------------------------------------------+";
    return {frame,
            " Начинаем поиск устройств...                       ",
            "  * Serial Порт : " + port + " ",
            "  * Скорость    : " + speed + "   ",
            "  * Debug mode  : False  ",
            "  * Legacy mode : False ",
            frame};
}

// Checks the flag, both buttons and the settings group together. This is not the opposite of
// scanning below: a half-switched state, such as both buttons disabled, fails both helpers.
bool idle(const DeviceSearchTab &tab)
{
    return !tab.is_scanning() && child<QPushButton>(&tab, "btn_search")->isEnabled() && !child<QPushButton>(&tab, "btn_stop")->isEnabled()
        && tab.settings_group()->isEnabled();
}

bool scanning(const DeviceSearchTab &tab)
{
    return tab.is_scanning() && !child<QPushButton>(&tab, "btn_search")->isEnabled() && child<QPushButton>(&tab, "btn_stop")->isEnabled()
        && !tab.settings_group()->isEnabled();
}

#ifdef Q_OS_WIN
// What Qt's kill leaves as the exit code of a tool it ends on Windows.
const QString STOPPED_TOOL_EXIT_CODE = "62097";
#else
// The termination signal.
const QString STOPPED_TOOL_EXIT_CODE = "15";
#endif
} // namespace

class TestSearchTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void main_window_frame();
    void main_window_warns_when_tools_are_missing();
    void message_boxes_data();
    void message_boxes();
    void invalid_settings_show_the_box_and_start_nothing();
    void scan_cycle_logs_and_states();
    void scan_without_devices();
    void scanner_that_cannot_start_returns_to_idle();
    void tools_that_cannot_start_are_told_data();
    void tools_that_cannot_start_are_told();
    void a_port_another_program_holds_is_told_data();
    void a_port_another_program_holds_is_told();
#ifndef Q_OS_WIN
    void a_lock_file_an_ended_program_left_is_named();
#endif
    void window_and_console_program_never_share_a_line();
    void stop_during_a_scan();
    void end_to_end_on_the_simulated_bus();
    void end_to_end_stop_during_a_slow_scan();
#ifndef Q_OS_WIN // Windows ends a stopped tool at once: nothing it prints can come after the stop.
    void stopped_scans_late_output_stays_under_its_port();
#endif
    void character_cut_between_writes_arrives_whole();
    void selection_survives_a_running_scan();
    void close_asks_while_a_device_operation_runs_data();
    void close_asks_while_a_device_operation_runs();
    void close_asks_nothing_while_idle_or_scanning_data();
    void close_asks_nothing_while_idle_or_scanning();
};

void TestSearchTab::init()
{
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{PORT, "USB adapter", ""}}; });
}

void TestSearchTab::cleanup()
{
    SerialPortManager::set_enumerator({});
    // A failed check returns from a test at once, so the hook is reset here and not in the test
    // that sets it. Otherwise later tests would be unable to remove lock files.
    set_port_lock_removal({});
}

void TestSearchTab::main_window_frame()
{
    ToolFolder folder;
    // A single absent tool would change the start-up log, so a file is installed for each entry
    // listed for this system. The window does not run them here; they just have to exist.
    for (const ToolLocation &entry : ABSOLUTE_FILE_PATHS().value(get_current_os()))
        folder.install(QFileInfo(entry.path).fileName(), TEST_CHILD_PROGRAM);
    // QFile::copy does not create folders, so the icon's path has to be made first.
    QDir(folder.base()).mkpath("resources/image/icons/logo");
    QFile::copy(QStringLiteral(TEST_SOURCE_DIR "/../resources/image/icons/logo/icon.png"),
                folder.base() + "/resources/image/icons/logo/icon.png");
    // The capture starts before the window is built, because both expected lines are logged during
    // construction: first the tool check, then the system name.
    LogCapture log;
    MainWindow window;
    QCOMPARE_TEXT(log.lines, (QStringList{"✅ Все утилиты найдены", "Работаем на: " + friendly_os_name(host_platform())}));
    QCOMPARE(window.windowTitle(), QString("RIDOZI Modbus Tool"));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE_TEXT(window.statusBar()->currentMessage(), QString("Готово"));
    QCOMPARE(window.tab_widget->count(), 2);
    QCOMPARE_TEXT(window.tab_widget->tabText(0), QString("Поиск устройств"));
    QCOMPARE(window.tab_widget->widget(0), window.device_search_tab);
    QCOMPARE_TEXT(window.tab_widget->tabText(1), QString("Журнал"));
    QCOMPARE(window.tab_widget->widget(1), window.log_tab);
    QCOMPARE(window.tab_widget->currentWidget(), window.device_search_tab);
    QCOMPARE(window.centralWidget(), window.tab_widget);
    QVERIFY(window.styleSheet().startsWith("QLabel, QGroupBox, QCheckBox, QRadioButton { font-weight: bold; }"));
    QVERIFY(window.styleSheet().contains("QPushButton:disabled { background-color: #cccccc; color: #666666; border: 1px solid #999999; }"));
    // The signal is emitted directly, which tests its connection to the status bar without any
    // copying taking place.
    emit window.status_message("Скопировано: 42");
    QCOMPARE_TEXT(window.statusBar()->currentMessage(), QString("Скопировано: 42"));
    QVERIFY(child<QPushButton>(window.device_search_tab, "btn_search")->isEnabled());
    QVERIFY(!child<QPushButton>(window.device_search_tab, "btn_stop")->isEnabled());
}

void TestSearchTab::main_window_warns_when_tools_are_missing()
{
    // The folder stays empty, so both the tools and the icon are missing. The window is still
    // built; it reports the tools in the log and goes without an icon.
    ToolFolder folder;
    LogCapture log;
    MainWindow window;
    QCOMPARE(log.lines.size(), 6);
    QCOMPARE_TEXT(log.lines[0], QString("❌ Отсутствуют следующие утилиты:"));
    QCOMPARE_TEXT(log.lines[4], QString("⚠️ Предупреждение: некоторые утилиты не найдены"));
    QVERIFY(window.windowIcon().isNull());
}

void TestSearchTab::message_boxes_data()
{
    // The number is an index into the array of functions in message_boxes, so the rows and that
    // array must keep the same order.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("icon_id");
    QTest::addColumn<int>("icon");
    QTest::newRow("information") << 0 << "info_icon" << int(QMessageBox::Information);
    QTest::newRow("warning") << 1 << "warning_icon" << int(QMessageBox::Warning);
    QTest::newRow("critical") << 2 << "error_icon" << int(QMessageBox::Critical);
    QTest::newRow("question") << 3 << "question_icon" << int(QMessageBox::Question);
}

void TestSearchTab::message_boxes()
{
    QFETCH(int, kind);
    QFETCH(QString, icon_id);
    QFETCH(int, icon);
    LogCapture log;
    // The catcher must be in place before the box opens, as it is what records the box and answers
    // it.
    BoxCatcher catcher;
    QWidget parent;
    const std::function<int(QWidget *, const QString &, const QString &)> show[] = {
        CustomMessageBox::information, CustomMessageBox::warning, CustomMessageBox::critical, CustomMessageBox::question};
    show[kind](&parent, "Заголовок", "Текст");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Заголовок"));
    QCOMPARE_TEXT(catcher.boxes[0].text, QString("Текст"));
    QCOMPARE(int(catcher.boxes[0].icon), icon);
    QCOMPARE_TEXT(log.lines, QStringList{"Путь к файлу иконки: " + ICON_PATHS().value(icon_id)});
    // The file name is derived from the id: "error_icon" loses "_icon" to become "error", then
    // gains the prefix to become "icon_error", giving "icon_error.png".
    QVERIFY(ICON_PATHS().value(icon_id).endsWith("resources/image/icons/message_box/" + QString(icon_id).replace("_icon", "").prepend("icon_") + ".png"));
}

void TestSearchTab::invalid_settings_show_the_box_and_start_nothing()
{
    // Replaces the port that init offered, so the settings fail validation when the search button
    // is clicked.
    SerialPortManager::set_enumerator([] { return QList<RawPort>{}; });
    ToolFolder folder;
    // If this scanner were started it would leave a file with the suffix .ran beside itself. The
    // check at the end relies on that file being absent.
    write_stand_in(scanner_path(folder), "touch ${self}.ran");
    LogCapture log;
    DeviceSearchTab tab;
    BoxCatcher catcher;
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка настроек поиска устройств"));
    QCOMPARE_TEXT(catcher.boxes[0].text,
             QString("Упс, возникла ошибка в настройках поиска устройств:\n\nНе выбран корректный serial порт"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(idle(tab));
    // Just the frame line is looked for, and it is the same for all arguments, so this rules out
    // the start of any scan banner.
    QVERIFY(!log.lines.contains(banner("Порты не найдены!", "9600").first()));
    QVERIFY(!QFile::exists(scanner_path(folder) + ".ran"));
}

void TestSearchTab::scan_cycle_logs_and_states()
{
    ToolFolder folder;
    // Two devices come 200 ms apart, followed by an error line and exit code 2. The failing code
    // must be reported without throwing away the devices already found.
    write_stand_in(scanner_path(folder), R"(say Found device (1) serial 10 [A] modbus id: 4 model: RZ-A
sleep 200
say Found device (2) serial 11 [B] modbus id: 5 model: RZ-B
err warning
exit 2)");
    // A flasher that fails without printing anything leaves no cause to quote, which is why the
    // details refresh reports "Unknown error" further down.
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), "exit 1");
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(100);
    tab.set_timings(timings);
    child<QComboBox>(&tab, "cmb_baud_rate")->setCurrentText("115200");
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    // A device on another port, with no address. It takes row 0 and counts in the total, so two
    // found devices give 3, but the details refresh must not query it.
    DeviceRecord elsewhere;
    elsewhere.port = "COM9";
    tab.devices_panel()->session().add_device(elsewhere);

    // Drops the start-up lines, so that the positions below count from the click: 0 to 6 are the
    // banner, 7 and 8 the scan's own lines.
    log.lines.clear();
    child<QPushButton>(&tab, "btn_search")->click();
    // The command line is logged when the job gets to run, not inside the click itself, so the
    // event loop has to turn before the log is compared.
    let_jobs_begin();
    QVERIFY(scanning(tab));
    QCOMPARE(log.lines.mid(0, 7), banner(PORT, "115200"));
    QCOMPARE_TEXT(log.lines.mid(7, 2), (QStringList{"🔍 Сканирование сети...",
                                               "Запускаем команду: " + scanner_path(folder) + " -d " + PORT + " -b 115200"}));
    tab.start_device_search(); // ignored while scanning
    // Still 7 + 2 = 9 lines, so the second start added nothing, not even a banner.
    QCOMPARE(log.lines.size(), 9);

    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 5000);
    QVERIFY(log.contains("STDOUT: Found device (1) serial 10 [A] modbus id: 4 model: RZ-A"));
    QVERIFY(log.contains("STDERR: warning"));
    const int finished_at = log.lines.indexOf("Процесс сканирования завершен с кодом: 2");
    // indexOf gives -1 when the line is missing. The check also protects the next one, which looks
    // at the position right after it for the device count.
    QVERIFY(finished_at > 0);
    QCOMPARE_TEXT(log.lines.value(finished_at + 1), QString("✅ Найдено устройств: 3"));
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(cell_text(table, 2, COLUMN_BAUD_RATE), QString("115200"));

    // The details refresh follows, for the scanned port only.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("❌ Ошибка получения информации устройства 5: Unknown error"), 5000);
    // The figure counts the whole table, including the COM9 device, although that one is not
    // queried. The wait above was for device 5, the last in the table, so any query of COM9 would
    // already be in the log.
    QVERIFY(log.contains("🔍 Запускаем получение дополнительной информации для 3 устройств..."));
    // The two spaces before "на" are where the address would stand; this device has none.
    QVERIFY(!log.contains("🔍 Получаем информацию для устройства  на порту COM9"));
}

void TestSearchTab::scan_without_devices()
{
    ToolFolder folder;
    // The scanner ends normally after a line that names no device. Success with an empty result
    // must be told apart from a failed scan.
    write_stand_in(scanner_path(folder), "say Scanning...");
    LogCapture log;
    DeviceSearchTab tab;
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 5000);
    QCOMPARE_TEXT(log.lines.mid(log.lines.size() - 2),
             (QStringList{"Процесс сканирования завершен с кодом: 0", "❌ Устройства не найдены"}));
}

void TestSearchTab::scanner_that_cannot_start_returns_to_idle()
{
    // Nothing is written into the folder, so the scanner's file does not exist.
    ToolFolder folder;
    LogCapture log;
    DeviceSearchTab tab;
    BoxCatcher catcher;
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 3000);
    // Just the start of the line is compared, because the reason that follows comes from the
    // system and differs between platforms.
    QVERIFY(std::any_of(log.lines.cbegin(), log.lines.cend(),
                        [](const QString &line) { return line.startsWith("❌ Ошибка запуска процесса: "); }));
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
}

void TestSearchTab::tools_that_cannot_start_are_told_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    // Each operation meets each cause, because searching, changing the address and changing the
    // speed all start a tool and must give the same kind of box. The first column picks the
    // buttons, the second prepares the file and the third is the expected reason.
    for (const QString operation : {"search", "address change", "speed change"}) {
        QTest::addRow("%s: missing file", qPrintable(operation)) << operation << "missing" << "файл не найден";
#ifndef Q_OS_WIN // Windows has no run bit: any file may be started.
        QTest::addRow("%s: not executable", qPrintable(operation)) << operation << "not executable"
                                                                 << "нет права на запуск файла";
#endif
        QTest::addRow("%s: a folder in its place", qPrintable(operation)) << operation << "folder"
                                                                        << "на месте файла находится папка";
    }
}

// Started from the desktop menu there is no terminal: a tool that cannot start is told in a box.
void TestSearchTab::tools_that_cannot_start_are_told()
{
    QFETCH(QString, operation);
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    ToolFolder folder;
    // The speed change runs the Modbus client; the search and the address change both run the
    // scanner. The expected box has to name the right one.
    const QString tool_id = operation == "speed change" ? TOOL_MODBUS_CLIENT : TOOL_SCANNER;
    const QString path = QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
    // The "missing" cause has no branch, as an untouched folder already lacks the tool.
    if (cause == "not executable") {
        write_stand_in(path, "exit 0");
        // Setting just owner read and write removes the run bit from a script that would otherwise
        // start.
        QVERIFY(QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    } else if (cause == "folder") {
        QVERIFY(QDir().mkpath(path));
    }
    LogCapture log;
    DeviceSearchTab tab;
    // Changing the address or speed needs a selected device, so one is added and selected. The
    // search row does not depend on it.
    tab.devices_panel()->session().add_device(test_device());
    child<QTableView>(tab.devices_panel(), "table_devices")->selectRow(0);
    BoxCatcher catcher;
    if (operation == "search") {
        child<QPushButton>(&tab, "btn_search")->click();
        QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 3000);
    } else if (operation == "address change") {
        child<QSpinBox>(tab.devices_panel(), "spin_new_address")->setValue(30);
        child<QPushButton>(tab.devices_panel(), "btn_change_address")->click();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("❌ Не удалось запустить процесс смены адреса"), 3000);
        // After a failed address change the search must be available again, or the user would be
        // stuck until a restart.
        QVERIFY(child<QPushButton>(&tab, "btn_search")->isEnabled());
    } else {
        child<QComboBox>(tab.devices_panel(), "combo_new_speed")->setCurrentText("19200");
        child<QPushButton>(tab.devices_panel(), "btn_change_speed")->click();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("❌ Не удалось запустить процесс изменения скорости"), 3000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка запуска утилиты"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  "Не удалось запустить утилиту " + tool_file_name(tool_id, get_current_os()) + ".\n\nПуть: "
                      + QDir::toNativeSeparators(path) + "\nПричина: " + reason
                      + "\n\nПоместите утилиты в папку utils рядом с программой.");
}

void TestSearchTab::a_port_another_program_holds_is_told_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("search") << "search";
    QTest::newRow("search over every speed") << "search over every speed";
    QTest::newRow("address change") << "address change";
}

// The console program drives the line: the box names it, not a tool that would not start.
void TestSearchTab::a_port_another_program_holds_is_told()
{
    QFETCH(QString, operation);
    ToolFolder folder;
    // Both tools get a script that leaves a marker when run. Its absence at the end shows that the
    // port was checked before any tool was started, and not after one had failed on the busy line.
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_MODBUS_CLIENT})
        write_stand_in(QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os())),
                       "touch " + folder.base() + "/started");
    OtherProgram other(PORT);
    // Waiting for this answer makes sure the other process really has the port before the click;
    // otherwise the two could race for it.
    QCOMPARE(other.answer(), QString("held"));
    LogCapture log;
    DeviceSearchTab tab;
    tab.devices_panel()->session().add_device(test_device());
    child<QTableView>(tab.devices_panel(), "table_devices")->selectRow(0);
    BoxCatcher catcher;
    if (operation == "address change") {
        child<QSpinBox>(tab.devices_panel(), "spin_new_address")->setValue(30);
        child<QPushButton>(tab.devices_panel(), "btn_change_address")->click();
    } else {
        // One branch serves both search rows: the box is ticked just for the search over every
        // speed, so both ways of scanning must respect the lock.
        child<QCheckBox>(&tab, "chb_all_speeds")->setChecked(operation == "search over every speed");
        child<QPushButton>(&tab, "btn_search")->click();
    }
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 3000);
    const QString held = "Порт занят другой программой: " + PORT + " (процесс " + QString::number(other.pid()) + ")";
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Порт занят"));
    // A busy port is a warning, as waiting can clear it. A tool that cannot start is shown as
    // critical.
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  held + "\n\nДождитесь, когда она закончит работу с портом, и повторите.");
    QVERIFY(log.contains("❌ " + held));
    QVERIFY(!QFile::exists(folder.base() + "/started"));
}

void TestSearchTab::stop_during_a_scan()
{
    ToolFolder folder;
    // One device is printed at once, then the script sleeps for 30 seconds, far longer than any
    // wait below. It can therefore end in time just by being stopped.
    write_stand_in(scanner_path(folder), R"(say Found device (1) serial 10 [A] modbus id: 4 model: RZ-A
sleep 30000)");
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(50);
    tab.set_timings(timings);
    child<QPushButton>(&tab, "btn_search")->click();
    // The first row proves that the scanner runs and its output is being read, so Stop interrupts
    // real work.
    QTRY_COMPARE_WITH_TIMEOUT(child<QTableView>(tab.devices_panel(), "table_devices")->model()->rowCount(), 1, 5000);
    child<QPushButton>(&tab, "btn_stop")->click();
    // There is no waiting here: the controls must be free as soon as Stop is clicked, while the
    // process may still be on its way out.
    QVERIFY(idle(tab));
    QVERIFY(log.contains("🛑 Поиск устройств остановлен"));
    // The code shows that the tool was ended from outside; a script that ran to its end would have
    // reported 0.
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains("Процесс сканирования завершен с кодом: " + STOPPED_TOOL_EXIT_CODE), qPrintable(log.lines.join('\n')), 5000);
    QVERIFY(log.contains("✅ Найдено устройств: 1"));
    QVERIFY(!tab.is_scanner_running());
    // A stopped scan still gets its details refresh for the devices it had found.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("🔍 Запускаем получение дополнительной информации для 1 устройств..."), 5000);
}

namespace {
// Three devices answer at 9600 and RZ-FAST at 115200, so a scan at 9600 can find three at most.
// RZ-TEMP4 fails when asked for details. RZ-DIMMER2 makes the scan hang, so with this text
// unchanged just two rows ever appear.
const QByteArray SIM_BUS = R"({
  "settings": {"scan_pause_ms": 250},
  "ports": [{"name": "*", "devices": [
    {"model": "RZ-RELAY6", "modbus_id": 12, "serial": 4267201234, "baud_rate": 9600,
     "bootloader_version": "1.2.0", "firmware_version": "2.4.1", "firmware_signature": "rzrelay6"},
    {"model": "RZ-TEMP4", "modbus_id": 3, "serial": 3000123456, "baud_rate": 9600,
     "bootloader_version": "1.1.4", "firmware_version": "3.0.2", "firmware_signature": "rztemp4",
     "faults": {"info": {"exit_code": 4, "stderr": "checksum mismatch"}}},
    {"model": "RZ-DIMMER2", "modbus_id": 27, "serial": 1100200300, "baud_rate": 9600,
     "bootloader_version": "1.0.9", "firmware_version": "1.7.0", "firmware_signature": "rzdimmer2",
     "faults": {"scan": {"hang": true}}},
    {"model": "RZ-FAST", "modbus_id": 1, "serial": 77, "baud_rate": 115200}
  ]}]
})";
} // namespace

void TestSearchTab::end_to_end_on_the_simulated_bus()
{
    ToolFolder folder;
    QByteArray bus = SIM_BUS;
    // Takes out the hang so that the scan can finish. The searched text must match SIM_BUS letter
    // for letter; if it does not, nothing is replaced and the scan never ends.
    bus.replace(R"("faults": {"scan": {"hang": true}})", R"("faults": {})");
    folder.install_simulator(bus);
    LogCapture log;
    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(100);
    timings.details_query_spacing = std::chrono::milliseconds(100);
    tab->set_timings(timings);
    QTableView *table = child<QTableView>(tab->devices_panel(), "table_devices");

    child<QPushButton>(tab, "btn_search")->click();
    // Rows appear as the scanner reports them, before it ends.
    QTRY_COMPARE_WITH_TIMEOUT(table->model()->rowCount(), 1, 5000);
    // Checked straight after the first row: were output held back until the scanner exits, the row
    // count would have jumped to 3 and the scan would be over.
    QVERIFY(tab->is_scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!tab->is_scanning(), 5000);
    QCOMPARE(table->model()->rowCount(), 3);
    QCOMPARE(cell_text(table, 0, COLUMN_MODEL), QString("RZ-RELAY6"));
    QCOMPARE(cell_text(table, 2, COLUMN_SERIAL), QString("1100200300"));
    QVERIFY(log.contains("✅ Найдено устройств: 3"));

    // Details are queried one after another, and row 2 comes last. Once its signature is there,
    // the rows above are settled and can be compared without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(cell_text(table, 2, COLUMN_SIGNATURE), QString("rzdimmer2"), 5000);
    QCOMPARE(cell_text(table, 0, COLUMN_BOOTLOADER), QString("1.2.0"));
    QCOMPARE(cell_text(table, 0, COLUMN_FIRMWARE), QString("2.4.1"));
    // A failed query leaves N/A in its own row and an error in the log, and the refresh still goes
    // on to the next device.
    QCOMPARE(cell_text(table, 1, COLUMN_SIGNATURE), QString("N/A"));
    QVERIFY(log.contains("❌ Ошибка получения информации устройства 3: checksum mismatch"));
}

#ifndef Q_OS_WIN
// A crashed run under sudo left its file where this user may not remove it: the box says which file, and no wait.
void TestSearchTab::a_lock_file_an_ended_program_left_is_named()
{
    ToolFolder folder;
    write_stand_in(scanner_path(folder), "touch " + folder.base() + "/started");
    OtherProgram other(PORT);
    QCOMPARE(other.answer(), QString("held"));
    // Ending the holder by a crash leaves its lock file behind, now naming a process that no
    // longer exists.
    other.crash();
    // Stands in for a file this user may not delete: the attempt reports failure, so the leftover
    // lock cannot be cleared silently.
    set_port_lock_removal([](const QString &) { return false; });
    LogCapture log;
    DeviceSearchTab tab;
    BoxCatcher catcher;
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 3000);
    const QString file = port_lock_path(PORT);
    // Unlike the text for a running holder, this one gives no process number and does not advise
    // waiting, since nobody is left to release the port. It names the file twice, the second time
    // inside a command to copy.
    const QString left = "Порт занят файлом блокировки завершившейся программы: " + PORT + ". Удалить файл " + file
        + " не удалось: удалите его от имени пользователя, который его создал, или командой «sudo rm " + file
        + "», и повторите.";
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Порт занят"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE_TEXT(catcher.boxes[0].text, left);
    QVERIFY(log.contains("❌ " + left));
    QVERIFY(!QFile::exists(folder.base() + "/started"));
}
#endif

// The window program and the console program run from one installation: whichever runs a tool on the line
// first has it, and the other says who does.
void TestSearchTab::window_and_console_program_never_share_a_line()
{
    ToolFolder folder;
    // The console program is copied beside the window's tools, so both start the same scanner
    // script and compete for the same port.
    const QString cli = QDir(folder.base()).filePath(QFileInfo(RIDOZI_CLI_PROGRAM).fileName());
    QVERIFY(QFile::copy(RIDOZI_CLI_PROGRAM, cli));
    // The copy needs the original's run permission, or it could not be started.
    QFile(cli).setPermissions(QFile(RIDOZI_CLI_PROGRAM).permissions());
    const QString pid_file = folder.base() + "/scanner.pid";
    LogCapture log;
    DeviceSearchTab tab;
    BoxCatcher catcher;

    // The console program scans first: its scanner keeps the line for a few seconds.
    write_stand_in(scanner_path(folder), "pid " + pid_file + "\nsleep 5000");
    QProcess console;
    console.setWorkingDirectory(folder.base());
    console.start(cli, {"scan", "--port", PORT, "--speed", "9600"});
    QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 20000);
    const qint64 console_scanner = *read_pid(pid_file);
    // The id is kept in a variable and the file removed, so if the file appears again the window
    // has started a scanner of its own. The check after the box relies on this.
    QFile::remove(pid_file);
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Порт занят"));
    QVERIFY2(catcher.boxes[0].text.contains("Порт занят другой программой: " + PORT + " (процесс "
                                            + QString::number(console.processId()) + ")"),
             qPrintable(catcher.boxes[0].text));
    QVERIFY(!QFileInfo::exists(pid_file));
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 3000);
    // The state is tested first because waitForFinished returns false for a process that has
    // already ended, which would fail the test for no reason.
    QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(30000));
    // The first scanner must be gone before the roles change, or its hold on the line could spill
    // into the second half.
    QVERIFY(!process_running(console_scanner));

    // Now the window scans first, and the console program is refused with the window's process id.
    write_stand_in(scanner_path(folder), "pid " + pid_file + "\nsleep 30000");
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 20000);
    QProcess refused;
    refused.setWorkingDirectory(folder.base());
    refused.start(cli, {"scan", "--port", PORT, "--speed", "9600"});
    QVERIFY(refused.waitForFinished(30000));
    const QString err = QString::fromUtf8(refused.readAllStandardError());
    // The refusal reaches the console program's caller as exit code 4. The error text must hold
    // this test's own process id, as the window runs inside the test program.
    QVERIFY2(refused.exitCode() == 4, qPrintable(err));
    QVERIFY2(err.contains("Порт занят другой программой: " + PORT + " (процесс "
                          + QString::number(QCoreApplication::applicationPid()) + ")"),
             qPrintable(err));
    child<QPushButton>(&tab, "btn_stop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(idle(tab), 5000);
    // Stop frees the controls before the scanner has ended, so its process is waited for
    // separately. This keeps a sleeping script from outliving the test.
    QTRY_VERIFY_WITH_TIMEOUT(!process_running(*read_pid(pid_file)), 5000);
}

void TestSearchTab::end_to_end_stop_during_a_slow_scan()
{
    ToolFolder folder;
    folder.install_simulator(SIM_BUS);
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    // A delay of one hour keeps the details refresh out of this test, leaving the scan as the sole
    // source of log lines and table changes.
    timings.details_refresh_delay = std::chrono::hours(1);
    tab.set_timings(timings);
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_COMPARE_WITH_TIMEOUT(child<QTableView>(tab.devices_panel(), "table_devices")->model()->rowCount(), 2, 5000);
    // The bus sets a pause of 250 ms, so after 300 ms without an end the scanner is stuck on the
    // hanging device and not merely between two devices.
    QTest::qWait(300);
    QVERIFY(tab.is_scanner_running());
    child<QPushButton>(&tab, "btn_stop")->click();
    QVERIFY(idle(tab));
    // The controls were idle at once, but a hanging process takes a moment to end. is_scanning and
    // is_scanner_running must therefore be kept apart.
    QTRY_VERIFY_WITH_TIMEOUT(!tab.is_scanner_running(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Найдено устройств: 2"), 3000);
}

// After Stop the settings are free at once, but a scanner that ignores the request prints on until it is
// killed: what it prints, its end and its details refresh belong to the port it scanned.
#ifndef Q_OS_WIN
void TestSearchTab::stopped_scans_late_output_stays_under_its_port()
{
    SerialPortManager::set_enumerator(
        [] { return QList<RawPort>{{PORT, "USB adapter", ""}, {"/dev/ttyUSB1", "USB adapter", ""}}; });
    ToolFolder folder;
    // The script ignores the request to end, waits 400 ms, prints a second device and then exits
    // by itself. The code 0 expected below proves that it got that far and was not killed first.
    write_stand_in(scanner_path(folder), R"(ignore-term
say Found device (1) serial 10 [A]
say     modbus id: 4
say     model: RZ-A
sleep 400
say Found device (2) serial 11 [B]
say     modbus id: 5
say     model: RZ-B)");
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(50);
    timings.details_query_spacing = std::chrono::milliseconds(10);
    tab.set_timings(timings);
    QComboBox *ports = child<QComboBox>(&tab, "cmb_serial_port");
    ports->setCurrentIndex(ports->findData(PORT));
    // A device already known on the second port. It would show a late result filed under the newly
    // chosen port, and must not be queried itself.
    tab.devices_panel()->session().add_device(test_device({{&DeviceRecord::port, "/dev/ttyUSB1"}, {&DeviceRecord::serial_dec, "99"}}));
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");

    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(row_of_serial(tab.session().devices(), PORT, "10") >= 0, 5000);
    child<QPushButton>(&tab, "btn_stop")->click();
    // The port is switched while the stopped scanner is still asleep, so its second device arrives
    // when the settings already name /dev/ttyUSB1.
    ports->setCurrentIndex(ports->findData("/dev/ttyUSB1"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("Процесс сканирования завершен с кодом: 0"), 5000);

    QStringList rows;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        rows << cell_text(table, r, COLUMN_SERIAL) + "@" + cell_text(table, r, COLUMN_PORT);
    // Sorting makes the comparison independent of the row order; what matters is which port each
    // serial number is filed under.
    rows.sort();
    QCOMPARE(rows, (QStringList{"10@/dev/ttyUSB0", "11@/dev/ttyUSB0", "99@/dev/ttyUSB1"}));
    // Device 5 was printed after Stop and after the port was switched, yet its details must be
    // asked for on the port where it was found.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("🔍 Получаем информацию для устройства 5 на порту /dev/ttyUSB0"), 5000);
    QVERIFY(!log.lines.join('\n').contains("на порту /dev/ttyUSB1"));
}
#endif

// A pipe read can end inside a character: the simulated scanner writes each model line in two writes,
// cut inside its first Cyrillic letter.
void TestSearchTab::character_cut_between_writes_arrives_whole()
{
    ToolFolder folder;
    folder.install_simulator(R"({
  "settings": {"split_pause_ms": 150},
  "ports": [{"name": "*", "devices": [
    {"model": "RZ-Термометр", "modbus_id": 7, "serial": 70, "baud_rate": 9600}
  ]}]
})");
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    timings.details_refresh_delay = std::chrono::hours(1);
    tab.set_timings(timings);
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    // The final table alone would not reveal a broken name that was shown briefly and then
    // corrected, so the model column is recorded at each data change.
    QStringList models_seen;
    QObject::connect(table->model(), &QAbstractItemModel::dataChanged, table, [&] {
        for (int r = 0; r < table->model()->rowCount(); ++r) {
            models_seen << cell_text(table, r, COLUMN_MODEL);
        }
    });
    child<QPushButton>(&tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!tab.is_scanning(), 5000);
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE_TEXT(cell_text(table, 0, COLUMN_MODEL), QString("RZ-Термометр"));
    // The second write must be logged starting with a whole letter. That works just when the odd
    // byte from the first write is held back and joined to the bytes that follow.
    QVERIFY2(log.lines.join('\n').contains("\nSTDOUT: Термометр\n"), qPrintable(log.lines.join('\n')));
    // The letter Т is the bytes D0 A2 in UTF-8. Its first byte read alone gives the replacement
    // character, or U+0420 if taken as Windows-1251, so neither may ever have been in the model
    // column.
    for (const QString &model : models_seen)
        QVERIFY2(!model.contains(QChar(0x0420)) && !model.contains(QChar::ReplacementCharacter), qPrintable(model));
}

// A real scan takes minutes: what it found so far can be selected and looked at while it goes on.
void TestSearchTab::selection_survives_a_running_scan()
{
    ToolFolder folder;
    // The script prints nothing and just keeps the scan alive. The test feeds the output itself
    // through read_stdout, so it decides exactly where each piece is cut.
    write_stand_in(scanner_path(folder), "sleep 30000");
    LogCapture log;
    DeviceSearchTab tab;
    child<QPushButton>(&tab, "btn_search")->click();
    QVERIFY(tab.is_scanning());
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    // Builds one complete device: block(2) gives number 2, serial 102, address 2 and model RZ-2.
    const auto block = [](int n) {
        return QString("Found device (%1) serial %2 [A]\n    modbus id: %3\n    model: RZ-%1\n").arg(n).arg(100 + n).arg(n);
    };
    running_scan(tab)->read_stdout("Scanning /dev/ttyUSB0 at 9600 baud\n" + block(1));
    // The third device arrives as its heading alone, so a row exists that has no address or model
    // yet when the user makes a selection.
    running_scan(tab)->read_stdout(block(2) + "Found device (3) serial 103 [A]\n");
    table->selectRow(1);
    // A persistent index follows its row through insertions but becomes invalid, with row -1, if
    // the model is reset. It therefore detects a table that is rebuilt instead of extended.
    const QPersistentModelIndex selected(table->model()->index(1, COLUMN_NUMBER));
    DeviceInfoGroup *info = group<DeviceInfoGroup>(tab.devices_panel());
    QCOMPARE(child<QLineEdit>(info, "le_serial_number")->text(), QString("102"));
    // Counting starts after the selection was made, so any later change comes from the scan's
    // output.
    int selection_changes = 0;
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table, [&] { ++selection_changes; });

    // The open block completes in place, and more devices arrive.
    running_scan(tab)->read_stdout("    modbus id: 3\n    model: RZ-3\n");
    for (int n = 4; n <= 30; ++n)
        running_scan(tab)->read_stdout(block(n));
    QCOMPARE(table->model()->rowCount(), 30);
    QCOMPARE(cell_text(table, 2, COLUMN_MODEL), QString("RZ-3"));
    QCOMPARE(table->currentIndex().row(), 1);
    QCOMPARE(selected.row(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().first().row(), 1);
    // Clearing the selection and restoring it would pass the checks above, but it would be counted
    // here and would make the side panels reload under the user's hands.
    QCOMPARE(selection_changes, 0);
    QCOMPARE(child<QLineEdit>(info, "le_serial_number")->text(), QString("102"));
    QCOMPARE(child<QLineEdit>(info, "le_current_address")->text(), QString("2"));
    QCOMPARE(tab.devices_panel()->get_selected_device()->serial_dec, std::optional<QString>("102"));
}

void TestSearchTab::close_asks_while_a_device_operation_runs_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("risk");
    // Shared by three operations, as the register check, the wait and the flashing are stages of
    // one firmware update and must give the same warning.
    const QString bricked = "Прерванное обновление прошивки может оставить устройство неработоспособным.";
    // Both answers are tried for all five operations, giving ten rows.
    for (const QString answer : {"Нет", "Да"}) {
        QTest::addRow("address change, %s", qPrintable(answer))
            << "address" << answer << "смена адреса"
            << "Прерванная смена адреса может оставить устройство как на старом, так и на новом адресе.";
        QTest::addRow("speed change, %s", qPrintable(answer))
            << "speed" << answer << "смена скорости"
            << "Прерванная смена скорости может оставить устройство как на старой, так и на новой скорости.";
        QTest::addRow("register check, %s", qPrintable(answer)) << "check" << answer << "обновление прошивки" << bricked;
        QTest::addRow("flashing, %s", qPrintable(answer)) << "flash" << answer << "обновление прошивки" << bricked;
        QTest::addRow("wait before flashing, %s", qPrintable(answer)) << "wait" << answer << "обновление прошивки" << bricked;
    }
}

// Closing the window is the way out users take from a hung tool: it must not brick a device unasked.
void TestSearchTab::close_asks_while_a_device_operation_runs()
{
    QFETCH(QString, operation);
    QFETCH(QString, answer);
    QFETCH(QString, named);
    QFETCH(QString, risk);
    ToolFolder folder;
    const auto tool = [&](const QString &tool_id) {
        return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
    };
    const QString terminated = folder.base() + "/terminated";
    const QString flashed = folder.base() + "/flashed";
    const QString pid_file = folder.base() + "/pid";
    // A tool that notes a termination request, and otherwise runs on.
    const QString running = "pid " + pid_file + "\non-term " + terminated + "\nsleep 30000";
    write_stand_in(tool(TOOL_SCANNER), running);
    // The tool that should be caught running gets the long script; the others return at once. For
    // "flash" and "wait" the client's exit code 0 lets the register check pass, so the update
    // moves on towards flashing.
    write_stand_in(tool(TOOL_MODBUS_CLIENT), operation == "check" || operation == "speed" ? running : "exit 0");
    // Outside the "flash" rows a started flasher leaves a marker, which must not exist once the
    // window has been closed.
    write_stand_in(tool(TOOL_FLASHER), operation == "flash" ? running : "touch " + flashed);

    LogCapture log;
    MainWindow window;
    Timings timings;
    // For "wait" the pause before flashing is stretched to 600 ms, so that the window can be
    // closed inside it. The other rows use 10 ms to get past it quickly.
    timings.flash_start_delay = operation == "wait" ? std::chrono::milliseconds(600) : std::chrono::milliseconds(10);
    window.device_search_tab->set_timings(timings);
    window.show();
    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    panel->session().add_device(test_device({{&DeviceRecord::signature, "rzrelay6"}}));
    child<QTableView>(panel, "table_devices")->selectRow(0);
    group<DeviceUpdateGroup>(panel)->set_firmware_file(folder.base() + "/rzrelay6_1.0.wbfw");
    if (operation == "address") {
        child<QSpinBox>(panel, "spin_new_address")->setValue(30);
        child<QPushButton>(panel, "btn_change_address")->click();
    } else if (operation == "speed") {
        child<QComboBox>(panel, "combo_new_speed")->setCurrentText("19200");
        child<QPushButton>(panel, "btn_change_speed")->click();
    } else {
        child<QPushButton>(panel, "btn_update_firmware")->click();
    }
    let_jobs_begin();
    // The update passes through several stages after one click. These log lines tell the test that
    // the wanted stage has been reached, so the window is not closed too early.
    if (operation == "flash")
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("⚡ Прошиваем с текущими настройками (-J)"), 5000);
    if (operation == "wait")
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Устройство поддерживает -J, используем текущую скорость"), 5000);
    // During the wait no tool is running and the session reports no operation, yet closing must
    // still ask, because the flashing is about to start.
    QCOMPARE(panel->session().is_operation_running(), operation != "wait");
    std::optional<qint64> tool_pid;
    if (operation != "wait") {
        // The script writes its id before it sleeps, so having the id means there is a live
        // process to watch. In the "wait" rows tool_pid stays empty.
        QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 5000);
        tool_pid = read_pid(pid_file);
    }

    BoxCatcher catcher;
    catcher.answer = answer;
    window.close();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    const BoxCatcher::Box &question = catcher.boxes[0];
    QCOMPARE_TEXT(question.title, QString("Операция выполняется"));
    QCOMPARE(question.icon, QMessageBox::Question);
    QCOMPARE_TEXT(question.buttons, (QStringList{"Да", "Нет"}));
    // The harmless answer is the default, so pressing Enter without reading does not interrupt the
    // operation.
    QCOMPARE_TEXT(question.default_button, QString("Нет"));
    QCOMPARE_TEXT(question.text, "Сейчас выполняется: " + named + ".\n\nЕсли закрыть программу, операция будет прервана. "
                                 + risk + "\n\nЗакрыть программу?");

    // Refusing must leave everything as it was: the window is open, the tool still runs, no
    // request to end was sent and no interruption was logged.
    if (answer == "Нет") {
        QVERIFY(window.isVisible());
        QCOMPARE(panel->session().is_operation_running(), operation != "wait");
        QVERIFY(!QFile::exists(terminated));
        QVERIFY(!tool_pid || process_running(*tool_pid));
        QVERIFY(!log.lines.join('\n').contains("🛑"));
        return;
    }
    QVERIFY(!window.isVisible());
    QVERIFY(!panel->session().is_operation_running());
    QVERIFY(log.contains("🛑 Операция прервана при закрытии окна: " + named));
    // Closing does not wait for the tool, so its end is polled for up to 3 seconds.
    if (tool_pid)
        QTRY_VERIFY_WITH_TIMEOUT(!process_running(*tool_pid), 3000);
#ifndef Q_OS_WIN // a console tool on Windows takes no request to end: it is ended outright.
    // The tool was asked to end before anything harder.
    QCOMPARE(QFile::exists(terminated), operation != "wait");
#endif
    // The steps still ahead of an interrupted update never come.
    QTest::qWait(operation == "wait" ? 800 : 100);
    QVERIFY(!QFile::exists(flashed));
    // Still the one question: a tool ended by closing the window must not bring up an error box of
    // its own.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
}

void TestSearchTab::close_asks_nothing_while_idle_or_scanning_data()
{
    QTest::addColumn<bool>("scanning");
    QTest::newRow("idle") << false;
    QTest::newRow("scanning") << true;
}

void TestSearchTab::close_asks_nothing_while_idle_or_scanning()
{
    // This variable hides the helper function of the same name, so the state is asked of the tab
    // directly below.
    QFETCH(bool, scanning);
    ToolFolder folder;
    // The sleeping script keeps the scan running until the window is closed; in the idle row it is
    // never started.
    write_stand_in(scanner_path(folder), "sleep 30000");
    LogCapture log;
    MainWindow window;
    window.show();
    if (scanning) {
        child<QPushButton>(window.device_search_tab, "btn_search")->click();
        QVERIFY(window.device_search_tab->is_scanning());
    }
    BoxCatcher catcher;
    window.close();
    // Gives a box that opens through the event loop time to appear. Without the pause, the empty
    // list could just mean that the check came too soon.
    QTest::qWait(50);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestSearchTab)
#include "tst_search_tab.moc"
