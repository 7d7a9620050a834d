#include "testsupport.h"

#include "core/serial_port.h"
#include "core/utils.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QTableWidget>
#include <QTest>

namespace {
// number|model|modbus_id|serial_dec|port|baud_rate, absent fields as "-".
QString describe(const DeviceRecord &d)
{
    auto f = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); };
    return QStringList{f(d.number), f(d.model), f(d.modbus_id), f(d.serial_dec), f(d.port), f(d.baud_rate)}.join('|');
}

QStringList table_rows(const QTableWidget *table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QStringLiteral("<none>"));
        rows << cells.join('|');
    }
    return rows;
}

const QString BLOCK_1 = "Found device (1)\n  serial 4267201234 [FE57B4D2]\n  modbus id: 12\n  model: RZ-RELAY6\n";
const QString BLOCK_2 = "Found device (2)\n  serial 100 [64]\n  modbus id: 7\n  model: RZ-TEMP4\n";
const QString BLOCK_3 = "Found device (3)\n  serial 255 [FF]\n  modbus id: 3\n  model: RZ-DIMMER2\n";
const QString ROW_1 = "1|RZ-RELAY6|12|4267201234|/dev/ttyUSB0|9600";
const QString ROW_2 = "2|RZ-TEMP4|7|100|/dev/ttyUSB0|9600";
const QString ROW_3 = "3|RZ-DIMMER2|3|255|/dev/ttyUSB0|9600";
} // namespace

class TestScannerOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void parser_data();
    void parser();
    void chunks_data();
    void chunks();
    void earlier_rows_stay_until_the_scan_reports();
};

void TestScannerOutput::init()
{
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
}

void TestScannerOutput::cleanup()
{
    SerialPortManager::set_enumerator({});
}

void TestScannerOutput::parser_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("records");

    QTest::newRow("one block over several lines") << BLOCK_1 << QStringList{"1|RZ-RELAY6|12|4267201234|P|9600"};
    QTest::newRow("all items on one line")
        << "Found device (4) serial 99 [63] modbus id: 8 model: RZ-TEMP4" << QStringList{"4|RZ-TEMP4|8|99|P|9600"};
    QTest::newRow("two blocks, CRLF") << QString(BLOCK_1 + BLOCK_2).replace("\n", "\r\n")
                                      << QStringList{"1|RZ-RELAY6|12|4267201234|P|9600", "2|RZ-TEMP4|7|100|P|9600"};
    QTest::newRow("device line alone") << "Found device ( 5 )" << QStringList{"5|-|-|-|P|9600"};
    QTest::newRow("items before the first device line")
        << "  modbus id: 9\n  model: RZ-X\nFound device (2)\n"
        << QStringList{"-|RZ-X|9|-|-|-", "2|-|-|-|P|9600"};
    QTest::newRow("lower-case hex is not a serial") << "Found device (1)\nserial 255 [ff]\n" << QStringList{"1|-|-|-|P|9600"};
    QTest::newRow("model runs to the end of the line")
        << "Found device (1)\nmodel: RZ-A modbus id: 4\n" << QStringList{"1|RZ-A modbus id: 4|4|-|P|9600"};
    QTest::newRow("later item overwrites earlier") << "Found device (1)\nmodbus id: 4\nmodbus id: 5\n"
                                                   << QStringList{"1|-|5|-|P|9600"};
    QTest::newRow("nothing that matches") << "Scanning...\nDone.\n" << QStringList{};
}

void TestScannerOutput::parser()
{
    QFETCH(QString, text);
    QFETCH(QStringList, records);
    QStringList parsed;
    for (const DeviceRecord &record : parse_scanner_output(text, "P", "9600")) {
        parsed << describe(record);
        QCOMPARE(record.serial_hex.has_value(), record.serial_dec.has_value());
    }
    QCOMPARE(parsed, records);
}

void TestScannerOutput::chunks_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("rows_after_last_chunk");
    QTest::addColumn<QStringList>("rows_after_finish");

    QTest::newRow("two devices, then one") << QStringList{BLOCK_1 + BLOCK_2, BLOCK_3}
                                           << QStringList{ROW_1, ROW_2, ROW_3} << QStringList{ROW_1, ROW_2, ROW_3};
    QTest::newRow("block split between chunks")
        << QStringList{"Found device (1)\n  serial 4267201234 [FE57B4D2]\n", "  modbus id: 12\n  model: RZ-RELAY6\n"}
        << QStringList{ROW_1} << QStringList{ROW_1};
    QTest::newRow("line cut inside a word")
        << QStringList{BLOCK_1 + "Found device (2)\n  serial 100 [64]\n  modbus id: 7\n  model: RZ-TE", "MP4\n"}
        << QStringList{ROW_1, ROW_2} << QStringList{ROW_1, ROW_2};
    QTest::newRow("unterminated last line counts at the end")
        << QStringList{BLOCK_1, "Found device (2)\n  serial 100 [64]\n  modbus id: 7\n  model: RZ-TEMP4"}
        << QStringList{ROW_1, "2||7|100|/dev/ttyUSB0|9600"} << QStringList{ROW_1, ROW_2};
    // The runner never hands on a blank chunk, so every piece holds some text.
    QTest::newRow("every line cut in two") << [] {
        QStringList pieces;
        for (const QString &line : QString(BLOCK_1 + BLOCK_2).split('\n', Qt::SkipEmptyParts))
            pieces << line.left(line.size() / 2) << line.mid(line.size() / 2) + '\n';
        return pieces;
    }() << QStringList{ROW_1, ROW_2} << QStringList{ROW_1, ROW_2};
}

void TestScannerOutput::chunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, rows_after_last_chunk);
    QFETCH(QStringList, rows_after_finish);

    LogCapture log;
    DeviceSearchTab tab;
    QTableWidget *table = tab.found_devices->devices_table->table_devices;
    DeviceRecord other;
    other.number = "1";
    other.port = "/dev/ttyACM9";
    tab.found_devices->add_device(other);

    for (const QString &chunk : chunks)
        tab.handle_stdout(chunk);
    const QString other_row = "1|||||";
    QStringList rows = table_rows(table);
    QVERIFY(rows.removeOne(other_row.left(1) + "||||/dev/ttyACM9|"));
    QCOMPARE(rows, rows_after_last_chunk);

    tab.process_finished(0, QProcess::NormalExit);
    rows = table_rows(table);
    QVERIFY(rows.removeOne("1||||/dev/ttyACM9|"));
    QCOMPARE(rows, rows_after_finish);
}

void TestScannerOutput::earlier_rows_stay_until_the_scan_reports()
{
    LogCapture log;
    DeviceSearchTab tab;
    QTableWidget *table = tab.found_devices->devices_table->table_devices;
    tab.handle_stdout(BLOCK_1 + BLOCK_2);
    tab.process_finished(0, QProcess::NormalExit);
    QCOMPARE(table->rowCount(), 2);

    // A new scan that prints nothing (or only blanks) leaves the rows.
    tab.handle_stdout(" \n\n");
    tab.process_finished(1, QProcess::NormalExit);
    QCOMPARE(table_rows(table), (QStringList{ROW_1, ROW_2}));

    // The first thing a new scan reports replaces them.
    tab.handle_stdout("Scanning /dev/ttyUSB0 at 9600...\n");
    QCOMPARE(table->rowCount(), 0);
    tab.handle_stdout(BLOCK_3);
    QCOMPARE(table_rows(table), QStringList{ROW_3});
}

QTEST_MAIN(TestScannerOutput)
#include "tst_scanner_output.moc"
