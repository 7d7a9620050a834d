// "Обновить все..." and its dialog: the devices by line and what can be chosen, a run as the user sees it,
// the box and the report at its end, and closing the window or the dialog during a run.
#include "testsupport.h"
#include "uisupport.h"

#include "core/app/app_settings.h"
#include "core/jobs/firmware_campaign_job.h"
#include "main_window.h"
#include "ui/dialogs/firmware_campaign_dialog.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace std::chrono_literals;

namespace {
// Port names appear both in the simulated bus and in the listed records; the two sides meet only
// by this text, so they share one constant each.
const QString PORT_A = "/dev/ttyUSB0";
const QString PORT_B = "/dev/ttyUSB1";

// The values are column indexes, passed to text(), checkState() and itemWidget(), so their order
// has to follow the tree's columns from left to right: COL_MODEL is 0 and COL_STATUS is 8. Column
// 0 also carries the check box of a device row and the heading text of a line.
enum TreeColumn { COL_MODEL, COL_ADDRESS, COL_SERIAL, COL_VERSION, COL_SIGNATURE, COL_FILE, COL_FILE_VERSION, COL_PROGRESS, COL_STATUS };

// Port A at 9600: relays 1001 (address 12) and 1002 (13); port B at 9600: a relay 2001 (3) and a temperature
// module 2002 (4) that already runs the file's version.
QByteArray bus(const QJsonObject &faults_1001 = {}, int flash_ms = 150)
{
    // Speed and register_131 are the same for each device here, so differences between rows come
    // from the model, version, signature and address alone.
    const auto device = [](qint64 serial, int address, const QString &model, const QString &firmware, const QString &signature) {
        return QJsonObject{{"model", model},        {"modbus_id", address},        {"serial", serial},
                           {"baud_rate", 9600},     {"firmware_version", firmware}, {"firmware_signature", signature},
                           {"register_131", true}};
    };
    QJsonObject relay = device(1001, 12, "RZ-RELAY6", "2.4.1", "rzrelay6");
    // Only 1001 takes the given faults. Its neighbour on the same line and the devices of port B
    // stay healthy, so a test can tell what one failure does to its own line and what it does to
    // the other.
    relay["faults"] = faults_1001;
    const QJsonArray port_a{relay, device(1002, 13, "RZ-RELAY6", "2.4.1", "rzrelay6")};
    const QJsonArray port_b{device(2001, 3, "RZ-RELAY6", "2.3.0", "rzrelay6"), device(2002, 4, "RZ-TEMP4", "3.1.0", "rztemp4")};
    // flash_ms sets how long a flash lasts, and so how much time a test has to act during one: the
    // tests that close something in the middle of a run pass 600 and 800 instead of the default
    // 150.
    const QJsonObject settings{{"flash_duration_ms", flash_ms}, {"flash_steps", 3}};
    return QJsonDocument(QJsonObject{{"settings", settings},
                                     {"ports", QJsonArray{QJsonObject{{"name", PORT_A}, {"devices", port_a}},
                                                          QJsonObject{{"name", PORT_B}, {"devices", port_b}}}}})
        .toJson();
}

DeviceRecord listed(const QString &port, const QString &address, const QString &serial, const QString &model,
                    const QString &firmware, const QString &signature)
{
    // serial_hex is explicitly absent, so the record knows the serial number in decimal only. The
    // speed is fixed at 9600 to match the bus; with another speed the record would belong to
    // another line.
    return test_device({{&DeviceRecord::model, model},
                        {&DeviceRecord::modbus_id, address},
                        {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::serial_hex, std::nullopt},
                        {&DeviceRecord::port, port},
                        {&DeviceRecord::baud_rate, "9600"},
                        {&DeviceRecord::firmware, firmware},
                        {&DeviceRecord::signature, signature}});
}

// The bus's four devices as listed after a search.
QList<DeviceRecord> bus_devices()
{
    // Ports, addresses and serials have to agree with bus(): the run reaches a device by its port
    // and address, and the tests look the outcome up in the simulated bus by serial. The order
    // also fixes the row numbers used below: 0 is 1001, 1 is 1002, 2 is 2001 and 3 is 2002.
    return {listed(PORT_A, "12", "1001", "RZ-RELAY6", "2.4.1", "rzrelay6"),
            listed(PORT_A, "13", "1002", "RZ-RELAY6", "2.4.1", "rzrelay6"),
            listed(PORT_B, "3", "2001", "RZ-RELAY6", "2.3.0", "rzrelay6"),
            listed(PORT_B, "4", "2002", "RZ-TEMP4", "3.1.0", "rztemp4")};
}

void write_files(const QString &folder, const QStringList &names)
{
    // The tests depend on the names only, since signature and version are read from there:
    // rzrelay6_2.5.0.wbfw is version 2.5.0 for rzrelay6. The contents are the same for each file.
    for (const QString &name : names) {
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write("image");
    }
}

// The dialog as the user sees it.
struct Dialog {
    // A QPointer turns null when the dialog is deleted, which is how the tests see that a closed
    // dialog is really gone and not just hidden.
    QPointer<FirmwareCampaignDialog> dialog;

    QTreeWidget *tree() const { return child<QTreeWidget>(dialog, "tree_devices"); }
    QPushButton *button(const char *name) const { return child<QPushButton>(dialog, name); }
    // The device rows, line by line.
    QList<QTreeWidgetItem *> rows() const
    {
        // Flattens the two-level tree into one list, in the order shown, and leaves the line
        // headings out. The items belong to the tree; the list is collected anew on each call, so
        // that no pointer is kept across a rebuild of the rows.
        QList<QTreeWidgetItem *> items;
        for (int line = 0; line < tree()->topLevelItemCount(); ++line) {
            for (int i = 0; i < tree()->topLevelItem(line)->childCount(); ++i)
                items << tree()->topLevelItem(line)->child(i);
        }
        return items;
    }
    QStringList lines() const
    {
        // Takes the top-level items only, the headings such as "Порт /dev/ttyUSB0, скорость 9600",
        // whose text sits in the first column.
        QStringList texts;
        for (int line = 0; line < tree()->topLevelItemCount(); ++line)
            texts << tree()->topLevelItem(line)->text(COL_MODEL);
        return texts;
    }
    // "serial [x] status" per row: [x] chosen, [ ] not, [-] greyed.
    QStringList describe() const
    {
        QStringList texts;
        for (QTreeWidgetItem *item : rows()) {
            // The enabled flag is tested before the check state, so a greyed row reads [-]
            // whatever its box holds. 1002 after a stopped run reads "[x] не начато: ..." because
            // it is enabled and still checked.
            const QString box = !(item->flags() & Qt::ItemIsEnabled) ? "[-]"
                : item->checkState(COL_MODEL) == Qt::Checked       ? "[x]"
                                                                   : "[ ]";
            texts << item->text(COL_SERIAL) + " " + box + " " + item->text(COL_STATUS);
        }
        return texts;
    }
    // The row's flash progress: its bar's value, or -1 without a bar.
    int progress(int row) const
    {
        // A row number out of range gives a null item, and a cell without a progress bar gives a
        // null cast; both end as -1. That keeps "no bar yet" apart from a bar that stands at 0.
        const auto *bar = qobject_cast<QProgressBar *>(tree()->itemWidget(rows().value(row), COL_PROGRESS));
        return bar ? bar->value() : -1;
    }
    QStringList column(int column) const
    {
        QStringList texts;
        for (QTreeWidgetItem *item : rows())
            texts << item->text(column);
        return texts;
    }
};

Dialog open_dialog(GroupFoundDevices &panel)
{
    // The click has to return with the dialog already created as a child of the panel, so this
    // works only while the dialog is opened without a nested event loop. A dialog closed earlier
    // must be deleted before the next call, or findChild() could return the old one.
    child<QPushButton>(&panel, "btn_update_all")->click();
    Dialog dialog{panel.findChild<FirmwareCampaignDialog *>()};
    // Ends the test program here instead of letting each later access go through a null pointer.
    if (!dialog.dialog)
        qFatal("no firmware dialog");
    return dialog;
}
} // namespace

// Drives the real widgets by their object names, against a simulated bus where a run is needed.
// Each test builds its own folder, panel or window and dialog, so no state passes from one to the
// next. The dialog is checked through describe(), the panel through its held state, and the
// outcome of flashing through the bus itself.
class TestFirmwareCampaignDialog : public QObject
{
    Q_OBJECT

private slots:
    void lists_every_device_by_line_with_what_can_be_chosen();
    void a_run_shows_each_device_and_ends_in_one_box_and_a_report();
    void closing_the_dialog_during_a_run_stops_it_after_the_devices_under_way();
    void closing_the_window_asks_during_a_run_data();
    void closing_the_window_asks_during_a_run();
};

// Covers the dialog before a run: rows without files, the rows once a folder is chosen, the three
// selection buttons, and the folder being taken up again by a second dialog. Nothing is flashed,
// so no simulator is installed.
void TestFirmwareCampaignDialog::lists_every_device_by_line_with_what_can_be_chosen()
{
    QTemporaryDir files;
    // Two relay versions show that the higher one is offered, the temperature module's file equals
    // what it already runs, and notes.txt must not be taken for firmware.
    write_files(files.path(), {"rzrelay6_2.4.1.wbfw", "rzrelay6_2.5.0.wbfw", "rztemp4_3.1.0.wbfw", "notes.txt"});
    QTemporaryDir config;
    AppSettings settings(config.filePath("settings.ini"));
    PanelFixture fixture;
    fixture.panel.set_settings(&settings);
    for (const DeviceRecord &device : bus_devices())
        fixture.add(device);
    // One device with no known signature, then two that share address 5 on one line. A command to
    // address 5 would reach both, so neither may be offered.
    fixture.add(listed(PORT_A, "20", "1003", "RZ-DIMMER2", "1.7.0", "N/A"));
    fixture.add(listed(PORT_B, "5", "2003", "RZ-INPUT8", "1.4.5", "rzinput8"));
    fixture.add(listed(PORT_B, "5", "2004", "RZ-INPUT8", "1.4.5", "rzinput8"));
    LogCapture log;
    Dialog dialog = open_dialog(fixture.panel);
    QCOMPARE(dialog.dialog->windowTitle(), QString("Обновление прошивок"));
    // Without files nothing can be chosen.
    QVERIFY(!dialog.button("btn_start")->isEnabled());
    QCOMPARE_TEXT(dialog.describe().value(0), QString("1001 [-] нет файла прошивки"));
    // Stands in for the system's folder dialog, which a test cannot operate. It answers only to
    // the expected title; with another title it returns an empty path and the rows below would
    // stay without files.
    dialog.dialog->set_folder_chooser([&files](const QString &title, const QString &) {
        return title == "Выберите папку с прошивками" ? files.path() : QString();
    });
    dialog.button("btn_firmware_folder")->click();
    QCOMPARE(dialog.lines(), (QStringList{"Порт /dev/ttyUSB0, скорость 9600", "Порт /dev/ttyUSB1, скорость 9600"}));
    // 1001, 1002 and 2001 run 2.4.1 or 2.3.0, older than 2.5.0, and are chosen. 2002 runs 3.1.0,
    // the same as its file: it can be chosen but is not by default. The greyed rows name their
    // reason in the status column.
    QCOMPARE_TEXT(dialog.describe(),
                  (QStringList{"1001 [x] будет обновлено", "1002 [x] будет обновлено", "1003 [-] нет сигнатуры прошивки",
                               "2001 [x] будет обновлено", "2002 [ ] не выбрано",
                               "2003 [-] адрес 5 у нескольких устройств линии",
                               "2004 [-] адрес 5 у нескольких устройств линии"}));
    QCOMPARE(dialog.column(COL_FILE).mid(0, 5),
             (QStringList{"rzrelay6_2.5.0.wbfw", "rzrelay6_2.5.0.wbfw", "", "rzrelay6_2.5.0.wbfw", "rztemp4_3.1.0.wbfw"}));
    // The number on the button counts the checked rows: 1001, 1002 and 2001.
    QCOMPARE(dialog.button("btn_start")->text(), QString("Начать (3)"));
    // Choosing all adds 2002, which was merely unchecked, and leaves 1003 greyed, since a row
    // without a signature has no file to take.
    dialog.button("btn_select_all")->click();
    QCOMPARE(dialog.describe().mid(2, 3), (QStringList{"1003 [-] нет сигнатуры прошивки", "2001 [x] будет обновлено",
                                                       "2002 [x] будет обновлено"}));
    dialog.button("btn_select_none")->click();
    QVERIFY(!dialog.button("btn_start")->isEnabled());
    QVERIFY(child<QCheckBox>(dialog.dialog, "chb_first_alone")->isChecked());
    // The folder is remembered: the next dialog opens with its files.
    QCOMPARE(settings.firmware_folder(), files.path());
    // The first dialog has to be deleted before open_dialog() runs again, as that one searches the
    // panel's children.
    dialog.button("btn_close")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.dialog.isNull(), 2000);
    Dialog again = open_dialog(fixture.panel);
    QCOMPARE(again.describe().value(0), QString("1001 [x] будет обновлено"));
}

// Follows a run in which one relay fails: the panel while it runs, the closing box, the rows, the
// devices table, the saved report, and then a retry of what was left undone.
void TestFirmwareCampaignDialog::a_run_shows_each_device_and_ends_in_one_box_and_a_report()
{
    ToolFolder folder;
    // The flash of 1001 breaks off after one step with exit code 4, the code that has to come back
    // in its row and in the box.
    folder.install_simulator(bus(QJsonObject{{"flash", QJsonObject{{"exit_code", 4}, {"after_steps", 1}}}}));
    write_files(folder.base(), {"rzrelay6_2.5.0.wbfw", "rztemp4_3.1.0.wbfw"});
    PanelFixture fixture;
    for (const DeviceRecord &device : bus_devices())
        fixture.add(device);
    Dialog dialog = open_dialog(fixture.panel);
    dialog.dialog->use_folder(folder.base());
    // The results expected below are those for this box unchecked: 2001 on port B is updated even
    // though 1001 on port A fails.
    child<QCheckBox>(dialog.dialog, "chb_first_alone")->setChecked(false);
    BoxCatcher catcher;
    bool held_during_run = false;
    // The held state is sampled from inside the callback, while the box is open. Reading it after
    // the box would be too late, because the panel is released by then.
    catcher.on_box = [&](const BoxCatcher::Box &) { held_during_run = fixture.held(); };
    dialog.button("btn_start")->click();
    QVERIFY(fixture.held());
    QVERIFY(!dialog.button("btn_start")->isEnabled());
    QVERIFY(dialog.button("btn_stop")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 20000);
    // A copy, because the catcher's list grows when the second box comes and a reference into it
    // could then dangle.
    const BoxCatcher::Box box = catcher.boxes[0];
    QCOMPARE(box.title, QString("Обновление прошивок"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The five counts add up to the four devices: 2001 updated, 2002 already at the file's
    // version, none skipped, 1001 failed, and 1002 not started because its line stopped at the
    // failure.
    QCOMPARE_TEXT(box.text, "Обновление прошивок завершено с ошибками.\n\nОбновлено: 1\nНе требуется: 1\nПропущено: 0\nНе удалось: 1\n"
                            "    RZ-RELAY6, адрес 12, порт /dev/ttyUSB0: Ошибка прошивки (код: 4)\nНе начато: 1");
    // The panel is held while the box is shown, as for one update, and let go after it.
    QVERIFY(held_during_run);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.released(), 2000);
    // The failed and the unstarted relay stay checked, which is what a second run and the retry
    // build on; the finished rows lose their check.
    QCOMPARE_TEXT(dialog.describe(), (QStringList{"1001 [x] ошибка: Ошибка прошивки (код: 4)", "1002 [x] не начато: остановлено после ошибки",
                                                  "2001 [ ] обновлено", "2002 [ ] не требуется: версия не старше файла"}));
    // Only a device that was really updated shows both versions; 1001 failed and keeps the plain
    // old one.
    QCOMPARE(dialog.column(COL_VERSION), (QStringList{"2.4.1", "2.4.1", "2.3.0 → 2.5.0", "3.1.0"}));
    // The devices table shows what the updated device runs now.
    QCOMPARE(fixture.cell(fixture.row_of(PORT_B, "2001"), COLUMN_FIRMWARE), QString("2.5.0"));
    QCOMPARE(fixture.cell(fixture.row_of(PORT_A, "1001"), COLUMN_FIRMWARE), QString("2.4.1"));

    QString proposed;
    const QString report = folder.base() + "/report.csv";
    // Records the name the dialog proposes, but returns a path in the test's own folder, so that
    // the report lands where it can be read and is removed with it.
    dialog.dialog->set_report_file_chooser([&](const QString &offered) {
        proposed = offered;
        return report;
    });
    QVERIFY(dialog.button("btn_save_report")->isEnabled());
    dialog.button("btn_save_report")->click();
    QVERIFY2(QFileInfo(proposed).fileName().startsWith("ridozi-firmware-"), qPrintable(proposed));
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each line ends in CRLF, so splitting five lines gives six parts, the last of them empty.
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n");
    QCOMPARE(lines.size(), 6); // the header, four devices and the end of the last line
    // Index 0 is the header and 1 and 2 are port A's relays, so 3 is device 2001. It holds the old
    // version 2.3.0, the file and the new version 2.5.0.
    QCOMPARE(lines[3], QString("/dev/ttyUSB1,9600,3,2001,RZ-RELAY6,rzrelay6,2.3.0,rzrelay6_2.5.0.wbfw,2.5.0,обновлено,,updated,"));
    // A second run takes up what is left: the device that was not started is still chosen.
    QCOMPARE(dialog.button("btn_start")->text(), QString("Начать (2)"));
    // Or "Повторить для оставшихся", once the relay takes its image: the run's not-done devices, checked again.
    QVERIFY(dialog.button("btn_retry")->isEnabled());
    QVERIFY(!child<QCheckBox>(dialog.dialog, "chb_max_failures")->isChecked());
    // Replaces the bus by one without the fault, so the same two relays can now succeed. It again
    // describes 2001 at 2.3.0, yet that device is expected as not needed: it was done in the first
    // run.
    folder.install_simulator(bus());
    dialog.button("btn_retry")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 2, 20000);
    QCOMPARE_TEXT(dialog.describe(), (QStringList{"1001 [ ] обновлено", "1002 [ ] обновлено",
                                                  "2001 [ ] не требуется: версия не старше файла",
                                                  "2002 [ ] не требуется: версия не старше файла"}));
    QVERIFY(!dialog.button("btn_retry")->isEnabled());
    dialog.button("btn_close")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.dialog.isNull(), 2000);
}

// Rejecting the dialog in the middle of a run acts as a stop request: flashes under way finish, no
// further device starts, and the dialog stays open until the closing box has come.
void TestFirmwareCampaignDialog::closing_the_dialog_during_a_run_stops_it_after_the_devices_under_way()
{
    ToolFolder folder;
    folder.install_simulator(bus({}, 600));
    // Only the relays get a file, so 2002 is greyed from the start and plays no part in the run.
    write_files(folder.base(), {"rzrelay6_2.5.0.wbfw"});
    PanelFixture fixture;
    for (const DeviceRecord &device : bus_devices())
        fixture.add(device);
    Dialog dialog = open_dialog(fixture.panel);
    dialog.dialog->use_folder(folder.base());
    child<QCheckBox>(dialog.dialog, "chb_first_alone")->setChecked(false);
    BoxCatcher catcher;
    dialog.button("btn_start")->click();
    // Closed while the first flashes are under way (their flashers started): those are finished.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.progress(0) > 0 && dialog.progress(2) > 0, 20000);
    dialog.dialog->reject();
    // It stays to show the end.
    QVERIFY(dialog.dialog->isVisible());
    QVERIFY(!dialog.button("btn_stop")->isEnabled());
    // The box comes by itself at the end of the stopped run. Its icon is a warning here, not the
    // critical one of a run with a failure.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 20000);
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE_TEXT(dialog.describe(), (QStringList{"1001 [ ] обновлено", "1002 [x] не начато: обновление остановлено", "2001 [ ] обновлено",
                                                  "2002 [-] нет файла для сигнатуры rztemp4"}));
    // Reads the outcome from the simulated devices, not from the dialog: the running flash was
    // completed, and the next relay on the line was never touched.
    QCOMPARE(folder.bus_device(1001).value("firmware_version").toString(), QString("2.5.0"));
    QCOMPARE(folder.bus_device(1002).value("firmware_version").toString(), QString("2.4.1"));
}

void TestFirmwareCampaignDialog::closing_the_window_asks_during_a_run_data()
{
    // The answer is the text of the button to press in the question box, handed to BoxCatcher.
    QTest::addColumn<QString>("answer");
    QTest::newRow("no: the run goes on to its end") << "Нет";
    QTest::newRow("yes: the run is ended and no more devices start") << "Да";
}

void TestFirmwareCampaignDialog::closing_the_window_asks_during_a_run()
{
    QFETCH(QString, answer);
    ToolFolder folder;
    // The flashes last 800 ms, which leaves time to close the window while both are running, and
    // is shorter than the 1500 ms waited at the end of the "yes" case.
    folder.install_simulator(bus({}, 800));
    write_files(folder.base(), {"rzrelay6_2.5.0.wbfw"});
    LogCapture log;
    MainWindow window;
    window.show();
    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    // The devices go straight into the panel's session, as if a search had found them.
    for (const DeviceRecord &device : bus_devices())
        panel->session().add_device(device);
    Dialog dialog = open_dialog(*panel);
    dialog.dialog->use_folder(folder.base());
    child<QCheckBox>(dialog.dialog, "chb_first_alone")->setChecked(false);
    BoxCatcher catcher;
    catcher.answer = answer;
    dialog.button("btn_start")->click();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.describe().value(0).contains("прошивка…"), 10000);
    // The question is asked and answered inside close(), so the box is already recorded when it
    // returns.
    window.close();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QString("Операция выполняется"));
    // Two devices are at work, 1001 and 2001, one on each line, and 1002 waits behind the first.
    // 2002 has no file here and is not counted.
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  "Сейчас выполняется: обновление прошивок (устройств в работе: 2, ещё не начато: 1).\n\n"
                  "Если закрыть программу, операция будет прервана. Прерванное обновление прошивки может оставить "
                  "неработоспособными устройства, которые прошиваются сейчас.\n\nЗакрыть программу?");
    if (answer == "Нет") {
        QVERIFY(window.isVisible());
        // With "no" the run goes on undisturbed, and the second box is its normal closing one; all
        // three relays then carry 2.5.0.
        QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 2, 30000);
        QCOMPARE(catcher.boxes[1].title, QString("Обновление прошивок"));
        for (qint64 serial : {1001, 1002, 2001})
            QCOMPARE(folder.bus_device(serial).value("firmware_version").toString(), QString("2.5.0"));
        return;
    }
    QVERIFY(!window.isVisible());
    // The log names the broken-off operation with the same counts as the question did.
    QVERIFY(log.lines.contains("🛑 Операция прервана при закрытии окна: обновление прошивок (устройств в работе: 2, ещё не начато: 1)"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.dialog.isNull(), 2000);
    // Past the time the flashes under way would have taken: none finished, and no other began.
    QTest::qWait(1500);
    // The bus would hold a firmware_file entry for a flashed device; its absence on all three
    // relays shows that nothing was completed after the window closed.
    for (qint64 serial : {1001, 1002, 2001})
        QVERIFY(folder.bus_device(serial).value("firmware_file").isUndefined());
    // Still only the question: an aborted run shows no closing box.
    QCOMPARE(catcher.boxes.size(), 1);
}

QTEST_MAIN(TestFirmwareCampaignDialog)
#include "tst_firmware_campaign_dialog.moc"
