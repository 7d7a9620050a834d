/*
 * Checks the table model behind the device list: rows built from scan blocks, later changes to
 * them, answers that arrive late, lookups by line and port, and what a view is given to show.
 * Devices, blocks and changes are written as short strings; device(), block() and apply() turn
 * them into records and model calls, and rows_text() and written() turn the results back into text
 * to compare. Tests build their own Fixture, which puts the model under Qt's consistency checks
 * before the first row goes in. Many start from the rows of LISTED, so the row numbers they expect
 * follow its order.
 */
#include "testsupport.h"

#include "core/app/constants.h"
#include "core/devices/device_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {
// A device written as "serial@address model port speed"; "-" for a serial number leaves it absent.
DeviceRecord device(const QString &written)
{
    // Words are split at single spaces, so no part may contain one. "1003@7 RZ-DIMMER2 COM1 9600"
    // gives serial number 1003, address 7, the model, the port and the speed; value() makes a
    // missing word empty instead of failing.
    const QStringList words = written.split(' ');
    const QStringList identity = words.value(0).split('@');
    DeviceRecord record;
    // The number is the same for these devices, which is why the expected rows made from them
    // begin with 1 whatever their place in the list.
    record.number = QStringLiteral("1");
    // With "-" the field stays unset, which is not the same as setting it to "-": the model then
    // has to tell the device by its address.
    if (identity[0] != "-")
        record.serial_dec = identity[0];
    record.modbus_id = identity.value(1);
    record.model = words.value(1);
    record.port = words.value(2);
    record.baud_rate = words.value(3);
    return record;
}

// A record written back in the notation of device().
QString written(const DeviceRecord &record)
{
    // An absent serial number reads as empty text and is turned back into "-", so that a record
    // from device() comes out as it went in.
    const QString serial = record.text(&DeviceRecord::serial_dec);
    return QStringList{(serial.isEmpty() ? "-" : serial) + "@" + record.text(&DeviceRecord::modbus_id),
                       record.text(&DeviceRecord::model), record.text(&DeviceRecord::port),
                       record.text(&DeviceRecord::baud_rate)}
        .join(' ');
}

// A scan block written as "index:serial", "index:serial@address" or "index:serial@address=model"; the scanner
// gives the number (index + 1), the port COM1 and the speed 9600 with the block's first line.
ScannerOutputReader::BlockUpdate block(const QString &text)
{
    // The text is taken apart from the outside in: "0:1001@12=RZ-RELAY6" gives index 0, then the
    // model after "=", then serial number 1001 and address 12.
    const QStringList parts = text.split(':');
    const int index = parts[0].toInt();
    const QStringList model = parts[1].split('=');
    const QStringList identity = model[0].split('@');
    DeviceRecord record;
    record.number = QString::number(index + 1);
    record.serial_dec = identity[0];
    // Parts that are not written stay absent, as in a block whose later lines have not arrived.
    // "0:1001" has neither address nor model, so its row shows both cells empty.
    if (identity.size() > 1)
        record.modbus_id = identity[1];
    if (model.size() > 1)
        record.model = model[1];
    record.port = QStringLiteral("COM1");
    record.baud_rate = QStringLiteral("9600");
    return {index, record};
}

// Every row as its cells joined by spaces, an empty cell as "_".
QStringList rows_text(const DeviceListModel &model)
{
    // The underscore keeps an empty cell visible; joined by spaces alone it would be just a double
    // space that is easily overlooked.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells = model.row_cells(row);
        for (QString &cell : cells) {
            if (cell.isEmpty())
                cell = "_";
        }
        rows << cells.join(' ');
    }
    return rows;
}

// One change to the model, as the session makes it; what the call returns (0 for a call that returns nothing).
//   "address NEW DEVICE"       (the device as the operation knew it)   set_address
//   "remove DEVICE"            (the device as the operation knew it)   remove_device
//   "port PORT"                                       remove_devices_by_port
//   "details ROW BOOT FIRMWARE SIGNATURE" ("N/A": not told)   update_device_info
int apply(DeviceListModel &model, const QString &change)
{
    // Words are taken off the front in turn and the rest is the device. "address 20 1001@12
    // RZ-RELAY6 COM1 9600" leaves the new address 20 and then four words for device(), which still
    // carry the old address 12.
    QStringList words = change.split(' ');
    const QString command = words.takeFirst();
    if (command == "address") {
        const QString address = words.takeFirst();
        return model.set_address(device(words.join(' ')), address);
    }
    // The result is the row the device had, or -1 when it is not listed.
    if (command == "remove")
        return model.remove_device(device(words.join(' ')));
    if (command == "port") {
        model.remove_devices_by_port(words[0]);
        return 0;
    }
    // The three texts are bootloader, firmware and signature, in that order. The row may be -1,
    // which details_answer() passes for an answer that belongs nowhere.
    model.update_device_info(words[0].toInt(), DeviceInfo{words[1], words[2], words[3]});
    return 0;
}

// A model under Qt's own consistency checks, filled with the devices in order.
struct Fixture {
    // The devices are added in the constructor's body, when the tester already exists, so these
    // insertions are checked too.
    explicit Fixture(const QStringList &devices = {})
    {
        for (const QString &text : devices)
            model.add_device(device(text));
    }
    // The model must be declared before the tester, which takes its address on construction and is
    // destroyed first.
    DeviceListModel model;
    // In this mode a broken model rule, such as a row count that does not fit the signals, is
    // reported as a failure of the running test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// Two ports. COM1 at 9600 holds two devices at address 12 and one without a serial number, COM1 at 19200
// another device at 12; COM2 holds a device with the same serial number as COM1's first.
const QStringList LISTED{"1001@12 RZ-RELAY6 COM1 9600", "-@5 RZ-TEMP4 COM1 9600", "1002@12 RZ-INPUT8 COM1 19200",
                         "1001@12 RZ-RELAY6 COM2 9600", "1003@7 RZ-DIMMER2 COM1 9600", "1004@12 RZ-INPUT8 COM1 9600"};
// The rows of LISTED.
const QString RELAY = "1 RZ-RELAY6 12 1001 COM1 9600 N/A N/A N/A";
// The cells come in column order, not in the notation of device(): number, model, address, serial
// number, port, speed and three details. The underscore is the absent serial number.
const QString TEMP = "1 RZ-TEMP4 5 _ COM1 9600 N/A N/A N/A";
const QString INPUT_SLOW = "1 RZ-INPUT8 12 1002 COM1 19200 N/A N/A N/A";
const QString RELAY_COM2 = "1 RZ-RELAY6 12 1001 COM2 9600 N/A N/A N/A";
const QString DIMMER = "1 RZ-DIMMER2 7 1003 COM1 9600 N/A N/A N/A";
const QString INPUT = "1 RZ-INPUT8 12 1004 COM1 9600 N/A N/A N/A";
// The same order as LISTED, so RELAY is row 0, TEMP 1, INPUT_SLOW 2, RELAY_COM2 3, DIMMER 4 and
// INPUT 5.
const QStringList ROWS{RELAY, TEMP, INPUT_SLOW, RELAY_COM2, DIMMER, INPUT};

// An invalid value means that the model has nothing for a role; the marker keeps it apart from a
// valid but empty text.
QString variant_text(const QVariant &value)
{
    return value.isValid() ? value.toString() : QStringLiteral("<none>");
}
} // namespace

// A test with a "_data" partner starts over with a new model for each data row, so no change
// carries over to the next.
class TestDeviceListModel : public QObject
{
    Q_OBJECT

private slots:
    void scan_blocks_data();
    void scan_blocks();
    void changes_data();
    void changes();
    void details_answer_data();
    void details_answer();
    void windows_port_names_ignore_case();
    void lines_data();
    void lines();
    void headers_and_cells_data();
    void headers_and_cells();
};

void TestDeviceListModel::scan_blocks_data()
{
    // Steps: "scan" begins a scan's rows, "blocks …" shows one batch of blocks, or a change of apply().
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("batches"); // scan_rows_changed signals

    // Both blocks arrive in one batch, so two new rows cause one signal.
    QTest::newRow("each new block appends a row in its order")
        << QStringList{} << QStringList{"scan", "blocks 0:1001@12=RZ-RELAY6 1:1002@13=RZ-INPUT8"}
        << QStringList{"1 RZ-RELAY6 12 1001 COM1 9600 N/A N/A N/A", "2 RZ-INPUT8 13 1002 COM1 9600 N/A N/A N/A"}
        << 1;
    // The second batch both grows block 0 and starts block 1. The rows are filled in place and
    // stay two, although four batches mention blocks five times.
    QTest::newRow("a block that grows over later batches completes its own row")
        << QStringList{}
        << QStringList{"scan", "blocks 0:1001", "blocks 0:1001@12 1:1002", "blocks 0:1001@12=RZ-RELAY6",
                       "blocks 1:1002@13=RZ-INPUT8"}
        << QStringList{"1 RZ-RELAY6 12 1001 COM1 9600 N/A N/A N/A", "2 RZ-INPUT8 13 1002 COM1 9600 N/A N/A N/A"}
        << 4;
    // Block 1 starts in row 2, behind the listed device and block 0. Once block 0's row is removed
    // it is in row 1, and its next update must follow it there; its number remains the scanner's
    // 2.
    QTest::newRow("a block completes its row after a row before it left")
        << QStringList{"2001@3 RZ-TEMP4 COM2 9600"}
        << QStringList{"scan", "blocks 0:1001@12=RZ-RELAY6 1:1002", "remove 1001@12 RZ-RELAY6 COM1 9600",
                       "blocks 1:1002@13=RZ-INPUT8"}
        << QStringList{"1 RZ-TEMP4 3 2001 COM2 9600 N/A N/A N/A", "2 RZ-INPUT8 13 1002 COM1 9600 N/A N/A N/A"}
        << 2;
    // The second batch finds no row to change and must not bring the removed one back, yet it is
    // counted: the signal tells of a batch, not of a changed row.
    QTest::newRow("a row removed meanwhile stays removed when its block grows")
        << QStringList{}
        << QStringList{"scan", "blocks 0:1001@12 1:1002@13", "remove 1001@12 RZ-RELAY6 COM1 9600",
                       "blocks 0:1001@12=RZ-RELAY6"}
        << QStringList{"2 _ 13 1002 COM1 9600 N/A N/A N/A"} << 2;
    // Removal by port has to be remembered as removal of a single device is. Block 0 stays gone,
    // while block 1, first seen afterwards, gets a row on the same port.
    QTest::newRow("rows removed with their port stay removed, and later blocks are new rows")
        << QStringList{} << QStringList{"scan", "blocks 0:1001@12", "port COM1", "blocks 0:1001@12=RZ-RELAY6 1:1002@13"}
        << QStringList{"2 _ 13 1002 COM1 9600 N/A N/A N/A"} << 2;
    // Both scans count their blocks from 0, so begin_scan_rows must cut the tie between old
    // indexes and rows. Otherwise the second block 0 would fill in the first scan's row; here the
    // same device is listed twice.
    QTest::newRow("a new scan's first block is a new row, and the last scan's row stays as it was")
        << QStringList{} << QStringList{"scan", "blocks 0:1001@12", "scan", "blocks 0:1001@12=RZ-RELAY6"}
        << QStringList{"1 _ 12 1001 COM1 9600 N/A N/A N/A", "1 RZ-RELAY6 12 1001 COM1 9600 N/A N/A N/A"} << 2;
    // The block's record carries no details, so copying it whole over the row would put N/A back
    // in place of 1.2.0, 2.4.1 and rzrelay6.
    QTest::newRow("a grown block keeps the details its row got meanwhile")
        << QStringList{} << QStringList{"scan", "blocks 0:1001@12", "details 0 1.2.0 2.4.1 rzrelay6", "blocks 0:1001@12=RZ-RELAY6"}
        << QStringList{"1 RZ-RELAY6 12 1001 COM1 9600 1.2.0 2.4.1 rzrelay6"} << 2;
    // The word "blocks" alone gives an empty list, which is still passed to the model.
    QTest::newRow("an empty batch changes nothing and tells nothing")
        << QStringList{"2001@3 RZ-TEMP4 COM2 9600"} << QStringList{"scan", "blocks"}
        << QStringList{"1 RZ-TEMP4 3 2001 COM2 9600 N/A N/A N/A"} << 0;
}

void TestDeviceListModel::scan_blocks()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(int, batches);
    Fixture fixture(listed);
    DeviceListModel &model = fixture.model;
    // The spy is attached once the listed devices are in, so it counts what the steps cause.
    QSignalSpy changed(&model, &DeviceListModel::scan_rows_changed);
    LogCapture log;
    for (const QString &step : steps) {
        if (step == "scan") {
            model.begin_scan_rows();
        } else if (step.startsWith("blocks")) {
            // Skipping the first word drops "blocks" itself, and the remaining words become one
            // batch, handed over in a single call.
            QList<ScannerOutputReader::BlockUpdate> updates;
            for (const QString &text : step.split(' ', Qt::SkipEmptyParts).mid(1))
                updates << block(text);
            model.show_scan_blocks(updates);
        } else {
            // A step that is neither of the two is a change for apply(), whose result does not
            // matter here.
            apply(model, step);
        }
    }
    QCOMPARE_TEXT(rows_text(model), rows);
    QCOMPARE(changed.count(), batches);
}

void TestDeviceListModel::changes_data()
{
    // Changes of apply() on the rows of LISTED, in turn.
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("returned"); // what the last change returns
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("leaving"); // "row serial" as each device_leaving found its row

    // Three rows could be mistaken for this one: RELAY_COM2 has the same serial number and address
    // on another port, and INPUT_SLOW and INPUT have address 12 on COM1. They must keep their 12.
    QTest::newRow("a new address lands in the row of that device only")
        << QStringList{"address 20 1001@12 RZ-RELAY6 COM1 9600"} << 0
        << QStringList{"1 RZ-RELAY6 20 1001 COM1 9600 N/A N/A N/A", TEMP, INPUT_SLOW, RELAY_COM2, DIMMER, INPUT}
        << QStringList{};
    // Row 3 is meant although row 0, with the same serial number, comes first in the list.
    QTest::newRow("the same serial number on another port is another device")
        << QStringList{"address 30 1001@12 RZ-RELAY6 COM2 9600"} << 3
        << QStringList{RELAY, TEMP, INPUT_SLOW, "1 RZ-RELAY6 30 1001 COM2 9600 N/A N/A N/A", DIMMER, INPUT}
        << QStringList{};
    // Port and serial number fit row 0 but its speed is 9600, so nothing matches, and the address
    // must not be changed anywhere.
    QTest::newRow("the same serial number at another speed is another device")
        << QStringList{"address 30 1001@12 RZ-RELAY6 COM1 19200"} << -1 << ROWS << QStringList{};
    // With no serial number to go by, address 5 on COM1 at 9600 leads to row 1.
    QTest::newRow("a device without a serial number is its address on its line")
        << QStringList{"address 9 -@5 RZ-TEMP4 COM1 9600"} << 1
        << QStringList{RELAY, "1 RZ-TEMP4 9 _ COM1 9600 N/A N/A N/A", INPUT_SLOW, RELAY_COM2, DIMMER, INPUT}
        << QStringList{};
    // Serial number 1002 is not on COM2, but address 12 is in use there by 1001. A known serial
    // number that is missing must not fall back to the address, or row 3 would be changed.
    QTest::newRow("a serial number not listed on the line changes nothing")
        << QStringList{"address 20 1002@12 RZ-INPUT8 COM2 9600"} << -1 << ROWS << QStringList{};
    // The dimmer starts in row 4 and is in row 3 after the removal, so a row number remembered
    // from before would hit INPUT.
    QTest::newRow("a new address follows its device after a row before it left")
        << QStringList{"remove 1001@12 RZ-RELAY6 COM1 9600", "address 8 1003@7 RZ-DIMMER2 COM1 9600"} << 3
        << QStringList{TEMP, INPUT_SLOW, RELAY_COM2, "1 RZ-DIMMER2 8 1003 COM1 9600 N/A N/A N/A", INPUT}
        << QStringList{"0 1001"};
    // The second change still names address 12, which the row no longer has. INPUT does have it on
    // the same line, so a search by address would remove the wrong device.
    QTest::newRow("a device is found by its serial number after its address changed")
        << QStringList{"address 20 1001@12 RZ-RELAY6 COM1 9600", "remove 1001@12 RZ-RELAY6 COM1 9600"} << 0
        << QStringList{TEMP, INPUT_SLOW, RELAY_COM2, DIMMER, INPUT} << QStringList{"0 1001"};
    // The dimmer leaves from row 3, not from its first row 4, and device_leaving must report the
    // row as it is at that moment.
    QTest::newRow("a device leaves from the row it has now, after rows before it left")
        << QStringList{"remove 1001@12 RZ-RELAY6 COM1 9600", "remove 1003@7 RZ-DIMMER2 COM1 9600"} << 3
        << QStringList{TEMP, INPUT_SLOW, RELAY_COM2, INPUT} << QStringList{"0 1001", "3 1003"};
    // The serial cell is empty, so the noted text is the row, a space and nothing more.
    QTest::newRow("a device without a serial number leaves by its address")
        << QStringList{"remove -@5 RZ-TEMP4 COM1 9600"} << 1
        << QStringList{RELAY, INPUT_SLOW, RELAY_COM2, DIMMER, INPUT} << QStringList{"1 "};
    // The removal of COM2 took row 3. The same serial number is still listed on COM1 and must not
    // be taken in its place.
    QTest::newRow("a device no longer listed on its port leaves nothing")
        << QStringList{"port COM2", "remove 1001@12 RZ-RELAY6 COM2 9600"} << -1
        << QStringList{RELAY, TEMP, INPUT_SLOW, DIMMER, INPUT} << QStringList{};
    // Rows 0, 1, 2, 4 and 5 go, on both sides of the one that stays, so the removal cannot be a
    // single run of rows. It sends no device_leaving, hence the empty list.
    QTest::newRow("a port's removal takes every speed of that port and nothing else")
        << QStringList{"port COM1"} << 0 << QStringList{RELAY_COM2} << QStringList{};
    QTest::newRow("an unknown port's removal takes nothing")
        << QStringList{"port COM3"} << 0 << ROWS << QStringList{};
}

void TestDeviceListModel::changes()
{
    QFETCH(QStringList, changes);
    QFETCH(int, returned);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, leaving);
    Fixture fixture(LISTED);
    DeviceListModel &model = fixture.model;
    // Filled by the handler while the changes run. It reads the serial number from the model at
    // that moment, so a signal sent after the removal would note a different device or none.
    QStringList left;
    // The signal comes while the row still holds the leaving device.
    connect(&model, &DeviceListModel::device_leaving, &model,
            [&left, &model](int row) { left << QString::number(row) + " " + model.cell_text(row, COLUMN_SERIAL); });
    LogCapture capture;
    // Just the last result is kept; what earlier changes did shows in the rows and in the noted
    // signals.
    int last = 0;
    for (const QString &change : changes)
        last = apply(model, change);
    QCOMPARE(last, returned);
    QCOMPARE_TEXT(rows_text(model), rows);
    QCOMPARE_TEXT(left, leaving);
    // The session tells what changed: the list itself logs nothing.
    QCOMPARE_TEXT(capture.lines, QStringList());
}

void TestDeviceListModel::details_answer_data()
{
    // Changes of apply() made while the query ran, the row it was asked for and its device, and its answer
    // ("BOOT FIRMWARE SIGNATURE", "-": not told).
    QTest::addColumn<QStringList>("meanwhile");
    QTest::addColumn<int>("queried_row");
    QTest::addColumn<QString>("queried");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("row"); // where the answer goes
    QTest::addColumn<QStringList>("rows");

    // The device as it was when the query began, with address 7 even in the case where the address
    // changes meanwhile.
    const QString dimmer = "1003@7 RZ-DIMMER2 COM1 9600";
    const QString answered_dimmer = "1 RZ-DIMMER2 7 1003 COM1 9600 3.1.0 1.8.0 rzdimmer2";
    QTest::newRow("an answer lands in the row it was asked for")
        << QStringList{} << 4 << dimmer << "3.1.0 1.8.0 rzdimmer2" << 4
        << QStringList{RELAY, TEMP, INPUT_SLOW, RELAY_COM2, answered_dimmer, INPUT};
    // Removing row 0 moves the dimmer from row 4 to 3, and the answer has to go along.
    QTest::newRow("an answer follows its device when a row before it left")
        << QStringList{"remove 1001@12 RZ-RELAY6 COM1 9600"} << 4 << dimmer << "3.1.0 1.8.0 rzdimmer2" << 3
        << QStringList{TEMP, INPUT_SLOW, RELAY_COM2, answered_dimmer, INPUT};
    // After the removal TEMP is in row 0, the row that was asked for. Writing by number would give
    // it the relay's versions, so the result must be -1.
    QTest::newRow("an answer does not land in the row another device has moved into")
        << QStringList{"remove 1001@12 RZ-RELAY6 COM1 9600"} << 0 << "1001@12 RZ-RELAY6 COM1 9600"
        << "1.2.0 2.4.1 rzrelay6" << -1 << QStringList{TEMP, INPUT_SLOW, RELAY_COM2, DIMMER, INPUT};
    // The row now has address 8 while the query names 7. The serial number still agrees, so the
    // answer is accepted and the new address stays.
    QTest::newRow("an answer asked at the old address still lands in its device's row")
        << QStringList{"address 8 1003@7 RZ-DIMMER2 COM1 9600"} << 4 << dimmer << "3.1.0 1.8.0 rzdimmer2" << 4
        << QStringList{RELAY, TEMP, INPUT_SLOW, RELAY_COM2, "1 RZ-DIMMER2 8 1003 COM1 9600 3.1.0 1.8.0 rzdimmer2", INPUT};
    QTest::newRow("a device without a serial number gets its answer in its own row")
        << QStringList{} << 1 << "-@5 RZ-TEMP4 COM1 9600" << "1.0.0 3.1.0 rztemp4" << 1
        << QStringList{RELAY, "1 RZ-TEMP4 5 _ COM1 9600 1.0.0 3.1.0 rztemp4", INPUT_SLOW, RELAY_COM2, DIMMER, INPUT};
    // The device moves from row 1 to 0 and has no serial number, so its address, port and speed
    // must be enough to confirm it.
    QTest::newRow("a device without a serial number that moved is found by its address on its line")
        << QStringList{"remove 1001@12 RZ-RELAY6 COM1 9600"} << 1 << "-@5 RZ-TEMP4 COM1 9600" << "1.0.0 3.1.0 rztemp4"
        << 0 << QStringList{"1 RZ-TEMP4 5 _ COM1 9600 1.0.0 3.1.0 rztemp4", INPUT_SLOW, RELAY_COM2, DIMMER, INPUT};
    // The row first gets 3.0.0, 1.7.0 and rzdimmer2. The answer brings just a bootloader version,
    // and the other two must go back to N/A so that old and new values do not stand side by side.
    QTest::newRow("details the answer does not tell read N/A, not an old value")
        << QStringList{"details 4 3.0.0 1.7.0 rzdimmer2"} << 4 << dimmer << "3.1.0 N/A N/A" << 4
        << QStringList{RELAY, TEMP, INPUT_SLOW, RELAY_COM2, "1 RZ-DIMMER2 7 1003 COM1 9600 3.1.0 N/A N/A", INPUT};
    // Row 0 now holds serial number 1001 at address 12, exactly as asked, but on COM2. The port
    // alone tells the two apart.
    QTest::newRow("an answer for a device of the same serial number on another port stays on its port")
        << QStringList{"port COM1"} << 0 << "1001@12 RZ-RELAY6 COM1 9600" << "1.2.0 2.4.1 rzrelay6" << -1
        << QStringList{RELAY_COM2};
}

void TestDeviceListModel::details_answer()
{
    QFETCH(QStringList, meanwhile);
    QFETCH(int, queried_row);
    QFETCH(QString, queried);
    QFETCH(QString, answer);
    QFETCH(int, row);
    QFETCH(QStringList, rows);
    Fixture fixture(LISTED);
    DeviceListModel &model = fixture.model;
    LogCapture log;
    // The index is taken before the changes. Being persistent, it moves with its row when rows
    // above it go and becomes invalid when the row itself is removed, which a plain row number
    // could not show.
    const QPersistentModelIndex asked(model.index(queried_row, 0));
    for (const QString &change : meanwhile)
        apply(model, change);
    // The model gets both the tracked index and the device as it was asked, and answers with the
    // row to write to or -1.
    const int found = model.answer_row(asked, device(queried));
    QCOMPARE(found, row);
    // An answer for no row changes nothing.
    apply(model, QString("details %1 %2").arg(found).arg(answer));
    // Comparing the whole table shows both that the answer arrived and that no other row was
    // touched.
    QCOMPARE_TEXT(rows_text(model), rows);
}

void TestDeviceListModel::windows_port_names_ignore_case()
{
    Fixture fixture(LISTED);
    DeviceListModel &model = fixture.model;
    // A port typed as "com1" is the listed "COM1" on Windows only; elsewhere device paths are exact.
#ifdef Q_OS_WIN
    const bool same = true;
#else
    const bool same = false;
#endif
    // COM1 has five rows over its two speeds. Where case matters the lookup finds none of them.
    QCOMPARE(model.rows_of_port("com1").size(), same ? 5 : 0);
    // The port is part of a device's identity, so its comparison must ignore case on Windows here
    // too, even though the serial number fits.
    QCOMPARE(model.find_device_row(device("1003@7 RZ-DIMMER2 com1 9600")), same ? 4 : -1);
}

void TestDeviceListModel::lines_data()
{
    // "line PORT SPEED" (devices_on_line), "rows PORT" (rows_of_port), "at PORT SPEED ADDRESS" (find_device_at),
    // over LISTED; devices in the notation of device().
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("found");
    // Four of the five COM1 devices: 1002 is left out because it runs at 19200.
    QTest::newRow("a line holds its port's devices at its speed, in list order")
        << "line COM1 9600"
        << QStringList{"1001@12 RZ-RELAY6 COM1 9600", "-@5 RZ-TEMP4 COM1 9600", "1003@7 RZ-DIMMER2 COM1 9600",
                       "1004@12 RZ-INPUT8 COM1 9600"};
    QTest::newRow("another speed on the same port is another line")
        << "line COM1 19200" << QStringList{"1002@12 RZ-INPUT8 COM1 19200"};
    QTest::newRow("a line nobody was found on is empty") << "line COM3 9600" << QStringList{};
    // Row numbers are compared as text. The gap at 3 is the COM2 device standing between them.
    QTest::newRow("a port's rows take every speed, in list order") << "rows COM1" << QStringList{"0", "1", "2", "4", "5"};
    QTest::newRow("a port's rows leave other ports out") << "rows COM2" << QStringList{"3"};
    // 1001 in row 0 and 1004 in row 5 share address 12 on this line, and the one earlier in the
    // list is given.
    QTest::newRow("of two devices at one address the first is found")
        << "at COM1 9600 12" << QStringList{"1001@12 RZ-RELAY6 COM1 9600"};
    // The speed must be part of the search, since the first COM1 device at address 12 is 1001 at
    // 9600.
    QTest::newRow("an address is looked for at the line's own speed")
        << "at COM1 19200 12" << QStringList{"1002@12 RZ-INPUT8 COM1 19200"};
    QTest::newRow("an address is looked for on the line's own port")
        << "at COM2 9600 12" << QStringList{"1001@12 RZ-RELAY6 COM2 9600"};
    QTest::newRow("a device without a serial number is found at its address")
        << "at COM1 9600 5" << QStringList{"-@5 RZ-TEMP4 COM1 9600"};
    // Nothing found comes back as an absent record and leaves the result list empty.
    QTest::newRow("a free address finds nothing") << "at COM1 9600 13" << QStringList{};
}

void TestDeviceListModel::lines()
{
    QFETCH(QString, query);
    QFETCH(QStringList, found);
    Fixture fixture(LISTED);
    // Through a const reference, so these lookups must be callable without changing the model.
    const DeviceListModel &model = fixture.model;
    const QStringList words = query.split(' ');
    QStringList results;
    // Devices are written back in the notation of device() and rows as numbers, so one column of
    // texts serves the three kinds of query.
    if (words[0] == "line") {
        for (const DeviceRecord &record : model.devices_on_line(words[1], words[2]))
            results << written(record);
    } else if (words[0] == "rows") {
        for (int row : model.rows_of_port(words[1]))
            results << QString::number(row);
    } else if (const std::optional<DeviceRecord> record = model.find_device_at(words[1], words[2], words[3])) {
        results << written(*record);
    }
    QCOMPARE(results, found);
}

void TestDeviceListModel::headers_and_cells_data()
{
    // "header H" / "header V": headerData of each section; "cell": data() of each cell of the first row.
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("role");
    QTest::addColumn<QStringList>("texts");
    // Spelled out instead of taken from the constants, so a renamed or reordered column fails the
    // test.
    const QStringList headers{"№",     "Устройство",        "Адрес",           "Серийный номер",    "Порт",
                              "Скорость", "Версия загрузчика", "Версия прошивки", "Сигнатура прошивки"};
    // Just the bootloader version is set on the first device; firmware and signature are absent
    // and must show as N/A.
    const QStringList cells{"1", "RZ-RELAY6", "12", "1001", "COM1", "9600", "1.2.0", "N/A", "N/A"};
    // One marker per column, matching the nine cells that are asked.
    const QStringList none(headers.size(), "<none>");
    QTest::newRow("the column headers name the columns") << "header H" << int(Qt::DisplayRole) << headers;
    QTest::newRow("a screen reader hears the same column names") << "header H" << int(Qt::AccessibleTextRole) << headers;
    // Both devices carry the number 1, so the expected "2" shows that row headers count positions
    // and do not repeat the device's own number.
    QTest::newRow("the row headers count from one") << "header V" << int(Qt::DisplayRole) << QStringList{"1", "2"};
    QTest::newRow("a cell shows its text, absent details as N/A") << "cell" << int(Qt::DisplayRole) << cells;
    QTest::newRow("a screen reader hears a cell's text") << "cell" << int(Qt::AccessibleTextRole) << cells;
    // The model must return an invalid value for this role, not an empty text.
    QTest::newRow("cells cannot be edited") << "cell" << int(Qt::EditRole) << none;
    QTest::newRow("cells carry no tool tip") << "cell" << int(Qt::ToolTipRole) << none;
}

void TestDeviceListModel::headers_and_cells()
{
    QFETCH(QString, what);
    QFETCH(int, role);
    QFETCH(QStringList, texts);
    Fixture fixture;
    DeviceListModel &model = fixture.model;
    DeviceRecord first = device("1001@12 RZ-RELAY6 COM1 9600");
    // Set before adding, to show that add_device keeps details that a record already has.
    first.bootloader = "1.2.0";
    // add_device returns the row it used: 0 for the first device and 1 for the next, so devices
    // are appended.
    QCOMPARE(model.add_device(first), 0);
    QCOMPARE(model.add_device(device("1002@13 RZ-INPUT8 COM1 9600")), 1);
    QCOMPARE(model.columnCount(), 9);
    QCOMPARE(model.rowCount(), 2);

    QStringList shown;
    if (what == "cell") {
        for (int column = 0; column < model.columnCount(); ++column)
            shown << variant_text(model.data(model.index(0, column), role));
    } else {
        // Columns are counted for the horizontal header and rows for the vertical one, giving nine
        // or two texts.
        const Qt::Orientation orientation = what == "header H" ? Qt::Horizontal : Qt::Vertical;
        const int sections = orientation == Qt::Horizontal ? model.columnCount() : model.rowCount();
        for (int section = 0; section < sections; ++section)
            shown << variant_text(model.headerData(section, orientation, role));
    }
    QCOMPARE_TEXT(shown, texts);
    // A view may ask with an index that points to no cell; the model must answer with an invalid
    // value and not read a row.
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

// Runs with a core application and no display, as the model needs no widgets. The moc output is
// included below the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestDeviceListModel)
#include "tst_device_list_model.moc"
