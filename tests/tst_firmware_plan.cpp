// Which file goes onto which device of a cabinet, and which devices are chosen.
#include "testsupport.h"

#include "core/devices/firmware_plan.h"
#include "core/rules/device_rules.h"

#include <QTest>

namespace {
DeviceRecord device(const QString &port, const QString &speed, const QString &address, const QString &firmware,
                    const QString &signature)
{
    // The serial is the port's last character followed by the address: "/dev/ttyUSB0" and 12 give
    // "012". The devices at address 3 on ttyUSB1 therefore share "13", so in these tests it is the
    // port, speed and address that tell rows apart.
    return test_device({{&DeviceRecord::port, port},
                        {&DeviceRecord::baud_rate, speed},
                        {&DeviceRecord::modbus_id, address},
                        {&DeviceRecord::serial_dec, port.right(1) + address},
                        {&DeviceRecord::firmware, firmware},
                        {&DeviceRecord::signature, signature}});
}

// "address: chosen / unavailable reason" for each row, in plan order.
QStringList describe(const QList<FirmwarePlanRow> &rows)
{
    // Shortens a row to the port's last character, its address and the verdict, as in "0:12 chosen
    // 2.5.0". For an unavailable row the reason takes the place of the verdict. A file without a
    // version leaves the blank at the end, as in "0:14 chosen ".
    QStringList lines;
    for (const FirmwarePlanRow &row : rows) {
        const QString address = row.device.text(&DeviceRecord::port).right(1) + ":" + row.device.text(&DeviceRecord::modbus_id);
        lines << address + " " + (row.available() ? (row.chosen ? "chosen " : "not chosen ") + row.file_version : row.unavailable);
    }
    return lines;
}
} // namespace

// Tests the plan's rules without a dialog, a tool or a real file: the functions get names and
// records and return values, so a path such as /f/rzrelay6_2.5.0.wbfw need not exist. The rules
// build on each other: version from the name, best file for a signature, then the rows of the
// plan.
class TestFirmwarePlan : public QObject
{
    Q_OBJECT

private slots:
    void file_version_data();
    void file_version();
    void best_file_data();
    void best_file();
    void plan();
    void file_refusals_data();
    void file_refusals();
};

void TestFirmwarePlan::file_refusals_data()
{
    // What the device told (its serial number from the search, its versions from the details query), the file,
    // and the refusal's code by the window's rule for one device and by the exact rule (empty: taken).
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("exact");
    // The folder is not part of the comparison: the file is taken under either rule because its
    // own name is the signature, an underscore and the rest.
    QTest::newRow("the signature's own file") << true << "2.4.1" << "rzrelay6" << "/fw/rzrelay6_2.5.0.wbfw" << "" << "";
    QTest::newRow("a latest download") << true << "2.4.1" << "rzrelay6" << "rzrelay6_latest.wbfw" << "" << "";
    // Here and in the next row the two rules part. The window's rule is content that the name
    // contains rzrelay6, while the exact rule sees that the signature in the name is another one.
    QTest::newRow("another model whose signature begins with the device's")
        << true << "2.4.1" << "rzrelay6" << "rzrelay6e_3.0.0.wbfw" << "" << "other_signature";
    QTest::newRow("a name that only contains the signature")
        << true << "2.4.1" << "rzrelay6" << "build-rzrelay6.wbfw" << "" << "other_signature";
    QTest::newRow("another signature's file") << true << "2.4.1" << "rzrelay6" << "rztemp4_3.1.0.wbfw" << "other_signature"
                                               << "other_signature";
    // These three rows differ in what the device told. A known version with an empty signature
    // gives no_signature; "N/A" for both, or no serial and no versions, gives no_answer. The
    // window's rule sees the signature alone and has nothing to object to in any of them.
    QTest::newRow("a device that tells no signature") << true << "1.0.0" << "" << "rzrelay6_2.5.0.wbfw" << "" << "no_signature";
    QTest::newRow("a device that told no versions") << true << "N/A" << "N/A" << "rzrelay6_2.5.0.wbfw" << "" << "no_answer";
    QTest::newRow("an address nobody answers at") << false << "" << "" << "rzrelay6_2.5.0.wbfw" << "" << "no_answer";
}

void TestFirmwarePlan::file_refusals()
{
    QFETCH(bool, serial);
    QFETCH(QString, firmware);
    QFETCH(QString, signature);
    QFETCH(QString, file);
    QFETCH(QString, window);
    QFETCH(QString, exact);
    // No address is set here, so the record keeps the one test_device() gives it. The reasons
    // checked below name address 12 and depend on that default.
    const DeviceRecord device = test_device({{&DeviceRecord::serial_dec, serial ? std::optional<QString>("4267201234") : std::nullopt},
                                             {&DeviceRecord::firmware, firmware},
                                             {&DeviceRecord::signature, signature}});
    const std::optional<Refusal> chosen = firmware_choice_refusal(signature, file);
    // A missing refusal is turned into an empty code, so "taken" and "refused with a code" can
    // stand in one column of the table.
    QCOMPARE(chosen ? chosen->code : QString(), window);
    const std::optional<Refusal> taken = firmware_file_refusal(device, file);
    QCOMPARE(taken ? taken->code : QString(), exact);
    // Where the exact rule refuses, it says what would fit or why it cannot tell, and where the device is.
    if (taken)
        QVERIFY2(taken->reason.contains(exact == "other_signature" ? signature + "_<версия>.wbfw" : QString("по адресу 12")),
                 qPrintable(taken->reason));
    // The window's rule is the looser: what the exact rule takes, it takes too.
    QVERIFY(!(chosen && !taken));
}

void TestFirmwarePlan::file_version_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version");
    QTest::newRow("digits and dots after the last underscore") << "/fw/rzrelay6_2.5.0.wbfw" << "2.5.0";
    // The cut is at the last underscore: rz_relay6_10.2 gives 10.2, not relay6_10.2.
    QTest::newRow("an underscore in the signature") << "rz_relay6_10.2.wbfw" << "10.2";
    QTest::newRow("no extension") << "rzrelay6_3" << "3";
    QTest::newRow("a downloaded latest file has none") << "rzrelay6_latest.wbfw" << "";
    // After the last underscore stands "beta", which is not digits and dots, so the name counts as
    // having no version, even though 2.5.0 occurs in it.
    QTest::newRow("words after the version") << "rzrelay6_2.5.0_beta.wbfw" << "";
    // The underscore of my_fw must not be found: only the file's own name is searched, and that
    // one has none.
    QTest::newRow("an underscore in the folder only") << "/my_fw/rzrelay6.wbfw" << "";
}

void TestFirmwarePlan::file_version()
{
    QFETCH(QString, path);
    QFETCH(QString, version);
    QCOMPARE(firmware_file_version(path), version);
}

void TestFirmwarePlan::best_file_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("best");
    // Names that contain the signature but were passed over as another model's.
    QTest::addColumn<QStringList>("near_misses");
    // Compared as text, 2.9.0 would beat 2.10.0 because 9 sorts after 1; as numbers 10 is greater
    // than 9. The shorter 2.10 does not displace 2.10.0 either.
    QTest::newRow("the highest version, compared number by number")
        << QStringList{"/f/rzrelay6_2.9.0.wbfw", "/f/rzrelay6_2.10.0.wbfw", "/f/rzrelay6_2.10.wbfw"} << "/f/rzrelay6_2.10.0.wbfw"
        << QStringList{};
    QTest::newRow("other signatures' files do not count")
        << QStringList{"/f/rzinput8_9.0.0.wbfw", "/f/rzrelay6_1.0.0.wbfw"} << "/f/rzrelay6_1.0.0.wbfw" << QStringList{};
    // Even a low 0.1 wins over "latest", because a file without a version cannot be compared with
    // what a device runs.
    QTest::newRow("a file with a version wins over one without")
        << QStringList{"/f/rzrelay6_latest.wbfw", "/f/rzrelay6_0.1.wbfw"} << "/f/rzrelay6_0.1.wbfw" << QStringList{};
    QTest::newRow("the signature in the folder's name does not make a file fit")
        << QStringList{"/rzrelay6/other_3.0.wbfw"} << "" << QStringList{};
    // Another model whose signature begins with this one's, at a higher version.
    QTest::newRow("a name that only begins with the signature is another model's")
        << QStringList{"/f/rzrelay6_2.5.0.wbfw", "/f/rzrelay6e_3.0.0.wbfw"} << "/f/rzrelay6_2.5.0.wbfw"
        << QStringList{"rzrelay6e_3.0.0.wbfw"};
    // The near misses are bare file names, without their folder, in the order the files were
    // given. The third is passed over as well: cut at its last underscore it leaves
    // rzrelay6_2.5.0, which is not the signature.
    QTest::newRow("a name that only contains the signature is never chosen")
        << QStringList{"/f/rzrelay6e_3.0.0.wbfw", "/f/old_rzrelay6_1.0.wbfw", "/f/rzrelay6_2.5.0_beta.wbfw"} << ""
        << QStringList{"rzrelay6e_3.0.0.wbfw", "old_rzrelay6_1.0.wbfw", "rzrelay6_2.5.0_beta.wbfw"};
}

// Runs each list against the one signature rzrelay6 and checks the three parts of the choice
// together: the file, the near misses and the problem text.
void TestFirmwarePlan::best_file()
{
    QFETCH(QStringList, files);
    QFETCH(QString, best);
    QFETCH(QStringList, near_misses);
    const FirmwareChoice choice = best_firmware_file("rzrelay6", files);
    QCOMPARE(choice.file, best);
    QCOMPARE(choice.near_misses, near_misses);
    // The problem is expected only when no file was found. Near misses extend it, so the user
    // learns why a similar file in the folder was not used; if a file was found, they are still
    // listed but the problem stays empty.
    QString problem = "нет файла для сигнатуры rzrelay6";
    if (!near_misses.isEmpty())
        problem += " (файлы других моделей не подходят: " + near_misses.join(", ") + ")";
    QCOMPARE_TEXT(choice.problem, best.isEmpty() ? problem : QString());
}

void TestFirmwarePlan::plan()
{
    // Each entry is a file and a problem, and one of the two is empty. There is deliberately no
    // entry for rzdimmer2, which has to end as "no file", apart from rztemp4, whose failed
    // download gives its own reason.
    const QHash<QString, FirmwareChoice> choices{
        {"rzrelay6", {"/f/rzrelay6_2.5.0.wbfw", ""}},
        {"rzinput8", {"/f/rzinput8_latest.wbfw", ""}},
        {"rztemp4", {"", "прошивка не скачана: Ошибка скачивания: 404"}},
        {"rzinput9", {"/f/rzinput9_2.5.1.wbfw", ""}},
    };
    // The devices are given out of order, so that the plan's sorting by port, speed and address
    // shows. The two at address 3 on ttyUSB1 and 9600 differ in version, but both become
    // unavailable; the third at address 3 runs at 19200 and is not affected.
    const QList<DeviceRecord> devices{
        device("/dev/ttyUSB0", "9600", "12", "2.4.1", "rzrelay6"),   // older: chosen
        device("/dev/ttyUSB1", "9600", "3", "2.5.0", "rzrelay6"),    // the same: not chosen
        device("/dev/ttyUSB0", "9600", "13", "2.6.0", "rzrelay6"),   // newer: not chosen
        device("/dev/ttyUSB0", "9600", "14", "1.0.0", "rzinput8"),   // file without a version: chosen
        device("/dev/ttyUSB0", "9600", "15", "N/A", "rzrelay6"),     // own version unknown: chosen
        device("/dev/ttyUSB0", "9600", "16", "1.0.0", "N/A"),        // no signature
        device("/dev/ttyUSB0", "9600", "17", "1.0.0", "rztemp4"),    // its download failed
        device("/dev/ttyUSB0", "9600", "18", "1.0.0", "rzdimmer2"),  // no file at all
        device("/dev/ttyUSB1", "9600", "3", "2.4.1", "rzrelay6"),    // shares address 3 on its line
        device("/dev/ttyUSB1", "19200", "3", "2.4.1", "rzrelay6"),   // address 3 at another speed: its own line
        device("/dev/ttyUSB0", "9600", "19", "2.5", "rzrelay6"),     // 2.5 is the file's 2.5.0: not chosen
        device("/dev/ttyUSB0", "9600", "20", "2.5", "rzinput9"),     // 2.5.1 is newer than 2.5: chosen
    };
    // The rows of ttyUSB1 show that speeds sort as numbers: the two at 9600 come before the one at
    // 19200, which as text would be first. Versions are compared by number too: 2.5 equals 2.5.0
    // and is not chosen, while 2.5.1 is newer than 2.5 and is.
    QCOMPARE_TEXT(describe(firmware_plan(devices, choices)),
                  (QStringList{"0:12 chosen 2.5.0", "0:13 not chosen 2.5.0", "0:14 chosen ", "0:15 chosen 2.5.0",
                               "0:16 нет сигнатуры прошивки", "0:17 прошивка не скачана: Ошибка скачивания: 404",
                               "0:18 нет файла прошивки", "0:19 not chosen 2.5.0", "0:20 chosen 2.5.1",
                               "1:3 адрес 3 у нескольких устройств линии", "1:3 адрес 3 у нескольких устройств линии",
                               "1:3 chosen 2.5.0"}));
    // Each signature is listed once, in the order of its first appearance, whether or not a file
    // exists for it. "N/A" is left out, as there is nothing to look for.
    QCOMPARE(plan_signatures(devices), (QStringList{"rzrelay6", "rzinput8", "rztemp4", "rzdimmer2", "rzinput9"}));
}

QTEST_MAIN(TestFirmwarePlan)
#include "tst_firmware_plan.moc"
