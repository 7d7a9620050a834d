/*
 * Runs address and speed changes on a device panel against a simulated serial bus, then compares
 * message boxes, log lines, table rows and the state of the bus. A request only starts the work,
 * so the tests wait for the message box before they read the results. Each test, and each data row
 * of a test, gets its own tool folder and bus from init(), and cleanup() takes them away again.
 * The table rows are made by hand and have to agree with the bus description, because the tool is
 * called with the values of the selected row. The last test uses the whole search tab instead, so
 * there the rows come from real scans of the bus.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/tools/device_manager.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/platform/serial_port.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QLineEdit>
#include <QTest>

namespace {
// Has to be the port name used in BUS. row_device() sets no port, so the lookups by PORT also rely
// on test_device() filling in this same name.
const QString PORT = "/dev/ttyUSB0";

// Three devices at 9600: A and B answer, C fails every change; A is a little slow to change.
const QByteArray BUS = R"({
  "settings": {"scan_pause_ms": 0},
  "ports": [{"name": "/dev/ttyUSB0", "devices": [
    {"model": "RZ-RELAY6", "modbus_id": 12, "serial": 1001, "baud_rate": 9600, "firmware_signature": "rzrelay6",
     "faults": {"address": {"delay_ms": 400}, "speed": {"delay_ms": 400}}},
    {"model": "RZ-TEMP4", "modbus_id": 13, "serial": 1002, "baud_rate": 9600, "firmware_signature": "rztemp4"},
    {"model": "RZ-DIMMER2", "modbus_id": 5, "serial": 1003, "baud_rate": 9600, "firmware_signature": "rzdimmer2",
     "faults": {"address": {"exit_code": 5, "stderr": "no answer"}, "speed": {"exit_code": 6, "stderr": "no answer"}}}
  ]}]
})";

// Builds a row that looks as if it had been scanned from BUS. The signature is derived from the
// model: "RZ-RELAY6" loses its dash and becomes "rzrelay6", the same text as firmware_signature in
// BUS and the base name of the firmware file in the speed test. Port and speed are left to
// test_device().
DeviceRecord row_device(const QString &number, const QString &model, const QString &address, const QString &serial)
{
    return test_device({{&DeviceRecord::number, number},
                        {&DeviceRecord::model, model},
                        {&DeviceRecord::modbus_id, address},
                        {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::serial_hex, std::nullopt},
                        {&DeviceRecord::signature, QString(model).remove('-').toLower()}});
}

// The panel holding the three devices' rows.
struct Panel : PanelFixture {
    // The order matters: serials 1001, 1002 and 1003 land in table rows 0, 1 and 2, and some tests
    // read a row by its index. Model, address and serial repeat BUS; a row that differs from it
    // would send the tool to a device that is not there.
    Panel()
    {
        add(row_device("1", "RZ-RELAY6", "12", "1001"));
        add(row_device("2", "RZ-TEMP4", "13", "1002"));
        add(row_device("3", "RZ-DIMMER2", "5", "1003"));
    }
    QString address_in_row(int row) const { return cell(row, COLUMN_MODBUS_ID); }
    // Returns -1 when no row has the serial, which the tests use to show that a device has left
    // the table. This name hides the two-argument row_of of the base, so the call has to be
    // qualified.
    int row_of(const QString &serial) const { return PanelFixture::row_of(PORT, serial); }
    void select(const QString &serial) { table()->selectRow(row_of(serial)); }
};
} // namespace

// Qt Test runs each private slot as a test, apart from init() and cleanup(), which it calls around
// each data row, and the slots ending in _data, which fill the table for the test of the same
// name. A new test has to be declared here as a slot or it will not run.
class TestOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusals_data();
    void refusals();
    void address_change_succeeds();
    void address_change_fails();
    void address_change_refused_by_the_guard();
    void address_lands_in_the_changed_devices_row_data();
    void address_lands_in_the_changed_devices_row();
    void speed_change_succeeds();
    void speed_change_fails();
    void speed_change_removes_only_the_changed_device_data();
    void speed_change_removes_only_the_changed_device();
    void serial_less_devices_are_left_alone_data();
    void serial_less_devices_are_left_alone();
    void taken_address_asks_first_data();
    void taken_address_asks_first();
    void end_to_end_search_after_changes();

private:
    // Held by pointer so that init() can replace it: an address or speed changed in one data row
    // does not reach the next one.
    std::unique_ptr<ToolFolder> folder_;
};

// The simulator has to be in place before a test makes its first request, since the request runs
// the tools from this folder. The enumerator makes PORT the one port on the list, whatever the
// machine really has plugged in.
void TestOperations::init()
{
    folder_ = std::make_unique<ToolFolder>();
    folder_->install_simulator(BUS);
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{PORT, "USB adapter", ""}}; });
}

// The enumerator is shared by the whole program, so it is taken out here and does not outlive the
// test. Qt Test calls cleanup() after a failed test too.
void TestOperations::cleanup()
{
    SerialPortManager::set_enumerator({});
    folder_.reset();
}

// An empty "select" means that no row is chosen. "banner" tells how far the request got: without a
// device it stops before the banner is logged, while an equal value is found after it. The equal
// values are those of serial 1001, address 12 and speed 9600. Names and types of the columns have
// to match the QFETCH lines in refusals().
void TestOperations::refusals_data()
{
    QTest::addColumn<bool>("address");
    QTest::addColumn<QString>("select");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("banner");
    QTest::newRow("address, no row") << true << "" << "Устройство не выбрано"
                                     << "Пожалуйста, выберите устройство из таблицы." << false;
    QTest::newRow("same address") << true << "1001" << "Совпадение адреса"
                                  << "Адрес устройства совпадает\n\nУстройство: RZ-RELAY6\nТекущий адрес: 12\n"
                                     "Новый адрес: 12\n\nУкажите другой адрес для смены."
                                  << true;
    QTest::newRow("speed, no row") << false << "" << "Устройство не выбрано"
                                   << "Пожалуйста, выберите устройство из таблицы." << false;
    QTest::newRow("same speed") << false << "1001" << "Совпадение скорости"
                                << "Скорость устройства совпадает\n\nУстройство: RZ-RELAY6\nТекущая скорость: 9600\n"
                                   "Новая скорость: 9600\n\nУкажите другую скорость для смены."
                                << true;
}

void TestOperations::refusals()
{
    QFETCH(bool, address);
    QFETCH(QString, select);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, banner);
    Panel p;
    if (!select.isEmpty())
        p.select(select);
    // Search is switched off by hand first, so that a refusal which wrongly switched it on would
    // show in the check at the end. The copy of the bus serves the same end: equal before and
    // after means that no tool changed a device.
    p.search.setEnabled(false);
    const QJsonObject bus_before = folder_->read_bus();
    LogCapture log;
    BoxCatcher catcher;
    if (address)
        p.request_address(12);
    else
        p.request_speed("9600");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 3000);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].text, text);
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(log.lines.size(), banner ? 9 + 1 : 1); // banner, then the icon line of the box
    QVERIFY(p.idle());
    QVERIFY(!p.search.isEnabled());
    QCOMPARE(folder_->read_bus(), bus_before);
}

// Follows one change through all the places that have to agree afterwards: the bus, the table row,
// the groups beside the table and the log.
void TestOperations::address_change_succeeds()
{
    Panel p;
    p.select("1001");
    LogCapture log;
    BoxCatcher catcher;
    bool search_disabled_while_running = false;
    p.request_address(20);
    // Read straight after the request and before the wait, because the button is on again by the
    // time the box has been seen.
    search_disabled_while_running = !p.search.isEnabled();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QVERIFY(search_disabled_while_running);
    QVERIFY(p.search.isEnabled());
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Смена адреса"));
    QCOMPARE_TEXT(catcher.boxes[0].text, QString("Адрес устройства был изменен\n\nТекущий адрес: 12\nНовый адрес: 20"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(folder_->bus_device(1001).value("modbus_id").toInt(), 20);
    QCOMPARE(p.address_in_row(0), QString("20"));
    QCOMPARE(child<QLineEdit>(&p.panel, "le_current_address")->text(), QString("20"));
    QCOMPARE(child<QSpinBox>(&p.panel, "spin_new_address")->value(), 20);

    // The device is picked by its serial, -s 1001, and not by its old address; -i 20 is the
    // address it gets and -b 9600 the speed it is reached at now.
    const QString command = DeviceManager::get_tool_path(TOOL_SCANNER) + " -d " + PORT + " -b 9600 -s 1001 -i 20";
    const int start = log.lines.indexOf("🔄 Выполняем смену адреса устройства:");
    // The banner fills entries 0 to 8, so the block about the running operation starts at entry 9.
    QCOMPARE(start, 9);
    QCOMPARE_TEXT(log.lines.mid(0, 2), (QStringList{"+------------------------------------------+", " Смена адреса устройства:"}));
    QCOMPARE_TEXT(log.lines[7], QString("  * Новый адрес: 20"));
    QCOMPARE_TEXT(log.lines.mid(start + 1, 4), (QStringList{"   Устройство: RZ-RELAY6", "   Серийный номер: 1001",
                                                       "   Текущий адрес: 12 -> Новый адрес: 20", "   Команда: " + command}));
    QVERIFY(std::any_of(log.lines.begin(), log.lines.end(), [](const QString &l) { return l.startsWith("Смена адреса: "); }));
    // This message is a single log entry with line breaks inside, so it has to match as a whole.
    // If it is absent indexOf gives -1, which the comparison with start catches, and value()
    // further down returns an empty string instead of reading past the end.
    const int done = log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 20");
    QVERIFY(done > start);
    QCOMPARE_TEXT(log.lines.value(done + 1), QString("📋 Интерфейс обновлен: адрес изменен на 20"));
}

// BUS makes the tool end with code 5 for serial 1003, and that code has to appear in both the box
// and the log. The 5 expected in the row and on the bus is something else: the old address, which
// must stay.
void TestOperations::address_change_fails()
{
    Panel p;
    p.select("1003");
    LogCapture log;
    BoxCatcher catcher;
    p.request_address(40);
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка операции"));
    QCOMPARE_TEXT(catcher.boxes[0].text,
             QString("Упс, произошла ошибка:\n\nОшибка смены адреса (код: 5)\n\nПожалуйста, обратитесь в поддержку."));
    QVERIFY(log.contains("❌ Ошибка смены адреса (код: 5)"));
    QCOMPARE(p.address_in_row(2), QString("5"));
    QCOMPARE(folder_->bus_device(1003).value("modbus_id").toInt(), 5);
    QVERIFY(p.search.isEnabled());
    QVERIFY(group<DevicesTableGroup>(&p.panel)->isEnabled());
}

// The 400 ms delay that BUS gives serial 1001 keeps the first change running while the others are
// tried. All the steps here have to fit into that time; with a shorter delay the later requests
// could find the guard free.
void TestOperations::address_change_refused_by_the_guard()
{
    Panel p;
    // The first device takes a while to change its address: the guard stays busy meanwhile.
    p.select("1001");
    p.request_address(30);
    let_jobs_begin();
    QVERIFY(!p.idle());
    LogCapture log;
    BoxCatcher catcher;
    p.request_address(40);
    let_jobs_begin();
    QCOMPARE_TEXT(log.lines.mid(log.lines.size() - 2),
             (QStringList{"⚠️ Предыдущая операция еще выполняется", "❌ Не удалось запустить процесс смены адреса"}));
    // The capture starts after the first request, so the count covers the second one alone: 9
    // banner lines, 5 lines on the operation and the 2 lines of the refusal.
    QCOMPARE(log.lines.size(), 9 + 5 + 2);
    // The refused request lets go of nothing: the running change still holds Search.
    QVERIFY(!p.search.isEnabled());
    // 50 ms gives a wrongly opened box time to appear, yet is well short of the 400 ms after which
    // the first change would bring up its own box.
    QTest::qWait(50);
    QVERIFY(catcher.boxes.isEmpty());

    // The speed change is refused the same way, without touching the Search button.
    p.search.setEnabled(false);
    // Cleared so that last() below can find nothing but what the speed request wrote.
    log.lines.clear();
    p.request_speed("19200");
    let_jobs_begin();
    QCOMPARE_TEXT(log.lines.last(), QString("❌ Не удалось запустить процесс изменения скорости"));
    QVERIFY(!p.search.isEnabled());
    QVERIFY(catcher.boxes.isEmpty());
}

void TestOperations::address_lands_in_the_changed_devices_row_data()
{
    QTest::addColumn<bool>("rescan");
    QTest::newRow("selection moved") << false;
    QTest::newRow("table rescanned in another order") << true;
}

// The change is asked for while 1001 is selected, and by the time it ends another device is. The
// result has to be matched to its row by port and serial, not by the selection or by a remembered
// row index.
void TestOperations::address_lands_in_the_changed_devices_row()
{
    QFETCH(bool, rescan);
    Panel p;
    p.select("1001");
    LogCapture log;
    BoxCatcher catcher;
    p.request_address(77);
    if (rescan) {
        // Puts the same devices back in another order: 1001 was in row 0 and is now in row 1, with
        // 1002 in row 0. A change that had kept the index 0 would write 77 into the row of
        // RZ-TEMP4.
        p.devices().remove_devices_by_port(PORT);
        p.panel.session().add_device(row_device("1", "RZ-TEMP4", "13", "1002"));
        p.panel.session().add_device(row_device("2", "RZ-RELAY6", "12", "1001"));
    }
    p.select("1002");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE(p.address_in_row(p.row_of("1001")), QString("77"));
    QCOMPARE(p.address_in_row(p.row_of("1002")), QString("13"));
    // The groups show the selected device, which was not the one changed.
    QCOMPARE(child<QLineEdit>(&p.panel, "le_current_address")->text(), QString("13"));
    QCOMPARE(child<QSpinBox>(&p.panel, "spin_new_address")->value(), 13);
    QVERIFY(log.contains("📋 Интерфейс обновлен: адрес изменен на 77"));
}

// After a speed change the device no longer answers at the speed in its row, so the row is
// expected to go, along with the selection and the firmware file chosen for it.
void TestOperations::speed_change_succeeds()
{
    Panel p;
    group<DeviceUpdateGroup>(&p.panel)->set_firmware_file("/fw/rzrelay6.wbfw");
    p.select("1001");
    // Makes sure that the label is visible beforehand; without this the check that it is hidden at
    // the end would prove nothing.
    QVERIFY(!child<QLabel>(&p.panel, "lbl_compatibility")->isHidden());
    p.search.setEnabled(false);
    LogCapture log;
    BoxCatcher catcher;
    p.request_speed("115200");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Смена скорости"));
    QCOMPARE_TEXT(catcher.boxes[0].text, QString("Скорость устройства была изменена\n\nТекущая скорость: 9600\nНовая скорость: 115200"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(folder_->bus_device(1001).value("baud_rate").toInt(), 115200);
    QCOMPARE(p.row_of("1001"), -1);
    QCOMPARE(p.table()->model()->rowCount(), 2);
    QCOMPARE(child<QLineEdit>(&p.panel, "le_serial_number")->text(), QString());
    // Table and groups agree: no other row is made current in the leaving row's place.
    QCOMPARE(p.table()->currentIndex().row(), -1);
    QVERIFY(p.table()->selectionModel()->selectedRows().isEmpty());
    QVERIFY(!p.panel.get_selected_device());
    QVERIFY(child<QLabel>(&p.panel, "lbl_compatibility")->isHidden());
    QCOMPARE(group<DeviceUpdateGroup>(&p.panel)->get_firmware_file(), QString());
    QVERIFY(!p.search.isEnabled()); // a speed change never touches the Search button

    // The speed is sent in hundreds: 115200 is written as 1152. Unlike the address change, this
    // command reaches the device by its address, -a 12, and the serial does not appear in it.
    const QString command = DeviceManager::get_tool_path(TOOL_MODBUS_CLIENT)
        + " --debug -mrtu -b 9600 -pnone -s2 " + PORT + " -a 12 -t0x06 -r110 1152";
    const int start = log.lines.indexOf("🔄 Изменение скорости устройства:");
    QCOMPARE(start, 9);
    QCOMPARE_TEXT(log.lines.mid(start + 1, 4), (QStringList{"   Устройство: RZ-RELAY6", "   Адрес: 12",
                                                       "   Текущая скорость: 9600 -> Новая скорость: 115200",
                                                       "   Команда: " + command}));
    const int done = log.lines.indexOf("✅ Скорость успешно изменена\nСтарая скорость: 9600\nНовая скорость: 115200");
    // done needs no check of its own: if the entry were absent it would be -1, mid() would start
    // at entry 0, and the banner found there would fail the comparison.
    QCOMPARE_TEXT(log.lines.mid(done + 1, 5),
             (QStringList{"🗑️ Удаляем устройство из таблицы после смены скорости:", "   Устройство: RZ-RELAY6",
                          "   Адрес: 12", "   Серийный номер: 1001",
                          "✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."}));
}

// The tool ends with code 6 for this device, so the row has to stay. A device whose speed did not
// change can still be reached with the values in the table.
void TestOperations::speed_change_fails()
{
    Panel p;
    p.select("1003");
    LogCapture log;
    BoxCatcher catcher;
    p.request_speed("57600");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].text,
             QString("Упс, произошла ошибка:\n\nОшибка изменения скорости (код: 6)\n\nПожалуйста, обратитесь в поддержку."));
    QVERIFY(log.contains("❌ Ошибка изменения скорости (код: 6)"));
    QCOMPARE(p.table()->model()->rowCount(), 3);
    QCOMPARE(folder_->bus_device(1003).value("baud_rate").toInt(), 9600);
    QVERIFY(p.search.isEnabled()); // the reset gives it back
}

// Scenario 0 moves just the selection, 1 also rebuilds the table in another order, and 2 rebuilds
// it without the changed device. The test relies on these numbers: above 0 means a rebuild, and 1
// alone puts serial 1001 back.
void TestOperations::speed_change_removes_only_the_changed_device_data()
{
    QTest::addColumn<int>("scenario");
    QTest::newRow("selection moved") << 0;
    QTest::newRow("table rescanned in another order") << 1;
    QTest::newRow("row gone") << 2;
}

void TestOperations::speed_change_removes_only_the_changed_device()
{
    QFETCH(int, scenario);
    Panel p;
    // The file belongs to RZ-TEMP4, the device selected later, not to the one being changed. That
    // is why the label has to report a match at the end.
    group<DeviceUpdateGroup>(&p.panel)->set_firmware_file("/fw/rztemp4.wbfw");
    p.select("1001");
    LogCapture log;
    BoxCatcher catcher;
    p.request_speed("38400");
    if (scenario > 0) {
        p.devices().remove_devices_by_port(PORT);
        p.panel.session().add_device(row_device("1", "RZ-TEMP4", "13", "1002"));
        if (scenario == 1)
            p.panel.session().add_device(row_device("2", "RZ-RELAY6", "12", "1001"));
        p.panel.session().add_device(row_device("3", "RZ-DIMMER2", "5", "1003"));
    }
    p.select("1002");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Смена скорости"));
    QCOMPARE(p.row_of("1001"), -1);
    // Two rows remain each time, by different ways: in scenarios 0 and 1 one of three is removed,
    // in scenario 2 two were put back and none is removed.
    QCOMPARE(p.table()->model()->rowCount(), 2);
    QVERIFY(p.row_of("1002") >= 0 && p.row_of("1003") >= 0);
    // The serial is logged along with the removal of a row. With the row already gone there is
    // nothing to remove, so the line has to be absent in scenario 2.
    QCOMPARE(log.contains("   Серийный номер: 1001"), scenario != 2);
    // The groups go on showing the selected device and the file chosen for it.
    QCOMPARE(child<QLineEdit>(&p.panel, "le_serial_number")->text(), QString("1002"));
    QCOMPARE(group<DeviceUpdateGroup>(&p.panel)->get_firmware_file(), QString("/fw/rztemp4.wbfw"));
    QVERIFY(!child<QLabel>(&p.panel, "lbl_compatibility")->isHidden());
    QCOMPARE_TEXT(child<QLabel>(&p.panel, "lbl_compatibility")->text(), QString("✅ Прошивка совместима"));
}

void TestOperations::serial_less_devices_are_left_alone_data()
{
    QTest::addColumn<bool>("address");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("success");
    QTest::newRow("address change") << true << "Смена адреса" << "✅ Адрес успешно изменен\nСтарый Адрес: 21\nНовый Адрес: 30";
    QTest::newRow("speed change") << false << "Смена скорости"
                                  << "✅ Скорость успешно изменена\nСтарая скорость: 9600\nНовая скорость: 19200";
}

// Without a serial number nothing tells two devices apart: the change is told, but no row is touched.
void TestOperations::serial_less_devices_are_left_alone()
{
    QFETCH(bool, address);
    QFETCH(QString, title);
    QFETCH(QString, success);
    // BUS has no devices without a serial, so both tools are replaced by programs that just end
    // with code 0. The change then counts as done for a device the simulator does not know.
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_MODBUS_CLIENT})
        write_stand_in(QDir(folder_->tools()).filePath(tool_file_name(tool_id, get_current_os())), "exit 0");
    PanelFixture p;
    p.add(row_device("1", "RZ-A", "20", ""));
    p.add(row_device("2", "RZ-B", "21", ""));
    // Row 1 is the one with address 21, the old address in the expected message. Both rows have an
    // empty serial, so a lookup by serial would stop at row 0 and alter the wrong device.
    p.table()->selectRow(1);
    // Collects the text of every cell, so a change in either row and in any column is noticed.
    const auto rows = [&] {
        QStringList texts;
        for (int r = 0; r < p.table()->model()->rowCount(); ++r) {
            for (int c = 0; c < p.table()->model()->columnCount(); ++c)
                texts << p.cell(r, c);
        }
        return texts;
    };
    const QStringList before = rows();
    LogCapture log;
    BoxCatcher catcher;
    if (address)
        p.request_address(30);
    else
        p.request_speed("19200");
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    QCOMPARE(catcher.boxes[0].title, title);
    QVERIFY(log.contains(success));
    QCOMPARE(rows(), before);
    // These two marks begin the log entries for an updated and for a removed row, so their absence
    // shows that neither step was taken.
    QVERIFY(!log.lines.join('\n').contains("📋"));
    QVERIFY(!log.lines.join('\n').contains("🗑️"));
}

// Rows that expect no question still carry the answer "Нет". Should a question come up by mistake,
// it would be declined and the address would stay 12, so the test fails on the bus as well as on
// the title. Address 13 belongs to RZ-TEMP4 on the same port and speed.
void TestOperations::taken_address_asks_first_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("changed");
    QTest::newRow("held on the same line: no") << 13 << "Нет" << true << false;
    QTest::newRow("held on the same line: yes") << 13 << "Да" << true << true;
    QTest::newRow("held on another port only") << 40 << "Нет" << false << true;
    QTest::newRow("held at another speed only") << 41 << "Нет" << false << true;
    QTest::newRow("free") << 99 << "Нет" << false << true;
}

// Two devices with one address on one line can no longer be told apart: the user is asked first.
void TestOperations::taken_address_asks_first()
{
    QFETCH(int, address);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, changed);
    Panel p;
    // These two rows exist in the table but not on the bus. Each shares just one half of the line
    // with 1001: the first has the speed but another port, the second the port but another speed.
    // Neither may count as a conflict.
    p.add(test_device({{&DeviceRecord::port, "/dev/ttyUSB9"}, {&DeviceRecord::modbus_id, "40"},
                       {&DeviceRecord::serial_dec, "9001"}}));
    p.add(test_device({{&DeviceRecord::baud_rate, "19200"}, {&DeviceRecord::modbus_id, "41"},
                       {&DeviceRecord::serial_dec, "9002"}}));
    p.select("1001");
    LogCapture log;
    BoxCatcher catcher;
    catcher.answer = answer;
    p.request_address(address);
    // A confirmed change gives two boxes, the question and the result; a free address gives the
    // result alone. After "Нет" no result follows, so there is nothing to wait for, and the
    // question has to be in the list as soon as the request returns.
    if (changed)
        QTRY_VERIFY_WITH_TIMEOUT(catcher.boxes.size() == (asked ? 2 : 1), 5000);
    QCOMPARE_TEXT(catcher.boxes.isEmpty() ? QString() : catcher.boxes[0].title, asked ? QString("Адрес занят") : QString("Смена адреса"));
    if (asked) {
        QCOMPARE_TEXT(catcher.boxes[0].buttons, (QStringList{"Да", "Нет"}));
        QCOMPARE_TEXT(catcher.boxes[0].default_button, QString("Нет"));
        QVERIFY(catcher.boxes[0].text.contains("Устройство: RZ-TEMP4\nСерийный номер: 1002"));
    }
    // With the answer "Да" the address really becomes 13, although 1002 holds it too: the question
    // warns but does not forbid.
    QCOMPARE(folder_->bus_device(1001).value("modbus_id").toInt(), changed ? address : 12);
    QCOMPARE(p.address_in_row(p.row_of("1001")), changed ? QString::number(address) : QString("12"));
    QCOMPARE(log.contains("🔄 Выполняем смену адреса устройства:"), changed);
    QVERIFY(p.idle());
}

// Searches again after each change, so the new values are read back from the bus and not from what
// the panel wrote into its own table.
void TestOperations::end_to_end_search_after_changes()
{
    LogCapture log;
    DeviceSearchTab tab;
    Timings timings;
    // An hour is far longer than the test runs, so whatever waits for this delay does not start in
    // between and disturb the tools or the log.
    timings.details_refresh_delay = std::chrono::hours(1);
    tab.set_timings(timings);
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    // A time-out in here leaves just the lambda, not the test; the test then goes on to the next
    // comparison with whatever the table holds.
    const auto search = [&](const QString &speed) {
        child<QComboBox>(&tab, "cmb_baud_rate")->setCurrentText(speed);
        child<QPushButton>(&tab, "btn_search")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!tab.is_scanning(), 5000);
    };
    // One text for each row, serial@address/speed, as in "1001@12/9600". The rows are expected in
    // the order in which BUS lists the devices.
    const auto addresses = [&] {
        QStringList found;
        for (int r = 0; r < table->model()->rowCount(); ++r)
            found << cell_text(table, r, COLUMN_SERIAL) + "@" + cell_text(table, r, COLUMN_MODBUS_ID) + "/"
                    + cell_text(table, r, COLUMN_BAUD_RATE);
        return found;
    };

    search("9600");
    QCOMPARE(addresses(), (QStringList{"1001@12/9600", "1002@13/9600", "1003@5/9600"}));

    BoxCatcher catcher;
    table->selectRow(1);
    child<QSpinBox>(tab.devices_panel(), "spin_new_address")->setValue(99);
    child<QPushButton>(tab.devices_panel(), "btn_change_address")->click();
    // The catcher is kept for both changes, so its count goes on: 1 after the address change and 2
    // after the speed change.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 5000);
    search("9600");
    QCOMPARE(addresses(), (QStringList{"1001@12/9600", "1002@99/9600", "1003@5/9600"}));

    table->selectRow(0);
    child<QComboBox>(tab.devices_panel(), "combo_new_speed")->setCurrentText("57600");
    child<QPushButton>(tab.devices_panel(), "btn_change_speed")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 2, 5000);
    // Serial 1001 now runs at 57600 and stays silent at 9600. The search at 57600 then finds it
    // alone, which also shows that a new search does not keep the rows of the one before.
    search("9600");
    QCOMPARE(addresses(), (QStringList{"1002@99/9600", "1003@5/9600"}));
    search("57600");
    QCOMPARE(addresses(), QStringList{"1001@12/57600"});
}

// The tests create widgets, so they need the full application object that this macro sets up. The
// moc file has to be included because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestOperations)
#include "tst_operations.moc"
