/*
 * Feeds scanner output piece by piece into a running scan and compares the device table as it
 * fills. The scripted scanner itself prints nothing, so the text reaches the scan through
 * read_stdout, and read_end closes it. A scan has to be started before either is called, since
 * running_scan is asked for it each time. Table rows are compared as one string per device, and
 * the last test takes its expected rows from parse_scanner_output, run on the complete lines so
 * far.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/jobs/scan_job.h"

#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/app/constants.h"
#include "core/platform/serial_port.h"
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTest>

Q_DECLARE_METATYPE(QList<QStringList>)

namespace {
// A device becomes its first six cells joined by bars. An empty cell leaves two bars side by side:
// "1||4|10|/dev/ttyUSB0|9600" is a device whose model isn't known yet.
QStringList table_rows(const QTableView *table)
{
    QStringList rows;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells << cell_text(table, r, c);
        rows << cells.join('|');
    }
    return rows;
}

QString sample(const QString &name)
{
    return test_data(QStringLiteral("scanner/") + name);
}

// The text cut in front of each marker, each found after the one before.
QStringList cut_before(const QString &text, const QStringList &markers)
{
    QStringList chunks;
    qsizetype start = 0;
    for (const QString &marker : markers) {
        // The search starts one past the last cut, so the same marker can be given twice: "abcbd"
        // with "b" and "b" gives "a", "bc" and "bd". A marker at the very start of the text isn't
        // found there.
        const qsizetype cut = text.indexOf(marker, start + 1);
        if (cut < 0) {
            // qFail only records the failure, so the empty list has to be returned here as well.
            QTest::qFail(qPrintable("no cut marker " + marker), __FILE__, __LINE__);
            return {};
        }
        chunks << text.mid(start, cut - start);
        start = cut;
    }
    return chunks << text.mid(start);
}

// The devices of two_blocks.txt; the first is also the first of block_lines.txt and scan_session.txt.
const QString ROW_1 = "1|RZ-RELAY6|12|4267201234|/dev/ttyUSB0|9600";
const QString ROW_2 = "2|RZ-TEMP4|7|100|/dev/ttyUSB0|9600";
// The other two devices of scan_session.txt.
const QString SESSION_ROW_2 = "2|RZ-DIMMER2|7|100|/dev/ttyUSB0|9600";
const QString SESSION_ROW_3 = "3|Реле RZ-RELAY6|3|255|/dev/ttyUSB0|9600";
} // namespace

class TestScannerOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chunks_data();
    void chunks();
    void earlier_rows_stay_until_the_scan_reports();
    void a_chunk_that_sets_nothing_leaves_the_users_change();
    void rows_fill_in_place_data();
    void rows_fill_in_place();
    void every_cut_gives_the_rows_of_the_output_so_far_data();
    void every_cut_gives_the_rows_of_the_output_so_far();
};

void TestScannerOutput::init()
{
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
}

void TestScannerOutput::cleanup()
{
    SerialPortManager::set_enumerator({});
}

void TestScannerOutput::chunks_data()
{
    QTest::addColumn<QStringList>("chunks");
    // The two row lists differ only when the output ends without a newline, because a last line
    // still open counts only once the scan has ended.
    QTest::addColumn<QStringList>("rows_after_last_chunk");
    QTest::addColumn<QStringList>("rows_after_finish");

    const QString two_blocks = sample("two_blocks.txt");
    QTest::newRow("two devices, then one") << cut_before(sample("scan_session.txt"), {"Found device (3)"})
                                           << QStringList{ROW_1, SESSION_ROW_2, SESSION_ROW_3}
                                           << QStringList{ROW_1, SESSION_ROW_2, SESSION_ROW_3};
    QTest::newRow("block split between chunks") << cut_before(sample("block_lines.txt"), {"  modbus id: 12"})
                                                << QStringList{ROW_1} << QStringList{ROW_1};
    QTest::newRow("line cut inside a word") << cut_before(two_blocks, {"MP4\n"}) << QStringList{ROW_1, ROW_2}
                                            << QStringList{ROW_1, ROW_2};
    // Without the final newline the model line of device 2 stays open, so its model cell is empty
    // until read_end takes the line as finished.
    QTest::newRow("unterminated last line counts at the end")
        << cut_before(two_blocks.left(two_blocks.size() - 1), {"Found device (2)"}) << QStringList{ROW_1, "2||7|100|/dev/ttyUSB0|9600"}
        << QStringList{ROW_1, ROW_2};
    // The runner never hands on a blank chunk, so every piece holds some text.
    QTest::newRow("every line cut in two") << [&] {
        QStringList pieces;
        // split() drops the newline, so the second half gets it back: "abcde" becomes "ab" and
        // "cde\n".
        for (const QString &line : two_blocks.split('\n', Qt::SkipEmptyParts))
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
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    DeviceRecord other;
    // This device has the number 1 as well but sits on another port, so a scan of /dev/ttyUSB0
    // must leave its row as it is.
    other.number = "1";
    other.port = "/dev/ttyACM9";
    tab.devices_panel()->session().add_device(other);

    // A scan takes its port and speed when it starts; its scanner prints nothing of its own.
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    tab.device_search(tab.settings_group()->get_settings());
    for (const QString &chunk : chunks)
        running_scan(tab)->read_stdout(chunk);
    QStringList rows = table_rows(table);
    QVERIFY(rows.removeOne("1||||/dev/ttyACM9|"));
    QCOMPARE_TEXT(rows, rows_after_last_chunk);

    running_scan(tab)->read_end(0);
    rows = table_rows(table);
    QVERIFY(rows.removeOne("1||||/dev/ttyACM9|"));
    QCOMPARE_TEXT(rows, rows_after_finish);
}

void TestScannerOutput::earlier_rows_stay_until_the_scan_reports()
{
    LogCapture log;
    DeviceSearchTab tab;
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    tab.device_search(tab.settings_group()->get_settings());
    running_scan(tab)->read_stdout(sample("two_blocks.txt"));
    running_scan(tab)->read_end(0);
    QCOMPARE(table->model()->rowCount(), 2);

    // A new scan that prints nothing (or only blanks) leaves the rows.
    tab.device_search(tab.settings_group()->get_settings());
    running_scan(tab)->read_stdout(" \n\n");
    // read_end gets 1 here, not 0: a scan that ends this way after blank output must keep the rows
    // too.
    running_scan(tab)->read_end(1);
    QCOMPARE(table_rows(table), (QStringList{ROW_1, ROW_2}));

    // The first thing a new scan reports (its header line) replaces them.
    tab.device_search(tab.settings_group()->get_settings());
    // Everything before the first device goes into session[0], so that chunk brings no row of its
    // own, yet the old ones must go.
    const QStringList session = cut_before(sample("scan_session.txt"), {"Found device (1)"});
    QCOMPARE(session.size(), 2);
    running_scan(tab)->read_stdout(session[0]);
    QCOMPARE(table->model()->rowCount(), 0);
    running_scan(tab)->read_stdout(session[1]);
    QCOMPARE_TEXT(table_rows(table), (QStringList{ROW_1, SESSION_ROW_2, SESSION_ROW_3}));
}

// The open block is reported again only when a line changes it: a chunk that sets no field must not write
// the scanner's old address over the one the user's change has set meanwhile.
void TestScannerOutput::a_chunk_that_sets_nothing_leaves_the_users_change()
{
    LogCapture log;
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    DeviceSearchTab tab;
    QTableView *table = child<QTableView>(&tab, "table_devices");
    child<QPushButton>(&tab, "btn_search")->click();
    running_scan(tab)->read_stdout("Found device (1) serial 10 [A]\n    modbus id: 4\n    model: RZ-A\n");
    QCOMPARE(cell_text(table, 0, COLUMN_MODBUS_ID), QString("4"));
    // The table's address becomes 40 while the open block of the scan still holds 4.
    QCOMPARE(editable(tab.session().devices())
                 .set_address(test_device({{&DeviceRecord::serial_dec, "10"}, {&DeviceRecord::modbus_id, "4"}}), "40"),
             0);
    // This line is complete and not blank, but it sets no field of the open block; reporting the
    // block again here would put 4 back.
    running_scan(tab)->read_stdout("Scanning address 50\n");
    QCOMPARE(cell_text(table, 0, COLUMN_MODBUS_ID), QString("40"));
}

void TestScannerOutput::rows_fill_in_place_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QList<QStringList>>("rows_after_each");
    const QString one = "1|RZ-A|4|10|/dev/ttyUSB0|9600";
    // The serial stands in the line that opens the block, so the row appears with it at once, and
    // address and model follow with their own lines.
    QTest::newRow("items of a block in later chunks")
        << QStringList{"Found device (1) serial 10 [A]\n", "    modbus id: 4\n", "    model: RZ-A\n"}
        << QList<QStringList>{{"1|||10|/dev/ttyUSB0|9600"}, {"1||4|10|/dev/ttyUSB0|9600"}, {one}};
    // The piece "    mod" waits for the rest of its line and sets nothing, so the first comparison
    // still shows no model.
    QTest::newRow("an item line cut between chunks")
        << QStringList{"Found device (1) serial 10 [A]\n    modbus id: 4\n    mod", "el: RZ-A\n"}
        << QList<QStringList>{{"1||4|10|/dev/ttyUSB0|9600"}, {one}};
    // The second chunk completes block 1 and opens block 2, so both rows change within one
    // read_stdout call.
    QTest::newRow("a block completed while the next one opens")
        << QStringList{"Found device (1) serial 10 [A]\n    modbus id: 4\n",
                       "    model: RZ-A\nFound device (2) serial 11 [B]\n", "    modbus id: 5\n    model: RZ-B\n"}
        << QList<QStringList>{{"1||4|10|/dev/ttyUSB0|9600"},
                              {one, "2|||11|/dev/ttyUSB0|9600"},
                              {one, "2|RZ-B|5|11|/dev/ttyUSB0|9600"}};
    QTest::newRow("a later item replaces an earlier one")
        << QStringList{"Found device (1) serial 10 [A]\n    modbus id: 4\n", "    modbus id: 9\n"}
        << QList<QStringList>{{"1||4|10|/dev/ttyUSB0|9600"}, {"1||9|10|/dev/ttyUSB0|9600"}};
}

// Rows already shown stay where they are: a block that gains an item changes its own row's cells.
void TestScannerOutput::rows_fill_in_place()
{
    QFETCH(QStringList, chunks);
    QFETCH(QList<QStringList>, rows_after_each);
    LogCapture log;
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    DeviceSearchTab tab;
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    child<QPushButton>(&tab, "btn_search")->click();
    // A row once added stays that row: later output completes it in place.
    QList<QPersistentModelIndex> first_cells;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        running_scan(tab)->read_stdout(chunks[i]);
        QCOMPARE_TEXT(table_rows(table), rows_after_each[i]);
        // A persistent index follows its row when rows move and becomes invalid when the row is
        // removed, so this fails for a table that is rebuilt with equal text, which the comparison
        // above can't see.
        for (qsizetype row = 0; row < first_cells.size(); ++row)
            QCOMPARE(first_cells[row].row(), int(row));
        // Only rows new since the last chunk are added: with one index stored and two rows shown,
        // the loop runs for row 1 alone.
        for (int row = int(first_cells.size()); row < table->model()->rowCount(); ++row)
            first_cells << QPersistentModelIndex(table->model()->index(row, COLUMN_NUMBER));
    }
}

void TestScannerOutput::every_cut_gives_the_rows_of_the_output_so_far_data()
{
    QTest::addColumn<QString>("text");
    for (const char *name : {"scan_session.txt", "block_lines.txt", "two_blocks_crlf.txt", "one_line.txt"})
        QTest::newRow(name) << sample(name);
}

// Cut anywhere, in two or three chunks, the table after each chunk holds the devices of the complete lines
// so far, and at the end those of the whole output: the rows a full read would give.
void TestScannerOutput::every_cut_gives_the_rows_of_the_output_so_far()
{
    QFETCH(QString, text);
    LogCapture log;
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "sleep 30000");
    DeviceSearchTab tab;
    QTableView *table = child<QTableView>(tab.devices_panel(), "table_devices");
    const auto expected = [](const QString &output) {
        QStringList rows;
        for (const DeviceRecord &d : parse_scanner_output(output, "/dev/ttyUSB0", "9600"))
            rows << QStringList{d.text(&DeviceRecord::number), d.text(&DeviceRecord::model),
                                d.text(&DeviceRecord::modbus_id), d.text(&DeviceRecord::serial_dec),
                                d.text(&DeviceRecord::port), d.text(&DeviceRecord::baud_rate)}
                        .join('|');
        return rows;
    };
    // With no newline yet, lastIndexOf() gives -1 and the result is empty; "ab\ncd" gives "ab\n".
    const auto complete_lines = [](const QString &output) { return output.left(output.lastIndexOf('\n') + 1); };
    for (int first = 1; first < text.size(); first += 3) {
        // The second cut halves the rest: for 100 characters and first = 1 the chunks are 1, 49
        // and 50 long. When one character is left, second equals first and the middle chunk is
        // empty.
        const int second = first + (text.size() - first) / 2;
        const QStringList chunks{text.left(first), text.mid(first, second - first), text.mid(second)};
        tab.settings_group()->setEnabled(true);
        // Each round reuses the tab, so rows of the round before must be gone after the first
        // chunk with text, even if that chunk ends no line.
        tab.device_search(tab.settings_group()->get_settings());
        QString so_far;
        for (const QString &chunk : chunks) {
            // The scan would never get a blank chunk from the runner, so it is left out of so_far
            // as well.
            if (chunk.trimmed().isEmpty())
                continue;
            so_far += chunk;
            running_scan(tab)->read_stdout(chunk);
            QCOMPARE_TEXT(table_rows(table), expected(complete_lines(so_far)));
        }
        running_scan(tab)->read_end(0);
        // After read_end an unterminated last line counts too, so the whole text is parsed here
        // instead of its complete lines.
        QCOMPARE_TEXT(table_rows(table), expected(text));
    }
}

QTEST_MAIN(TestScannerOutput)
#include "tst_scanner_output.moc"
