#include "testsupport.h"
#include "uisupport.h"

#include "core/log/log.h"
#include "core/devices/device_list_model.h"
#include "core/session/device_session.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

namespace {
// The model name is derived from the number, so number "1" gives "RZ-1", and the hexadecimal
// serial is the same for each record. Fields not set here are left to test_device: the expected
// rows show 9600 in the sixth cell, and the three details stay absent.
DeviceRecord device(const QString &number, const QString &port, const QString &modbus_id, const QString &serial)
{
    return test_device({{&DeviceRecord::number, number},
                        {&DeviceRecord::model, "RZ-" + number},
                        {&DeviceRecord::modbus_id, modbus_id},
                        {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::serial_hex, "FF"},
                        {&DeviceRecord::port, port}});
}

// The table group over a list of its own.
struct Table {
    // Must stay declared before the group: members are built in declaration order and destroyed in
    // reverse, and the group is handed a reference to this list.
    DeviceListModel devices;
    DevicesTableGroup group{devices};
    QTableView *view() const { return child<QTableView>(&group, "table_devices"); }
};

// The devices panel over a session of its own, with this spacing between the details queries.
struct Panel {
    // The body runs after both members are built, so the spacing reaches a session that the panel
    // already refers to. Tests that wait for answers pass a short spacing to keep the delays
    // small.
    explicit Panel(int spacing_ms = 2000)
    {
        Timings timings;
        timings.details_query_spacing = std::chrono::milliseconds(spacing_ms);
        session.set_timings(timings);
    }
    QTableView *view() const { return child<QTableView>(&panel, "table_devices"); }
    // Takes the device's row out of the list, as its speed change does.
    void remove(const DeviceRecord &device) { editable(session.devices()).remove_device(device); }
    // Declared before the panel for the same reason as the list in Table: the panel is constructed
    // from it and must be destroyed first.
    DeviceSession session;
    GroupFoundDevices panel{session};
};

// Reads the cells in column order, so callers can cut out a part: mid(6) leaves the three detail
// columns.
QStringList row_texts(QTableView *table, int row)
{
    QStringList cells;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        cells << cell_text(table, row, c);
    return cells;
}

// A flasher stand-in that answers every device-info query with versions derived from the address.
const QString ANSWERING_FLASHER = R"(say Bootloader version: 1.${6}
say Firmware version: 2.${6}-rc1
say Firmware signature (fw-sig): sig${6})";
} // namespace

// Qt Test runs the private slots as separate tests in declaration order. The slot ending in _data
// is not a test itself; it supplies the rows for the slot of the same name. Each test builds its
// own fixtures, so no list contents carry over.
class TestDevicesTable : public QObject
{
    Q_OBJECT

private slots:
    void table_shape();
    void columns_fit_their_contents();
    void add_device_fills_defaults();
    void remove_by_port_is_exact();
    void update_device_info_bounds();
    void selection_notifies_on_change_and_click();
    void header_click_does_not_sort();
    void users_input_ends_the_repaint_hold_data();
    void users_input_ends_the_repaint_hold();
    void device_by_row();
    void details_refresh_staggers_by_row_index();
    void details_land_in_the_queried_devices_row();
    void details_of_devices_sharing_an_address_land_in_their_own_rows();
    void details_of_a_serial_less_device_never_land_in_another_row();
    void details_refresh_of_empty_table_logs_nothing();
};

void TestDevicesTable::table_shape()
{
    Table t;
    QTableView *table = t.view();
    QCOMPARE_TEXT(t.group.title(), QString("Устройства"));
    QCOMPARE(table->model()->columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), TABLE_HEADERS[c]);
        // The model's column takes the room left; the others fit their contents (see columns_fit_their_contents).
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(c), c == 1 ? QHeaderView::Stretch : QHeaderView::Fixed);
    }
    QVERIFY(!table->verticalHeader()->isVisible());
    // Cells are read-only and a selection covers one whole row, which lets a selection stand for
    // exactly one device.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
}

// Every column but the model's is exactly as wide as its header or its widest cell, whichever is wider,
// as rows come, grow and go.
void TestDevicesTable::columns_fit_their_contents()
{
    Table t;
    t.group.resize(1400, 500);
    t.group.show();
    // Widths are meaningful once the window is really on screen and laid out, so the test waits
    // before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(&t.group));
    QTableView *table = t.view();
    // Recomputes the expected width of each fixed column from the view's own hints instead of
    // hard-coded pixels, so the check holds for whatever font and style are in use.
    const auto fits = [table] {
        QHeaderView *header = table->horizontalHeader();
        for (int c = 0; c < table->model()->columnCount(); ++c) {
            if (c == COLUMN_MODEL)
                continue;
            // QTableView overrides this method as protected, while the base class has it public;
            // the cast makes the call possible and still reaches the override.
            const int content = static_cast<QAbstractItemView *>(table)->sizeHintForColumn(c);
            // The wider of header and content wins, clamped to the header's limits. With a header
            // hint of 60, content of 200 and limits of 30 and 1000, the expected width is 200.
            const int expected = qBound(header->minimumSectionSize(), qMax(header->sectionSizeHint(c), content),
                                        header->maximumSectionSize());
            if (header->sectionSize(c) != expected) {
                // QVERIFY would report just a false result, so the failing column and both widths
                // are printed here.
                qWarning("column %d: %d wide, contents need %d", c, header->sectionSize(c), expected);
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fits(), 2000);
    const QString long_port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    t.devices.add_device(device("1", "/dev/ttyUSB0", "7", "4267201234"));
    t.devices.add_device(device("2", long_port, "247", "1"));
    // Checked without waiting: the widths must already fit when add_device returns. The same holds
    // for the changed cell below, which widens a column without adding a row.
    QVERIFY(fits());
    DeviceInfo details;
    details.signature = "a-rather-long-firmware-signature";
    t.devices.update_device_info(0, details);
    QVERIFY(fits());
    // After a removal the columns shrink back to what is left.
    t.devices.remove_devices_by_port(long_port);
    t.devices.remove_devices_by_port("/dev/ttyUSB0");
    QTRY_VERIFY_WITH_TIMEOUT(fits(), 2000);
    // With no rows left there is no content to measure, so the header text alone decides the
    // width.
    QCOMPARE(table->horizontalHeader()->sectionSize(COLUMN_PORT), table->horizontalHeader()->sectionSizeHint(COLUMN_PORT));
}

void TestDevicesTable::add_device_fills_defaults()
{
    Table t;
    t.devices.add_device(DeviceRecord());
    DeviceRecord full = device("1", "COM1", "5", "77");
    full.bootloader = "1.0";
    full.firmware = "2.0";
    full.signature = "abc";
    t.devices.add_device(full);
    // An empty record shows two kinds of blank: the first six cells are empty, while the three
    // details read "N/A".
    QCOMPARE(row_texts(t.view(), 0), (QStringList{"", "", "", "", "", "", "N/A", "N/A", "N/A"}));
    QCOMPARE(row_texts(t.view(), 1),
             (QStringList{"1", "RZ-1", "5", "77", "COM1", "9600", "1.0", "2.0", "abc"}));
}

void TestDevicesTable::remove_by_port_is_exact()
{
    Table t;
    t.devices.add_device(device("1", "COM1", "1", "1"));
    t.devices.add_device(device("2", "COM10", "2", "2"));
    // The matching rows are 0 and 2, with another port between them, so removal has to cope with
    // matches that are not adjacent. "COM10" begins with "COM1" and must survive, which rules out
    // a prefix match.
    t.devices.add_device(device("3", "COM1", "3", "3"));
    t.devices.add_device(device("4", "com1", "4", "4"));
    t.devices.remove_devices_by_port("COM1");
    QCOMPARE(cell_text(t.view(), 0, COLUMN_PORT), QString("COM10"));
    // Windows names its ports without regard to case: "com1" is COM1 there, another device path elsewhere.
#ifdef Q_OS_WIN
    QCOMPARE(t.view()->model()->rowCount(), 1);
#else
    QCOMPARE(t.view()->model()->rowCount(), 2);
    QCOMPARE(cell_text(t.view(), 1, COLUMN_PORT), QString("com1"));
#endif
}

void TestDevicesTable::update_device_info_bounds()
{
    Table t;
    t.devices.add_device(device("1", "COM1", "1", "1"));
    DeviceInfo info;
    info.firmware = "3.1";
    // With one row, -1 and 1 are the nearest indexes outside the list on either side. Both updates
    // must be ignored, and row 0 must still read "N/A" afterwards.
    t.devices.update_device_info(-1, info);
    t.devices.update_device_info(1, info);
    QCOMPARE(cell_text(t.view(), 0, COLUMN_FIRMWARE), QString("N/A"));
    t.devices.update_device_info(0, info);
    // Only the firmware was given, so the other two details stay "N/A".
    QCOMPARE(row_texts(t.view(), 0), (QStringList{"1", "RZ-1", "1", "1", "COM1", "9600", "N/A", "3.1", "N/A"}));
}

void TestDevicesTable::selection_notifies_on_change_and_click()
{
    Table t;
    DevicesTableGroup &group = t.group;
    group.resize(800, 400);
    group.show();
    t.devices.add_device(device("1", "COM1", "1", "11"));
    t.devices.add_device(device("2", "COM1", "2", "22"));
    // Connected after the rows are added, so only what the clicks and the removal cause is
    // recorded. An empty optional means that no device is selected.
    QList<std::optional<DeviceRecord>> seen;
    QObject::connect(&group, &DevicesTableGroup::on_device_selected, &group,
                     [&](const std::optional<DeviceRecord> &d) { seen.append(d); });

    QTableView *table = t.view();
    const QPoint second_row = table->visualRect(table->model()->index(1, COLUMN_MODEL)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second_row);
    // The first click notifies twice, once for the changed selection and once for the click
    // itself. The second click on the same row changes no selection and adds just one more, giving
    // 3.
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.last()->serial_dec, std::optional<QString>("22"));
    // A detail nobody has told yet is absent, not the text "N/A".
    QCOMPARE(seen.last()->signature, std::optional<QString>());
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second_row);
    QCOMPARE(seen.size(), 3);

    t.devices.remove_devices_by_port("COM1");
    // Qt would make a neighbouring row current; the groups would then show a device nobody picked.
    QVERIFY(!seen.last().has_value());
    QVERIFY(!table->currentIndex().isValid());
    QVERIFY(!group.get_selected_device());
}

void TestDevicesTable::header_click_does_not_sort()
{
    Table t;
    t.group.show();
    // The numbers go in as "2" then "1", so an ascending sort on the clicked column would swap the
    // rows. A descending sort would leave them as they are, which is why the sorting flag is
    // checked as well.
    t.devices.add_device(device("2", "COM1", "9", "1"));
    t.devices.add_device(device("1", "COM1", "3", "2"));
    QHeaderView *header = t.view()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 3, 5));
    QCOMPARE(cell_text(t.view(), 0, COLUMN_NUMBER), QString("2"));
    QVERIFY(!t.view()->isSortingEnabled());
}

void TestDevicesTable::users_input_ends_the_repaint_hold_data()
{
    QTest::addColumn<QString>("input");
    // The second value picks the branch in the test; anything but "click" or "key" takes the
    // waiting branch.
    QTest::newRow("a click in the table") << "click";
    QTest::newRow("a key in the table") << "key";
    QTest::newRow("nothing: the hold ends by itself") << "";
}

// While a scan streams rows in, repaints are held back for a moment; what the user does shows at once.
void TestDevicesTable::users_input_ends_the_repaint_hold()
{
    QFETCH(QString, input);
    Table t;
    DevicesTableGroup &group = t.group;
    group.resize(800, 400);
    group.show();
    QVERIFY(QTest::qWaitForWindowExposed(&group));
    t.devices.add_device(device("1", "COM1", "1", "11"));
    QTableView *table = t.view();
    group.coalesce_repaints();
    // The hold works by switching off updates on the view, so this flag tells whether it is still
    // in force.
    QVERIFY(!table->updatesEnabled());
    if (input == "click") {
        // A press without a release is enough to end the hold, and it must end before the event
        // call returns. Mouse events go to the viewport, key events to the table itself.
        QTest::mousePress(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
        QVERIFY(table->updatesEnabled());
    } else if (input == "key") {
        QTest::keyPress(table, Qt::Key_Down);
        QVERIFY(table->updatesEnabled());
    } else {
        // Polling keeps the event loop running, which the hold needs in order to expire without
        // input.
        QTRY_VERIFY_WITH_TIMEOUT(table->updatesEnabled(), 2000);
    }
}

void TestDevicesTable::device_by_row()
{
    DeviceListModel devices;
    devices.add_device(device("1", "COM1", "4", "44"));
    // Both indexes just outside a one-row list give an empty result, so callers must test it
    // before dereferencing.
    QVERIFY(!devices.device_at(-1));
    QVERIFY(!devices.device_at(1));
    const DeviceRecord row = *devices.device_at(0);
    QCOMPARE(row.port, std::optional<QString>("COM1"));
    QVERIFY(!row.bootloader.has_value());
}

// Each query is delayed by the row's index in the whole list times the spacing, not by its place
// among the rows of the chosen port. The two devices on /dev/ttyUSB0 sit in rows 3 and 4, so with
// 150 ms they are due at 450 and 600 ms, not at 0 and 150.
void TestDevicesTable::details_refresh_staggers_by_row_index()
{
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), ANSWERING_FLASHER);
    Panel p(150);
    GroupFoundDevices &panel = p.panel;
    for (int i = 0; i < 3; ++i)
        panel.session().add_device(device(QString::number(i + 1), "/dev/ttyACM0", QString::number(i + 1), QString::number(i + 1)));
    panel.session().add_device(device("1", "/dev/ttyUSB0", "40", "400"));
    panel.session().add_device(device("2", "/dev/ttyUSB0", "50", "500"));

    QElapsedTimer clock;
    QList<QPair<qint64, QString>> queries;
    QStringList lines;
    set_log_sink([&](const QString &line) {
        lines << line;
        if (line.startsWith("🔍 Получаем информацию для устройства"))
            queries.append({clock.elapsed(), line});
    });
    // Started before the refresh, so the elapsed times cover the whole delay of each query.
    clock.start();
    panel.get_devices_additional_info("/dev/ttyUSB0");
    // Read without waiting, so this line has to be logged before the refresh call returns. It
    // counts all 5 rows, although only 2 are on the requested port.
    QCOMPARE_TEXT(lines.first(), QString("🔍 Запускаем получение дополнительной информации для 5 устройств..."));
    // Row 4 is queried last, so its signature marks the end of the run.
    QTRY_COMPARE_WITH_TIMEOUT(cell_text(p.view(), 4, COLUMN_SIGNATURE), QString("sig50"), 5000);
    // The sink captures local variables by reference and must not outlive them.
    set_log_sink({});

    QCOMPARE(queries.size(), 2);
    QCOMPARE_TEXT(queries[0].second, QString("🔍 Получаем информацию для устройства 40 на порту /dev/ttyUSB0"));
    QCOMPARE_TEXT(queries[1].second, QString("🔍 Получаем информацию для устройства 50 на порту /dev/ttyUSB0"));
    // Only lower bounds are checked: a timer may fire late on a busy machine, but not noticeably
    // early.
    QVERIFY2(queries[0].first >= 450, qPrintable(QString::number(queries[0].first)));
    QVERIFY2(queries[1].first >= 600, qPrintable(QString::number(queries[1].first)));
    QCOMPARE(row_texts(p.view(), 3).mid(6), (QStringList{"1.40", "2.40", "sig40"}));
    QCOMPARE(cell_text(p.view(), 0, COLUMN_BOOTLOADER), QString("N/A"));
}

void TestDevicesTable::details_land_in_the_queried_devices_row()
{
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), ANSWERING_FLASHER);
    LogCapture log;
    Panel p(100);
    GroupFoundDevices &panel = p.panel;
    panel.session().add_device(device("1", "COM1", "10", "100"));
    panel.session().add_device(device("2", "COM1", "20", "200"));
    panel.session().add_device(device("3", "COM1", "30", "300"));
    panel.get_devices_additional_info("COM1");
    // Before the timers fire, the first row goes and another device takes the last place.
    p.remove(device("1", "COM1", "10", "100"));
    p.remove(device("3", "COM1", "30", "300"));
    // The list is now 20 then 90, so device 90 stands in row 1, where device 20 was when the
    // refresh began. An answer written by the remembered index would land in the wrong row.
    panel.session().add_device(device("9", "COM1", "90", "900"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Устройство 20: Bootloader=1.20, Firmware=2.20"), 5000);
    // The last of the three queries was due 200 ms after the start, so this pause gives a stray
    // one time to run and show itself in the table or the log.
    QTest::qWait(400);
    QTableView *table = p.view();
    QCOMPARE(row_texts(table, 0).mid(6), (QStringList{"1.20", "2.20", "sig20"}));
    QCOMPARE(row_texts(table, 1).mid(6), (QStringList{"N/A", "N/A", "N/A"}));
    // Devices whose rows were gone were not queried at all.
    QVERIFY(!log.contains("🔍 Получаем информацию об устройстве 10..."));
    QVERIFY(!log.contains("🔍 Получаем информацию об устройстве 30..."));
}

// Two devices of one model share an address on one port: only their serial numbers tell their rows apart.
void TestDevicesTable::details_of_devices_sharing_an_address_land_in_their_own_rows()
{
    ToolFolder folder;
    // The query names no serial number: the stand-in answers by call count instead.
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), R"(say Bootloader version: 1.${run}
say Firmware version: 2.${run}
say Firmware signature (fw-sig): sig${run})");
    LogCapture log;
    Panel p(150);
    GroupFoundDevices &panel = p.panel;
    const auto twin = [](const QString &number, const QString &serial) {
        return test_device({{&DeviceRecord::number, number}, {&DeviceRecord::port, "COM1"},
                            {&DeviceRecord::modbus_id, "10"}, {&DeviceRecord::serial_dec, serial}});
    };
    panel.session().add_device(device("1", "COM1", "5", "500"));
    panel.session().add_device(twin("2", "200"));
    panel.session().add_device(twin("3", "100"));
    panel.get_devices_additional_info("COM1");
    // Before the queries run, the first row goes: each twin now stands in the row the other was asked for.
    p.remove(device("1", "COM1", "5", "500"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ Устройство 10: Bootloader=1.2, Firmware=2.2"), 5000);
    QTableView *table = p.view();
    QCOMPARE(cell_text(table, 0, COLUMN_SERIAL), QString("200"));
    // The twin with serial 200 gets run 1, which also shows that the removed first device used up
    // no call of the flasher.
    QCOMPARE(row_texts(table, 0).mid(COLUMN_BOOTLOADER), (QStringList{"1.1", "2.1", "sig1"}));
    QCOMPARE(row_texts(table, 1).mid(COLUMN_BOOTLOADER), (QStringList{"1.2", "2.2", "sig2"}));
}

// Without a serial number a device is its address on its line; a query remembers the row it was asked for,
// so each answer lands in its own device's row after the rows have moved.
void TestDevicesTable::details_of_a_serial_less_device_never_land_in_another_row()
{
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), ANSWERING_FLASHER);
    LogCapture log;
    Panel p(100);
    GroupFoundDevices &panel = p.panel;
    const auto serial_less = [](const QString &number, const QString &model) {
        // The serials are set to absent explicitly, so nothing test_device may fill in can tell
        // the two devices apart. The model names differ just so the test can see which row is
        // which.
        return test_device({{&DeviceRecord::number, number}, {&DeviceRecord::model, model}, {&DeviceRecord::port, "COM1"},
                            {&DeviceRecord::modbus_id, "10"}, {&DeviceRecord::serial_dec, std::nullopt},
                            {&DeviceRecord::serial_hex, std::nullopt}});
    };
    panel.session().add_device(device("1", "COM1", "5", "500"));
    panel.session().add_device(serial_less("2", "RZ-A"));
    panel.session().add_device(serial_less("3", "RZ-B"));
    panel.get_devices_additional_info("COM1");
    p.remove(device("1", "COM1", "5", "500"));
    QTableView *table = p.view();
    // Both devices have address 10 and so log identical lines; counting two of them is how the
    // test knows that both queries have finished.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.count("✅ Устройство 10: Bootloader=1.10, Firmware=2.10"), 2, 5000);
    QCOMPARE(row_texts(table, 0).mid(COLUMN_MODEL, 1), QStringList{"RZ-A"});
    QCOMPARE(row_texts(table, 0).mid(COLUMN_BOOTLOADER), (QStringList{"1.10", "2.10", "sig10"}));
    // The answers are equal, so this checks that each row received one: had both landed in the
    // same row, the other would still read "N/A".
    QCOMPARE(row_texts(table, 1).mid(COLUMN_BOOTLOADER), (QStringList{"1.10", "2.10", "sig10"}));
}

void TestDevicesTable::details_refresh_of_empty_table_logs_nothing()
{
    LogCapture log;
    Panel p;
    p.panel.get_devices_additional_info("COM1");
    // Gives the event loop a moment, so that anything queued to run at once would have logged by
    // now. Not even the starting line may appear for an empty list.
    QTest::qWait(20);
    QVERIFY(log.lines.isEmpty());
}

// Supplies main() with an application object and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDevicesTable)
#include "tst_devices_table.moc"
