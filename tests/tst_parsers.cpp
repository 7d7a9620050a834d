#include "testsupport.h"

#include "core/tools/device_info_manager.h"
#include "core/jobs/device_details_job.h"
#include "core/platform/path_file.h"
#include "core/tools/scanner_output.h"
#include "core/platform/system_info.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

// The output parsers over recorded and hand-made tool output, and the details query built on the flasher's.
namespace {
// number|model|modbus_id|serial_dec|port|baud_rate, absent fields as "-".
QString describe(const DeviceRecord &d)
{
    // An absent field becomes "-" while an empty one stays empty, so the two cannot be mistaken
    // for each other in a comparison.
    auto f = [](const std::optional<QString> &v) { return v ? *v : QStringLiteral("-"); };
    return QStringList{f(d.number), f(d.model), f(d.modbus_id), f(d.serial_dec), f(d.port), f(d.baud_rate)}.join('|');
}

QString sample(const QString &name)
{
    return test_data(QStringLiteral("scanner/") + name);
}

QString info_sample(const QString &name)
{
    return test_data(QStringLiteral("device_info/") + name);
}

DeviceRecord device(const QString &number, const QString &port, const QString &modbus_id, const QString &serial)
{
    return test_device({{&DeviceRecord::number, number}, {&DeviceRecord::port, port},
                        {&DeviceRecord::modbus_id, modbus_id}, {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::serial_hex, std::nullopt}});
}

// One details query run to its result.
DeviceInfo query(const DeviceRecord &device, std::chrono::milliseconds timeout)
{
    // The gate is made before the job and so destroyed after it, which keeps it there for as long
    // as the job may use it.
    PortGate gate;
    DeviceDetailsJob job(gate, device, timeout);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    // The result may already have come during start(); wait() would then sit out its time for a
    // second signal, hence the check first. The extra 5000 ms let the job's own time-out strike
    // before this one. qFail() notes the failure but does not leave the function, so the info is
    // returned in any case.
    if (result.isEmpty() && !result.wait(timeout.count() + 5000))
        QTest::qFail("no result from the details query", __FILE__, __LINE__);
    return job.info();
}
} // namespace

class TestParsers : public QObject
{
    Q_OBJECT

private slots:
    void parser_data();
    void parser();
    void info_answer_parse_data();
    void info_answer_parse();
    void info_query_failures_data();
    void info_query_failures();
    void info_query_missing_flasher();
};

// P and 9600 are the port and speed that parser() passes in; they are not read from the text.
// Sample files are used where line ends or the layout of a session matter, short literals where a
// single rule is shown.
void TestParsers::parser_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("records");

    QTest::newRow("one block over several lines") << sample("block_lines.txt")
                                                  << QStringList{"1|RZ-RELAY6|12|4267201234|P|9600"};
    QTest::newRow("all items on one line") << sample("one_line.txt") << QStringList{"4|RZ-TEMP4|8|99|P|9600"};
    QTest::newRow("two blocks, CRLF") << sample("two_blocks_crlf.txt")
                                      << QStringList{"1|RZ-RELAY6|12|4267201234|P|9600", "2|RZ-TEMP4|7|100|P|9600"};
    QTest::newRow("device line alone") << sample("device_line_alone.txt") << QStringList{"5|-|-|-|P|9600"};
    // Items that come before a device line are not lost: they form a record of their own, without
    // number, port or speed. Port and speed appear just in the record that the device line opens.
    QTest::newRow("items before the first device line")
        << sample("items_before_device.txt") << QStringList{"-|RZ-X|9|-|-|-", "2|-|-|255|P|9600"};
    QTest::newRow("whole search session, Cyrillic model")
        << sample("scan_session.txt")
        << QStringList{"1|RZ-RELAY6|12|4267201234|P|9600", "2|RZ-DIMMER2|7|100|P|9600", "3|Реле RZ-RELAY6|3|255|P|9600"};
    // The item is dropped as a whole: the decimal 255 is absent as well, not just the hex part.
    QTest::newRow("lower-case hex is not a serial") << "Found device (1)\nserial 255 [ff]\n" << QStringList{"1|-|-|-|P|9600"};
    // The model takes in the rest of the line, yet the address in that same text is still found as
    // 4.
    QTest::newRow("model runs to the end of the line")
        << "Found device (1)\nmodel: RZ-A modbus id: 4\n" << QStringList{"1|RZ-A modbus id: 4|4|-|P|9600"};
    QTest::newRow("later item overwrites earlier") << "Found device (1)\nmodbus id: 4\nmodbus id: 5\n"
                                                   << QStringList{"1|-|5|-|P|9600"};
    QTest::newRow("nothing that matches") << "Scanning...\nDone.\n" << QStringList{};
}

void TestParsers::parser()
{
    QFETCH(QString, text);
    QFETCH(QStringList, records);
    QStringList parsed;
    for (const DeviceRecord &record : parse_scanner_output(text, "P", "9600")) {
        parsed << describe(record);
        // Both forms of the serial come from one item, so a record has either both or neither.
        // describe() leaves the hex form out, which is why it is checked here.
        QCOMPARE(record.serial_hex.has_value(), record.serial_dec.has_value());
    }
    QCOMPARE_TEXT(parsed, records);
}

void TestParsers::info_answer_parse_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all three") << "Bootloader version: 1.2.0\nFirmware version: 2.4.1\nFirmware signature (fw-sig): rzrel6\n"
                               << QStringList{"1.2.0", "2.4.1", "rzrel6"};
    QTest::newRow("no signature line") << "Bootloader version: 1.2\nFirmware version: 2.4\n"
                                       << QStringList{"1.2", "2.4", "N/A"};
    // The version ends at the first character that is neither digit nor dot, so "1.10.2-rc1" gives
    // "1.10.2".
    QTest::newRow("suffix cut") << "Firmware version: 1.10.2-rc1" << QStringList{"N/A", "1.10.2", "N/A"};
    QTest::newRow("recorded answer") << info_sample("full_answer.txt") << QStringList{"1.2", "3.10.4", "rzrelay6v3"};
    QTest::newRow("recorded answer, CRLF") << info_sample("crlf_answer.txt") << QStringList{"1.2", "3.10", "rz-temp4_b"};
    QTest::newRow("recorded refusal") << info_sample("no_answer.txt") << QStringList{"N/A", "N/A", "N/A"};
    QTest::newRow("empty bootloader line") << info_sample("no_signature.txt") << QStringList{"N/A", "2.0", "N/A"};
    QTest::newRow("line separator ends the signature")
        << info_sample("signature_line_separator.txt") << QStringList{"1.2", "3.10", "rz"};
    QTest::newRow("no-break space before the signature") << info_sample("signature_nbsp.txt")
                                                         << QStringList{"N/A", "N/A", "abc"};
    QTest::newRow("version not starting with a digit") << "Firmware version: v1.2" << QStringList{"N/A", "N/A", "N/A"};
    // The opposite of the scanner parser, where the later item wins: here the first version, 1, is
    // kept.
    QTest::newRow("first match counts") << "Bootloader version: 1\nBootloader version: 2" << QStringList{"1", "N/A", "N/A"};
}

// The parser writes the success line itself, even when nothing was found and all three values are
// N/A. The 7 in the message is the address of the device passed in, not something read from the
// answer.
void TestParsers::info_answer_parse()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, expected);
    LogCapture log;
    const DeviceInfo info = DeviceInfoManager::_parse_device_info(answer, device("1", "COM1", "7", "1"));
    QCOMPARE((QStringList{info.bootloader, info.firmware, info.signature}), expected);
    QCOMPARE_TEXT(log.lines, QStringList{QString("✅ Получена информация об устройстве 7: Bootloader=%1, Firmware=%2, Signature=%3")
                                        .arg(expected[0], expected[1], expected[2])});
}

void TestParsers::info_query_failures_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("log_lines");
    QTest::addColumn<QString>("bootloader");
    const QString start = "🔍 Получаем информацию об устройстве 7...";
    QTest::newRow("success, invalid UTF-8 dropped")
        << "bytes " + QString::fromLatin1(QByteArray("Bootloader version: 1.\xff\xff" "2\n").toHex())
               + "\nsay Firmware version: 3.0\nsay Firmware signature (fw-sig): s"
        << QStringList{start, "✅ Получена информация об устройстве 7: Bootloader=1.2, Firmware=3.0, Signature=s",
                       "✅ Устройство 7: Bootloader=1.2, Firmware=3.0"}
        << "1.2";
    // The blanks around the message are trimmed before it is logged.
    QTest::newRow("exit code with standard error") << "err   no answer  \nexit 3"
                                                   << QStringList{start, "❌ Ошибка получения информации устройства 7: no answer"}
                                                   << "N/A";
    QTest::newRow("exit code, nothing on standard error") << "exit 1"
                                                          << QStringList{start, "❌ Ошибка получения информации устройства 7: Unknown error"}
                                                          << "N/A";
    // Compare with the row above: no output at all gives "Unknown error", but blanks count as
    // output and are trimmed to an empty message. The fallback therefore depends on the text
    // before trimming.
    QTest::newRow("exit code, blank standard error") << "err    \nexit 1"
                                                     << QStringList{start, "❌ Ошибка получения информации устройства 7: "}
                                                     << "N/A";
    QTest::newRow("time-out") << "sleep 30000" << QStringList{start, "⏰ Таймаут получения информации устройства 7"} << "N/A";
}

void TestParsers::info_query_failures()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, log_lines);
    QFETCH(QString, bootloader);
    ToolFolder folder;
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())), steps);
    LogCapture log;
#ifdef Q_OS_WIN
    // Wine takes longer to start a program on a busy machine.
    constexpr std::chrono::milliseconds limit(3000);
#else
    constexpr std::chrono::milliseconds limit(300);
#endif
    const DeviceInfo info = query(device("1", "COM1", "7", "1"), limit);
    QCOMPARE(log.lines, log_lines);
    QCOMPARE(info.bootloader, bootloader);
    // After a failure none of the three fields may hold a partial value. The successful row skips
    // this, as its values are already compared through the log.
    if (bootloader == "N/A") {
        QCOMPARE(info.firmware, QString("N/A"));
        QCOMPARE(info.signature, QString("N/A"));
    }
}

void TestParsers::info_query_missing_flasher()
{
    ToolFolder folder;
    LogCapture log;
    const DeviceInfo info = query(device("1", "COM1", "7", "1"), std::chrono::milliseconds(3000));
    QCOMPARE(log.lines.size(), 2);
    QVERIFY(log.lines[1].startsWith("❌ Ошибка получения информации устройства 7: "));
    QVERIFY(log.lines[1].size() > QString("❌ Ошибка получения информации устройства 7: ").size());
    QCOMPARE(info.signature, QString("N/A"));
}

// Nothing here needs a window, so an application object without a GUI will do; it still provides
// the event loop that the details job and the signal spy depend on.
QTEST_GUILESS_MAIN(TestParsers)
#include "tst_parsers.moc"
