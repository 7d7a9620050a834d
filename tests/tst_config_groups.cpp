/*
 * Exercises the device settings panel through its real Qt widgets: the information, address, speed
 * and update groups, the table selection that fills them, and the boxes that end an operation.
 * Tests look widgets up by object name, drive them with synthetic clicks or emitted signals, and
 * compare texts, the clipboard, log lines and geometry. The rules for firmware file names and
 * downloadable signatures are checked from tables, with the operating system passed as a flag, so
 * Windows rows run on any platform. By Qt Test's convention a slot ending in _data supplies the
 * rows for the slot named without that ending. The serial port enumerator and the clipboard are
 * shared by the whole process; init and cleanup swap the first around each test.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/session/device_session.h"

#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"
#include "main_window.h"
#include "ui/custom_message.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QDir>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QElapsedTimer>
#include <QTest>

// Lets addColumn and QFETCH carry an optional as a test column, so that an absent address is a
// different row from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Fields not set here come from test_device, and the tests below count on its values: serial
// number 4267201234, address 12, model RZ-RELAY6 and port /dev/ttyUSB0.
DeviceRecord sample(const QString &signature = "rzrel6")
{
    return test_device({{&DeviceRecord::baud_rate, "19200"},
                        {&DeviceRecord::bootloader, "1.2.0"},
                        {&DeviceRecord::firmware, "2.4.1"},
                        {&DeviceRecord::signature, signature}});
}

// Picks an entry of the context menu that opens next, by its text.
void choose_in_next_menu(const QString &entry, QStringList *entries)
{
    // Must be armed before the menu is requested: the callers compare results right after the
    // request, so the choice has to be made while the menu is open. The caller's list is held by
    // pointer and must outlive the 50 ms.
    QTimer::singleShot(50, [entry, entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With no popup open nothing is recorded or chosen, and the caller's own comparison is
        // what fails.
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            // The loop runs on after a match, so the caller gets the full list of entries in menu
            // order. Texts are appended to what the list already holds, so a caller that compares
            // it again has to clear it first.
            entries->append(action->text());
            if (action->text() == entry)
                menu->setActiveAction(action);
        }
        // Return triggers the active action and closes the menu.
        QTest::keyClick(menu, Qt::Key_Return);
    });
}
} // namespace

class TestConfigGroups : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with an empty port list, so adapters plugged into the machine cannot change
    // a result.
    void init() { SerialPortManager::set_enumerator([] { return QList<RawPort>{}; }); }
    void cleanup() { SerialPortManager::set_enumerator({}); }
    void groups_in_their_order_and_cells();
    void press_copies_data();
    void press_copies();
    void double_click_copies_once();
    void highlight_ends_after_the_last_copy();
    void context_menu();
    void device_fields_fill_and_clear();
    void address_picker_data();
    void address_picker();
    void speed_picker();
    void in_progress_state();
    void compatibility_data();
    void compatibility();
    void download_signature_data();
    void download_signature();
    void buttons_report_through_callbacks();
    void nothing_moves_when_the_verdict_or_the_bar_appears();
    void selection_fills_groups_and_verdict_data();
    void selection_fills_groups_and_verdict();
    void selection_gone_clears_fields_only();
    void operation_banner_data();
    void operation_banner();
    void error_path_shows_box_then_resets();
    void device_texts_are_never_markup();
    void program_timings_by_default();
    void a_box_nobody_answers_fails_the_test_at_once();
};

void TestConfigGroups::groups_in_their_order_and_cells()
{
    LogCapture log;
    DeviceSession session;
    GroupFoundDevices panel(session);
    QCOMPARE_TEXT(panel.title(), QString("Настройка устройств"));
    // Listed in the expected order from left to right; both the titles and the x positions below
    // are checked against this order.
    const QList<QGroupBox *> groups{group<DeviceInfoGroup>(&panel), group<DeviceControlGroup>(&panel), group<DeviceSpeedGroup>(&panel), group<DeviceUpdateGroup>(&panel)};
    QStringList titles;
    for (QGroupBox *group : groups)
        titles << group->title();
    QCOMPARE_TEXT(titles, (QStringList{"Информация об устройстве", "Смена адреса", "Смена скорости", "Обновление устройства"}));
    panel.resize(1200, 600);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Positions mean something only once the window is exposed and the layout has run, hence the
    // wait above.
    for (int i = 1; i < groups.size(); ++i)
        QVERIFY(groups[i]->x() > groups[i - 1]->x());
    QVERIFY(group<DeviceUpdateGroup>(&panel)->geometry().right() < panel.width() - 80); // the stretch takes the rest
    QVERIFY(group<DevicesTableGroup>(&panel)->height() > group<DeviceInfoGroup>(&panel)->height());

    auto *grid = qobject_cast<QGridLayout *>(group<DeviceInfoGroup>(&panel)->layout());
    // Each cell holds a nested layout, so a field is found by asking the cell's layout for its
    // index; -1 would mean the field sits elsewhere. Positions are given as row, then column.
    QVERIFY(grid->itemAtPosition(1, 2)->layout()->indexOf(child<QLineEdit>(&panel, "le_signature")) >= 0);
    QVERIFY(grid->itemAtPosition(0, 0)->layout()->indexOf(child<QLineEdit>(&panel, "le_serial_number")) >= 0);
    // An empty grid cell yields a null item: the first row has nothing in its third column.
    QVERIFY(!grid->itemAtPosition(0, 2));
    QCOMPARE(child<QSpinBox>(&panel, "spin_new_address")->minimum(), 1);
    QCOMPARE(child<QSpinBox>(&panel, "spin_new_address")->maximum(), 247);
    QCOMPARE(child<QComboBox>(&panel, "combo_new_speed")->count(), 5);
    QVERIFY(child<QLineEdit>(&panel, "le_firmware_file")->isReadOnly());
    QVERIFY(child<QLabel>(&panel, "lbl_compatibility")->isHidden());
    QVERIFY(child<QProgressBar>(&panel, "progress_update")->isHidden());
}

void TestConfigGroups::press_copies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("copied");
    QTest::newRow("a value") << "4267201234" << true;
    QTest::newRow("N/A") << "N/A" << false;
    QTest::newRow("empty") << "" << false;
}

// A click copies the field's text and reports it in the log and the status bar. For N/A or an
// empty field all three stay as they were: the clipboard keeps "before", the log gets no line and
// the status bar still reads "Готово".
void TestConfigGroups::press_copies()
{
    QFETCH(QString, text);
    QFETCH(bool, copied);
    ToolFolder folder;
    LogCapture log;
    // The whole main window is needed, not just the group, because the copy message is checked in
    // its status bar.
    MainWindow window;
    DeviceInfoGroup *info = group<DeviceInfoGroup>(window.device_search_tab->devices_panel());
    window.show();
    window.activateWindow();
    // A widget has keyboard focus only inside the active window, so the focus check below would
    // fail without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // A known marker, so that "nothing was copied" can be told from a clipboard that happens to
    // hold the right text.
    QApplication::clipboard()->setText("before");
    child<QLineEdit>(info, "le_serial_number")->setText(text);
    // Drops the lines logged while the window was starting; only those caused by the click are
    // compared.
    log.lines.clear();
    QTest::mouseClick(child<QLineEdit>(info, "le_serial_number"), Qt::LeftButton);
    QVERIFY(child<QLineEdit>(info, "le_serial_number")->hasFocus());
    QCOMPARE(QApplication::clipboard()->text(), copied ? text : QString("before"));
    QCOMPARE_TEXT(log.lines, copied ? QStringList{"✅ Скопировано: " + text} : QStringList{});
    QCOMPARE_TEXT(window.statusBar()->currentMessage(), copied ? "Скопировано: " + text : QString("Готово"));
}

// The click copies, and the double-click event that follows must not copy again, so both calls
// together leave a single log line.
void TestConfigGroups::double_click_copies_once()
{
    LogCapture log;
    DeviceInfoGroup info;
    info.show();
    child<QLineEdit>(&info, "le_firmware")->setText("2.4.1");
    // A double click arrives as a press and release, then a double-click event.
    QTest::mouseClick(child<QLineEdit>(&info, "le_firmware"), Qt::LeftButton);
    QTest::mouseDClick(child<QLineEdit>(&info, "le_firmware"), Qt::LeftButton);
    QCOMPARE_TEXT(log.lines, QStringList{"✅ Скопировано: 2.4.1"});
}

// A second copy made while the highlight is still on must restart it, and the field must end with
// the style it had before the first click. Taking the style found at the second click as the
// normal one would leave the field highlighted for good.
void TestConfigGroups::highlight_ends_after_the_last_copy()
{
    LogCapture log;
    DeviceInfoGroup info;
    Timings timings;
    // Shorter than the default 500 ms, yet long enough for the second click at about 100 ms to
    // fall inside the first highlight.
    timings.copy_highlight = std::chrono::milliseconds(200);
    info.set_timings(timings);
    const QString normal = child<QLineEdit>(&info, "le_bootloader")->styleSheet();
    child<QLineEdit>(&info, "le_bootloader")->setText("1.2.0");
    QTest::mouseClick(child<QLineEdit>(&info, "le_bootloader"), Qt::LeftButton);
    // The highlight is appended to the field's own style, which therefore stays in force. The next
    // check is needed as well, since an unchanged style would also pass this one.
    QVERIFY(child<QLineEdit>(&info, "le_bootloader")->styleSheet().startsWith(normal));
    QVERIFY(child<QLineEdit>(&info, "le_bootloader")->styleSheet() != normal);
    QTest::qWait(100);
    QTest::mouseClick(child<QLineEdit>(&info, "le_bootloader"), Qt::LeftButton);
    QElapsedTimer since_second;
    since_second.start();
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>(&info, "le_bootloader")->styleSheet(), normal, 1000);
    // 200 ms of highlight counted from the second click, plus 50 ms for timer delays.
    QVERIFY(since_second.elapsed() <= 250);
    // Waits longer than one full highlight, so a leftover timer that touched the style again would
    // be noticed.
    QTest::qWait(250);
    QCOMPARE(child<QLineEdit>(&info, "le_bootloader")->styleSheet(), normal);
}

void TestConfigGroups::context_menu()
{
    LogCapture log;
    DeviceInfoGroup info;
    info.show();
    QVERIFY(QTest::qWaitForWindowExposed(&info));
    // The menu opens for N/A with both entries, but copying it leaves no log line, the same rule
    // as for a click. Selecting all still works on it.
    child<QLineEdit>(&info, "le_signature")->setText("N/A");
    QStringList entries;
    choose_in_next_menu("Копировать", &entries);
    // Emitting the signal directly skips the mouse event; the point is in the field's own
    // coordinates.
    emit child<QLineEdit>(&info, "le_signature")->customContextMenuRequested(QPoint(2, 2));
    QCOMPARE_TEXT(entries, (QStringList{"Копировать", "Выделить всё"}));
    QVERIFY(log.lines.isEmpty());

    entries.clear();
    choose_in_next_menu("Выделить всё", &entries);
    emit child<QLineEdit>(&info, "le_signature")->customContextMenuRequested(QPoint(2, 2));
    QCOMPARE(child<QLineEdit>(&info, "le_signature")->selectedText(), QString("N/A"));

    child<QLineEdit>(&info, "le_signature")->setText("rzrel6");
    choose_in_next_menu("Копировать", &entries);
    emit child<QLineEdit>(&info, "le_signature")->customContextMenuRequested(QPoint(2, 2));
    QCOMPARE_TEXT(log.lines, QStringList{"✅ Скопировано: rzrel6"});
    QCOMPARE(QApplication::clipboard()->text(), QString("rzrel6"));
}

// Two kinds of "nothing" are kept apart: a device that lacks one value shows N/A in that field,
// while no device at all empties every field.
void TestConfigGroups::device_fields_fill_and_clear()
{
    DeviceInfoGroup info;
    DeviceRecord partial = sample();
    partial.bootloader.reset();
    info.update_device_info(partial);
    QCOMPARE(child<QLineEdit>(&info, "le_serial_number")->text(), QString("4267201234"));
    QCOMPARE(child<QLineEdit>(&info, "le_current_address")->text(), QString("12"));
    QCOMPARE(child<QLineEdit>(&info, "le_bootloader")->text(), QString("N/A"));
    QCOMPARE(child<QLineEdit>(&info, "le_signature")->text(), QString("rzrel6"));
    info.update_device_info(std::nullopt);
    for (QLineEdit *field : {static_cast<QLineEdit *>(child<QLineEdit>(&info, "le_serial_number")), static_cast<QLineEdit *>(child<QLineEdit>(&info, "le_current_address")),
                             static_cast<QLineEdit *>(child<QLineEdit>(&info, "le_bootloader")), static_cast<QLineEdit *>(child<QLineEdit>(&info, "le_firmware")),
                             static_cast<QLineEdit *>(child<QLineEdit>(&info, "le_signature"))})
        QCOMPARE(field->text(), QString());
}

// Text that is not a decimal number, or no text, gives 1. A number outside 1 to 247 goes to the
// nearer end, so 0 becomes 1 and 300 becomes 247. Reading "0x10" as hexadecimal would give 16; the
// expected 1 shows it counts as not a number.
void TestConfigGroups::address_picker_data()
{
    QTest::addColumn<std::optional<QString>>("address");
    QTest::addColumn<int>("shown");
    QTest::newRow("17") << std::optional<QString>("17") << 17;
    QTest::newRow("blanks around") << std::optional<QString>(" 17 ") << 17;
    QTest::newRow("not a number") << std::optional<QString>("abc") << 1;
    QTest::newRow("empty") << std::optional<QString>("") << 1;
    QTest::newRow("absent") << std::optional<QString>() << 1;
    QTest::newRow("zero") << std::optional<QString>("0") << 1;
    QTest::newRow("above the range") << std::optional<QString>("300") << 247;
    QTest::newRow("hex is not read") << std::optional<QString>("0x10") << 1;
}

void TestConfigGroups::address_picker()
{
    QFETCH(std::optional<QString>, address);
    QFETCH(int, shown);
    DeviceControlGroup group;
    // Starts away from the minimum, so an expected 1 proves that the call wrote it and did not
    // merely leave the initial value.
    child<QSpinBox>(&group, "spin_new_address")->setValue(99);
    group.update_current_address(address);
    QCOMPARE(child<QSpinBox>(&group, "spin_new_address")->value(), shown);
    // A plain integer is accepted as well as text.
    group.update_current_address(42);
    QCOMPARE(child<QSpinBox>(&group, "spin_new_address")->value(), 42);
}

void TestConfigGroups::speed_picker()
{
    DeviceSpeedGroup group;
    QCOMPARE(child<QComboBox>(&group, "combo_new_speed")->currentText(), QString("9600"));
    group.update_current_speed(QString("115200"));
    QCOMPARE(child<QComboBox>(&group, "combo_new_speed")->currentText(), QString("115200"));
    // Neither 1200 nor an absent speed moves the choice from 115200. The address picker differs
    // here: it falls back to 1.
    group.update_current_speed(QString("1200"));
    group.update_current_speed(std::nullopt);
    QCOMPARE(child<QComboBox>(&group, "combo_new_speed")->currentText(), QString("115200"));
}

void TestConfigGroups::in_progress_state()
{
    DeviceUpdateGroup group;
    group.set_update_in_progress(true, 0);
    QVERIFY(!child<QPushButton>(&group, "btn_update_firmware")->isEnabled());
    QVERIFY(!child<QPushButton>(&group, "btn_select_firmware")->isEnabled());
    QVERIFY(!child<QPushButton>(&group, "btn_download_firmware")->isEnabled());
    // The group itself is never shown in this test, so isVisible would be false for every child.
    // isHidden reports the bar's own flag whatever its parent's state.
    QVERIFY(!child<QProgressBar>(&group, "progress_update")->isHidden());
    QCOMPARE_TEXT(child<QPushButton>(&group, "btn_update_firmware")->text(), QString("Обновление..."));
    group.update_progress(40);
    // Values outside 0 to 100 are ignored, not clamped: clamping 140 would leave 100 and clamping
    // -1 would leave 0, but the bar must still read 40.
    group.update_progress(140);
    group.update_progress(-1);
    QCOMPARE(child<QProgressBar>(&group, "progress_update")->value(), 40);
    group.set_update_in_progress(false);
    QVERIFY(child<QPushButton>(&group, "btn_update_firmware")->isEnabled());
    QVERIFY(child<QPushButton>(&group, "btn_select_firmware")->isEnabled());
    QVERIFY(child<QPushButton>(&group, "btn_download_firmware")->isEnabled());
    QVERIFY(child<QProgressBar>(&group, "progress_update")->isHidden());
    QCOMPARE(child<QProgressBar>(&group, "progress_update")->value(), 0);
    QCOMPARE_TEXT(child<QPushButton>(&group, "btn_update_firmware")->text(), QString("Обновить прошивку"));
}

// The signature must occur, in the same letter case, in the file name itself; a folder that
// carries it does not count.
void TestConfigGroups::compatibility_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("compatible");
    QTest::newRow("signature in the file name") << "rzrel6" << "/fw/rzrel6_latest.wbfw" << false << true;
    QTest::newRow("anywhere in the name, any extension") << "rzrel6" << "/fw/new-rzrel6-v2.bin" << false << true;
    QTest::newRow("other letter case") << "rzrel6" << "/fw/RZREL6_latest.wbfw" << false << false;
    QTest::newRow("only in a folder name") << "rzrel6" << "/fw/rzrel6/latest.wbfw" << false << false;
    // Off Windows a backslash is an ordinary character, so the whole string is one file name and
    // contains rzrel6. The next row gives the same path with the Windows flag: there the name is
    // just latest.wbfw, and the answer turns to false.
    QTest::newRow("backslash is no separator off Windows") << "rzrel6" << "C:\\fw\\rzrel6\\latest.wbfw" << false << true;
    QTest::newRow("Windows backslash") << "rzrel6" << "C:\\fw\\rzrel6\\latest.wbfw" << true << false;
    QTest::newRow("Windows slash") << "rzrel6" << "C:/fw/rzrel6/latest.wbfw" << true << false;
    // Both separators count on Windows and the last one wins, whichever it is, leaving rzrel6.wbfw
    // as the name.
    QTest::newRow("Windows mixed, name holds it") << "rzrel6" << "C:/fw\\rzrel6.wbfw" << true << true;
    // Every string contains the empty string, so a bare substring test would call any file
    // compatible; an empty signature has to be refused on its own.
    QTest::newRow("empty signature") << "" << "/fw/x.wbfw" << false << false;
    QTest::newRow("N/A signature") << "N/A" << "/fw/N/A.wbfw" << false << false;
    QTest::newRow("empty path") << "rzrel6" << "" << false << false;
}

void TestConfigGroups::compatibility()
{
    QFETCH(QString, signature);
    QFETCH(QString, path);
    QFETCH(bool, windows);
    QFETCH(bool, compatible);
    QCOMPARE(check_firmware_compatible(signature, path, windows), compatible);
}

// A usable signature has to work as a single file name on the given system, so several texts are
// refused only with the Windows flag set.
void TestConfigGroups::download_signature_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("usable");
    QTest::newRow("a plain signature") << "rzrelay6" << false << true;
    QTest::newRow("a plain signature on Windows") << "rzrelay6" << true << true;
    QTest::newRow("a slash leaves the folder") << "rz/relay6" << false << false;
    // Has no separator in it, yet names the parent folder.
    QTest::newRow("dot dot") << ".." << false << false;
    QTest::newRow("N/A") << "N/A" << true << false;
    // On Windows "rz:relay6" would name a stream of a file "rz", which curl would fill.
    QTest::newRow("a colon names a stream on Windows") << "rz:relay6" << true << false;
    QTest::newRow("a colon is a name elsewhere") << "rz:relay6" << false << true;
    // Makes one row for each character, with a signature such as rz<relay6.
    for (const char *reserved : {"<", ">", "\"", "|", "?", "*"})
        QTest::addRow("reserved %s on Windows", reserved) << QString("rz%1relay6").arg(reserved) << true << false;
    // The hex escape ends before the r, which is no hex digit, so the text holds the single
    // character 0x01 followed by relay6.
    QTest::newRow("a control character on Windows") << QString("rz\x01relay6") << true << false;
    // Windows strips dots and spaces from the end of a name, so this and the next signature would
    // both land on rzrelay6. A dot inside the name is kept and allowed.
    QTest::newRow("a trailing dot on Windows") << "rzrelay6." << true << false;
    QTest::newRow("a trailing space on Windows") << "rzrelay6 " << true << false;
    QTest::newRow("an inner dot on Windows") << "rz.relay6" << true << true;
}

void TestConfigGroups::download_signature()
{
    QFETCH(QString, signature);
    QFETCH(bool, windows);
    QFETCH(bool, usable);
    QCOMPARE(is_signature_usable_for_download(signature, windows), usable);
}

// A click meant for a button must not land elsewhere because a label appeared above it.
void TestConfigGroups::nothing_moves_when_the_verdict_or_the_bar_appears()
{
    DeviceUpdateGroup update;
    update.resize(420, 260);
    update.show();
    QVERIFY(QTest::qWaitForWindowExposed(&update));
    QPushButton *button = child<QPushButton>(&update, "btn_update_firmware");
    const QRect before = button->geometry();
    update.show_compatibility(QString("❌ Прошивка несовместима с rzrelay6"));
    // Layout changes are posted as events; without this the comparison could read the old geometry
    // and pass even if the button were about to move.
    QApplication::processEvents();
    QCOMPARE(button->geometry(), before);
    update.set_update_in_progress(true, 40);
    QApplication::processEvents();
    QVERIFY(child<QProgressBar>(&update, "progress_update")->isVisible());
    // Only the vertical position is compared here, against the update button's top, since both
    // buttons share a row. The update button's text changes while an update runs, which can change
    // widths along the row.
    QCOMPARE(child<QPushButton>(&update, "btn_download_firmware")->geometry().top(), before.top());
    update.show_compatibility(std::nullopt);
    update.set_update_in_progress(false);
    QApplication::processEvents();
    // With the verdict and the bar gone again, the full rectangle must match, width included.
    QCOMPARE(button->geometry(), before);
}

void TestConfigGroups::buttons_report_through_callbacks()
{
    DeviceControlGroup control;
    DeviceSpeedGroup speed;
    DeviceUpdateGroup update;
    child<QPushButton>(&control, "btn_change_address")->click(); // nothing connected: nothing happens
    // One list takes the calls from all five signals, so a single comparison covers their order,
    // their number and the values they carry.
    QList<QVariant> calls;
    QObject::connect(&control, &DeviceControlGroup::on_change_address, &control, [&](int address) { calls << address; });
    QObject::connect(&speed, &DeviceSpeedGroup::on_change_speed, &speed, [&](const QString &value) { calls << value; });
    QObject::connect(&update, &DeviceUpdateGroup::on_select_firmware, &update, [&] { calls << "select"; });
    QObject::connect(&update, &DeviceUpdateGroup::on_update_firmware, &update, [&] { calls << "update"; });
    QObject::connect(&update, &DeviceUpdateGroup::on_download_firmware, &update, [&] { calls << "download"; });
    child<QSpinBox>(&control, "spin_new_address")->setValue(33);
    // Index 4 is the last of the five speeds and is expected to arrive as the text 115200.
    child<QComboBox>(&speed, "combo_new_speed")->setCurrentIndex(4);
    child<QPushButton>(&control, "btn_change_address")->click();
    child<QPushButton>(&speed, "btn_change_speed")->click();
    child<QPushButton>(&update, "btn_select_firmware")->click();
    child<QPushButton>(&update, "btn_update_firmware")->click();
    child<QPushButton>(&update, "btn_download_firmware")->click();
    QCOMPARE(calls, (QList<QVariant>{33, "115200", "select", "update", "download"}));
}

// An empty label column means that the verdict must stay hidden. That is so when no file is
// chosen, and also when the signature is N/A, which gives nothing to compare.
void TestConfigGroups::selection_fills_groups_and_verdict_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("label");
    QTest::newRow("no file: label stays hidden") << "" << "rzrel6" << "";
    QTest::newRow("compatible") << "/fw/rzrel6_latest.wbfw" << "rzrel6" << "✅ Прошивка совместима";
    QTest::newRow("incompatible") << "/fw/other.wbfw" << "rzrel6" << "❌ Прошивка несовместима с rzrel6";
    QTest::newRow("N/A signature keeps the label") << "/fw/other.wbfw" << "N/A" << "";
}

void TestConfigGroups::selection_fills_groups_and_verdict()
{
    QFETCH(QString, file);
    QFETCH(QString, signature);
    QFETCH(QString, label);
    DeviceSession session;
    GroupFoundDevices panel(session);
    // The file is set before the device is selected, because it is the selection that brings up
    // the verdict checked here.
    group<DeviceUpdateGroup>(&panel)->set_firmware_file(file);
    // Disabled on purpose: if the selection enabled the button, the last check would catch it.
    child<QPushButton>(&panel, "btn_update_firmware")->setEnabled(false);
    panel.session().add_device(sample(signature));
    child<QTableView>(&panel, "table_devices")->selectRow(0);
    QCOMPARE(child<QLineEdit>(&panel, "le_signature")->text(), signature);
    QCOMPARE(child<QSpinBox>(&panel, "spin_new_address")->value(), 12);
    QCOMPARE(child<QComboBox>(&panel, "combo_new_speed")->currentText(), QString("19200"));
    QCOMPARE(child<QLabel>(&panel, "lbl_compatibility")->isHidden(), label.isEmpty());
    if (!label.isEmpty())
        QCOMPARE(child<QLabel>(&panel, "lbl_compatibility")->text(), label);
    QVERIFY(!child<QPushButton>(&panel, "btn_update_firmware")->isEnabled()); // never touched by the selection
}

// Losing the selected device empties the information fields and hides the verdict, but the address
// and speed pickers and the chosen firmware file keep their values.
void TestConfigGroups::selection_gone_clears_fields_only()
{
    DeviceSession session;
    GroupFoundDevices panel(session);
    group<DeviceUpdateGroup>(&panel)->set_firmware_file("/fw/other.wbfw");
    panel.session().add_device(sample());
    child<QTableView>(&panel, "table_devices")->selectRow(0);
    // Makes sure a verdict is on display first; otherwise finding it hidden later would prove
    // nothing.
    QVERIFY(!child<QLabel>(&panel, "lbl_compatibility")->isHidden());
    // The row goes away because its device is removed by port, not because the user picked
    // something else.
    editable(session.devices()).remove_devices_by_port(*sample().port);
    QCOMPARE(child<QLineEdit>(&panel, "le_serial_number")->text(), QString());
    QCOMPARE(child<QLineEdit>(&panel, "le_bootloader")->text(), QString());
    QVERIFY(child<QLabel>(&panel, "lbl_compatibility")->isHidden());
    QCOMPARE(child<QSpinBox>(&panel, "spin_new_address")->value(), 12);
    QCOMPARE(child<QComboBox>(&panel, "combo_new_speed")->currentText(), QString("19200"));
    QCOMPARE(group<DeviceUpdateGroup>(&panel)->get_firmware_file(), QString("/fw/other.wbfw"));
}

// The body holds the two lines that differ between operations: the heading, and the new value that
// closes the device details.
void TestConfigGroups::operation_banner_data()
{
    QTest::addColumn<bool>("address");
    QTest::addColumn<QStringList>("body");
    QTest::newRow("address change") << true << QStringList{" Смена адреса устройства:", "  * Новый адрес: 30"};
    QTest::newRow("speed change") << false << QStringList{" Смена скорости устройства:", "  * Новая скорость: 9600"};
}

void TestConfigGroups::operation_banner()
{
    QFETCH(bool, address);
    QFETCH(QStringList, body);
    ToolFolder folder; // without tools: the banner, then the box about the tool that cannot start
    PanelFixture p;
    p.select(sample());
    // Created after the selection, so the first captured line is the first line of the banner.
    LogCapture log;
    // Has to be in place before the job begins, since the box about the tool needs someone to
    // answer it.
    BoxCatcher start_failure;
    if (address)
        p.request_address(30);
    else
        p.request_speed("9600");
    let_jobs_begin();
    const QString frame = "+------------------------------------------+";
    // Nine lines make the banner: frame, heading, five device lines, new value, frame. Whatever is
    // logged after them about the failed start is left out. The speed among the device lines is
    // the current 19200, not the requested one.
    QCOMPARE_TEXT(log.lines.mid(0, 9), (QStringList{frame, body[0], "  * Устройство     : RZ-RELAY6", "  * Адрес          : 12",
                                               "  * Серийный номер : 4267201234", "  * Порт           : /dev/ttyUSB0",
                                               "  * Скорость       : 19200", body[1], frame}));
}

void TestConfigGroups::error_path_shows_box_then_resets()
{
    // A firmware update whose flasher fails: the panel is held until the error box is answered.
    ToolFolder folder;
    // Replaces the flasher with a script that only exits with code 3; that number must come back
    // in the box and in the log.
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), "exit 3");
    PanelFixture p;
    p.select(sample());
    // The name contains the sample's signature rzrel6, so the compatibility check lets the update
    // go as far as the flasher.
    p.update()->set_firmware_file("/fw/rzrel6_1.0.wbfw");
    LogCapture log;
    BoxCatcher catcher;
    bool disabled_while_open = false;
    // Runs while the box is open, the only moment at which the held panel and the visible progress
    // bar can be observed together.
    catcher.on_box = [&](const BoxCatcher::Box &) {
        disabled_while_open = p.held() && !child<QProgressBar>(p.update(), "progress_update")->isHidden();
    };
    child<QPushButton>(p.update(), "btn_update_firmware")->click();
    // The update runs after the click has returned, so the box has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка операции"));
    QCOMPARE_TEXT(catcher.boxes[0].text,
             QString("Упс, произошла ошибка:\n\nОшибка прошивки (код: 3)\n\nПожалуйста, обратитесь в поддержку."));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(disabled_while_open);
    // Two lines are expected back to back: the flasher's own failure, then the same text reported
    // as the operation's error.
    const qsizetype failure = log.lines.indexOf("❌ Ошибка прошивки (код: 3)");
    QVERIFY(failure >= 0);
    QCOMPARE_TEXT(log.lines.value(failure + 1), QString("❌ Ошибка: Ошибка прошивки (код: 3)"));
    // Checked after the box has been answered, which is when the panel must be free again.
    QVERIFY(p.released());
    QVERIFY(p.update_idle());
}

// A device's own texts are shown as typed: a tag in a model or signature is never markup.
void TestConfigGroups::device_texts_are_never_markup()
{
    ToolFolder folder;
    PanelFixture p;
    const QString signature = "<b>rz</b><u>R6</u>";
    p.update()->set_firmware_file("/fw/other.wbfw");
    p.select(test_device({{&DeviceRecord::model, "<i>RZ</i>-RELAY6"}, {&DeviceRecord::signature, signature}}));
    QLabel *verdict = child<QLabel>(p.update(), "lbl_compatibility");
    QCOMPARE_TEXT(verdict->text(), "❌ Прошивка несовместима с " + signature);
    // Comparing the text is not enough, because a label returns its source string even when it
    // renders it as rich text. Qt's default automatic format would treat these tags as markup.
    QCOMPARE(verdict->textFormat(), Qt::PlainText);

    BoxCatcher catcher;
    p.request_address(12); // the current address: a box names the model
    // The refusal is the job's result, told after the request.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    child<QPushButton>(p.update(), "btn_update_firmware")->click(); // an incompatible file: a box names the signature
    CustomMessageBox::information(nullptr, "Проверка", "<h1>Устройство</h1>\nвторая строка");
    // The last two boxes are counted without waiting, so each must have been answered by the time
    // its call returned. The order is fixed: same address, incompatible file, direct call.
    QCOMPARE(catcher.boxes.size(), 3);
    QVERIFY(catcher.boxes[0].text.contains("Устройство: <i>RZ</i>-RELAY6"));
    QVERIFY(catcher.boxes[1].text.endsWith("Сигнатура выбранного устройства: " + signature));
    for (const BoxCatcher::Box &box : catcher.boxes)
        QCOMPARE(box.format, Qt::PlainText);
}

void TestConfigGroups::program_timings_by_default()
{
    using namespace std::chrono_literals;
    DeviceSearchTab tab;
    // The same values are read from the tab, its session and the information group inside it, so a
    // place that was not given the program's timings shows up.
    const QList<Timings> seen{tab.timings(), tab.session().timings(),
                              group<DeviceInfoGroup>(tab.devices_panel())->timings()};
    for (const Timings &timings : seen) {
        QCOMPARE(timings.details_refresh_delay, 1000ms);
        QCOMPARE(timings.details_query_spacing, 2000ms);
        QCOMPARE(timings.details_query_timeout, 10000ms);
        QCOMPARE(timings.copy_highlight, 500ms);
        QCOMPARE(timings.flash_start_delay, 500ms);
        QCOMPARE(timings.flash_completion_delay, 1000ms);
        QCOMPARE(timings.download_start_delay, 100ms);
        QCOMPARE(timings.download_timeout, 60000ms);
    }
}

// A failed check can leave an operation's box to come with no catcher to answer it: the fixture closes it and
// fails the test, instead of the suite sitting in the box until its time limit.
void TestConfigGroups::a_box_nobody_answers_fails_the_test_at_once()
{
    QWidget parent;
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    // Applies to the next check that is made. The failure must therefore be raised inside the
    // information call; if it is not, the clock check below passes while marked as an expected
    // failure, and Qt Test reports that as a failure of its own.
    QEXPECT_FAIL("", "the unanswered box is reported as this test's failure", Continue);
    CustomMessageBox::information(&parent, QStringLiteral("Смена адреса"), QStringLiteral("Адрес устройства был изменен"));
    QVERIFY(clock.elapsed() < 5000);
    // The box must really be closed, not just reported, or it would block the tests that follow.
    QVERIFY(!QApplication::activeModalWidget());
}

// Supplies main with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestConfigGroups)
#include "tst_config_groups.moc"
