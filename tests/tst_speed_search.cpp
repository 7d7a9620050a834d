/*
 * Runs the device search tab against a simulated serial bus and checks what a search over several
 * speeds leaves in the table, the status texts and the log. A test describes the bus as JSON,
 * installs the simulator with it, starts a log capture, builds the tab and clicks its buttons like
 * a user. Scans run while the event loop turns, so results are awaited with the QTRY macros before
 * they are compared. The order of events is proved by the positions of lines in the captured log.
 * Tests that must act in the middle of a search hook into the status text announcing the next
 * speed.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/app/app_settings.h"
#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "core/jobs/device_job.h"
#include "core/session/device_session.h"
#include "ui/tabs/device_search.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The fake port list and the simulated bus must both use this name, or the tab would search a port
// with no devices on it. Some expected log texts spell the name out, so they have to change with
// it.
const QString PORT = QStringLiteral("/dev/ttyUSB0");

// Two devices at 9600, one at 19200 and one at 115200 on one port; `slow_serial` takes long to answer a scan.
QByteArray bus(qint64 slow_serial = 0)
{
    const auto device = [slow_serial](const char *model, int address, qint64 serial, int speed) {
        QJsonObject object{{"model", model}, {"modbus_id", address}, {"serial", serial}, {"baud_rate", speed}};
        // The default of 0 equals none of the serials below (1001 to 1004), so a plain bus() has
        // no slow device. With 1002, that device alone holds its scan for 3000 ms.
        if (serial == slow_serial)
            object.insert("faults", QJsonObject{{"scan", QJsonObject{{"delay_ms", 3000}}}});
        return object;
    };
    const QJsonArray devices{device("RZ-RELAY6", 12, 1001, 9600), device("RZ-TEMP4", 13, 1002, 9600),
                             device("RZ-INPUT8", 1, 1003, 19200), device("RZ-DIMMER2", 27, 1004, 115200)};
    const QJsonObject root{{"settings", QJsonObject{{"scan_pause_ms", 0}}},
                           {"ports", QJsonArray{QJsonObject{{"name", PORT}, {"devices", devices}}}}};
    return QJsonDocument(root).toJson();
}

// The speeds the scanner was started at, in order, from the commands the log shows.
QStringList scanned_speeds(const QStringList &log)
{
    // The last " -b " in the line counts, since ".*" is greedy. Commands without that option do
    // not match and are skipped, so a speed appears once per scan command, repeats included.
    static const QRegularExpression speed(QStringLiteral("^Запускаем команду: .* -b (\\d+)"));
    QStringList speeds;
    for (const QString &line : log) {
        if (const QRegularExpressionMatch match = speed.match(line); match.hasMatch())
            speeds << match.captured(1);
    }
    return speeds;
}

// The search tab over the simulated port, with "Все скорости" checked and short delays.
struct Tab {
    Tab()
    {
        Timings timings;
        timings.details_refresh_delay = 20ms;
        timings.details_query_spacing = 20ms;
        tab.set_timings(timings);
        // The lambda keeps a pointer to this fixture. The tab is the connection's context, so the
        // connection ends with it.
        QObject::connect(&tab, &DeviceSearchTab::status_message, &tab, [this](const QString &text) { statuses << text; });
        // Done after connecting, so status texts caused by the check box are recorded too. Tests
        // that need the box unchecked either clear it or build a bare DeviceSearchTab.
        child<QCheckBox>(&tab, "chb_all_speeds")->setChecked(true);
    }
    QTableView *table() const { return child<QTableView>(&tab, "table_devices"); }
    // One "serial@speed" text per row in table order, for example "1001@9600", so a single
    // comparison covers which devices are listed, at which speed and in what order.
    QStringList rows() const
    {
        QStringList rows;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            rows << cell_text(table(), row, COLUMN_SERIAL) + "@" + cell_text(table(), row, COLUMN_BAUD_RATE);
        return rows;
    }
    // Declared before the tab, so it is destroyed after it: a status text sent while the tab is
    // being torn down still finds a live list.
    QStringList statuses;
    DeviceSearchTab tab;
};
} // namespace

// Qt Test calls the private slots as tests, in the order declared, with init() and cleanup()
// around each one and around each data row. A slot ending in "_data" is not a test but supplies
// the rows for the slot of the same name.
class TestSpeedSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void the_check_box_takes_the_speed_picker_out_of_play();
    void one_search_lists_the_devices_of_every_speed();
    void stop_scans_no_further_data();
    void stop_scans_no_further();
    void a_bus_without_devices_at_any_speed();
    void a_scanner_that_cannot_start_at_one_speed_ends_the_search();
    void an_operation_asked_for_between_two_speeds_waits_for_the_last();
    void the_choice_is_remembered();

private:
    // Rebuilt for each test because tests alter what is in it: one deletes the scanner, others
    // change a device's address on the bus.
    std::unique_ptr<ToolFolder> folder_;
};

void TestSpeedSearch::init()
{
    folder_ = std::make_unique<ToolFolder>();
    // Replaces the machine's own port list, so the tests see exactly one port whatever is plugged
    // in.
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{PORT, "USB adapter", ""}}; });
}

void TestSpeedSearch::cleanup()
{
    // The enumerator is static state that outlives the test object's slots, so it is taken back
    // here and not left to the next user.
    SerialPortManager::set_enumerator({});
    folder_.reset();
}

void TestSpeedSearch::the_check_box_takes_the_speed_picker_out_of_play()
{
    // A bare tab, since the Tab fixture would already have checked the box and hidden the starting
    // state.
    DeviceSearchTab tab;
    auto *all = child<QCheckBox>(&tab, "chb_all_speeds");
    auto *speed = child<QComboBox>(&tab, "cmb_baud_rate");
    QCOMPARE_TEXT(all->text(), QString("Все скорости"));
    QVERIFY(!all->isChecked());
    QVERIFY(speed->isEnabled());
    QVERIFY(!tab.settings_group()->get_settings().all_speeds);
    all->setChecked(true);
    QVERIFY(!speed->isEnabled());
    QVERIFY(tab.settings_group()->get_settings().all_speeds);
    all->setChecked(false);
    QVERIFY(speed->isEnabled());
}

void TestSpeedSearch::one_search_lists_the_devices_of_every_speed()
{
    folder_->install_simulator(bus());
    LogCapture log;
    Tab t;
    // Rows of the port from before go once; another port's rows stay.
    t.tab.session().add_device(test_device({{&DeviceRecord::serial_dec, "9999"}}));
    // Same speed as the first row but on another port. It must survive the search, and it stays
    // above the devices found, as row 0.
    t.tab.session().add_device(test_device({{&DeviceRecord::port, "/dev/ttyUSB1"}, {&DeviceRecord::serial_dec, "8888"}}));
    child<QPushButton>(&t.tab, "btn_search")->click();
    QVERIFY(t.tab.is_scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!t.tab.is_scanning(), 10000);

    QCOMPARE(scanned_speeds(log.lines), DEFAULT_BAUD_RATES);
    // Counting matches whole lines, so the padding is part of the text. One heading is due per
    // speed, five in all.
    QCOMPARE(log.lines.count(" Начинаем поиск устройств...                       "), 5);
    // The row 9999 is gone and 8888 is kept. The rest follow in the order the speeds were scanned,
    // then in bus order within a speed.
    QCOMPARE(t.rows(), (QStringList{"8888@9600", "1001@9600", "1002@9600", "1003@19200", "1004@115200"}));
    // The summary adds up 2 + 1 + 1 = 4 and names only speeds that found something, so 38400 and
    // 57600 are left out.
    QCOMPARE_TEXT(t.statuses, (QStringList{"Поиск на скорости 9600 (1 из 5)", "Поиск на скорости 19200 (2 из 5)",
                                           "Поиск на скорости 38400 (3 из 5)", "Поиск на скорости 57600 (4 из 5)",
                                           "Поиск на скорости 115200 (5 из 5)",
                                           "Найдено устройств: 4 (9600: 2, 19200: 1, 115200: 1)"}));
    QVERIFY(log.contains("✅ Найдено устройств: 4 (9600: 2, 19200: 1, 115200: 1)"));
    QVERIFY(child<QPushButton>(&t.tab, "btn_search")->isEnabled());
    // Each speed counts its own devices, not the whole table (another port's row included).
    QTRY_COMPARE_WITH_TIMEOUT(log.lines.filter(QRegularExpression("^🔍 Запускаем получение")).size(), 3, 5000);
    // The "$" after the number keeps the final summary out, as it goes on with a bracket. What
    // remains is one line per speed: 2, 1, none, none, 1.
    QCOMPARE_TEXT(log.lines.filter(QRegularExpression("^(✅ Найдено устройств: \\d+$|❌ Устройства не найдены)")),
                  (QStringList{"✅ Найдено устройств: 2", "✅ Найдено устройств: 1", "❌ Устройства не найдены",
                               "❌ Устройства не найдены", "✅ Найдено устройств: 1"}));
    QCOMPARE_TEXT(log.lines.filter(QRegularExpression("^🔍 Запускаем получение")),
                  (QStringList{"🔍 Запускаем получение дополнительной информации для 2 устройств...",
                               "🔍 Запускаем получение дополнительной информации для 1 устройств...",
                               "🔍 Запускаем получение дополнительной информации для 1 устройств..."}));

    // Every device found gets its details, each query at the device's own speed, none between two scans.
    QTRY_VERIFY_WITH_TIMEOUT(log.lines.filter(QRegularExpression("^✅ Устройство (12|13|1|27): ")).size() == 4, 10000);
    const qsizetype last_scan_end = log.lines.lastIndexOf("Процесс сканирования завершен с кодом: 0");
    for (const QString address : {"12", "13", "1", "27"}) {
        const qsizetype query = log.lines.indexOf("🔍 Получаем информацию об устройстве " + address + "...");
        // A query missing from the log gives -1 and fails here as well.
        QVERIFY2(query > last_scan_end, qPrintable(address));
    }
    QVERIFY(!log.contains("🔍 Получаем информацию об устройстве 3..."));
    // Row 4 is serial 1004, found at the last speed. Its bootloader cell leaves "N/A" only when
    // the details have reached the table, not just the log.
    QTRY_VERIFY_WITH_TIMEOUT(cell_text(t.table(), 4, COLUMN_BOOTLOADER) != "N/A", 5000);
}

void TestSpeedSearch::stop_scans_no_further_data()
{
    // Stop comes 300 ms into the scan of this speed, while the slow device holds that scan up.
    QTest::addColumn<QString>("speed");
    QTest::addColumn<qint64>("slow_serial");
    QTest::addColumn<QStringList>("scanned");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("summary");
    // 1001 answers at once and is listed, then 1002 holds the scan for 3000 ms. Stop at about 300
    // ms therefore finds one row.
    QTest::newRow("during the first speed") << "9600" << qint64(1002) << QStringList{"9600"}
                                             << QStringList{"1001@9600"} << "Найдено устройств: 1 (9600: 1)";
    // Both 9600 devices are listed before this scan starts, and 1003 has not answered when Stop
    // comes. The second speed was scanned but found nothing, so the summary leaves it out.
    QTest::newRow("during the second speed") << "19200" << qint64(1003) << QStringList{"9600", "19200"}
                                              << QStringList{"1001@9600", "1002@9600"} << "Найдено устройств: 2 (9600: 2)";
}

// Stop ends the scan under way and skips the speeds to come; an operation asked for at that moment waits for
// the stopped scanner, and the summary tells what the scanned speeds found.
void TestSpeedSearch::stop_scans_no_further()
{
    QFETCH(QString, speed);
    QFETCH(qint64, slow_serial);
    QFETCH(QStringList, scanned);
    QFETCH(QStringList, rows);
    QFETCH(QString, summary);
    folder_->install_simulator(bus(slow_serial));
    LogCapture log;
    Tab t;
    DeviceSession &session = t.tab.session();
    bool changed = false;
    // Stop comes once the speed's scan has run a moment and listed a device (Wine starts tools slowly).
    QTimer poll;
    QElapsedTimer since;
    QObject::connect(&t.tab, &DeviceSearchTab::status_message, &t.tab, [&](const QString &status) {
        // The trailing space ends the number, so a longer speed beginning with the same digits
        // would not match.
        if (!status.startsWith("Поиск на скорости " + speed + " "))
            return;
        since.start();
        poll.start(20);
    });
    QObject::connect(&poll, &QTimer::timeout, &t.tab, [&] {
        const std::optional<DeviceRecord> device = session.devices().device_at(0);
        // Both conditions are needed: a row to change the address of, and a scan that has been
        // running for at least 300 ms. Until then the timer simply fires again 20 ms later.
        if (!device || since.elapsed() < 300)
            return;
        // Stopped first, so the change and the click happen once.
        poll.stop();
        // The change is requested before Stop is clicked, while the scanner still holds the port.
        // That makes it a waiting job, so there is time to connect to its result.
        QObject::connect(session.change_address(*device, 40), &DeviceJob::result, &t.tab, [&] { changed = true; });
        child<QPushButton>(&t.tab, "btn_stop")->click();
    });
    child<QPushButton>(&t.tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("🛑 Поиск устройств остановлен"), 10000);
    // The search is over at once: Search waits only for the operation asked for meanwhile.
    QVERIFY(!t.tab.is_scanning());
    QTRY_VERIFY_WITH_TIMEOUT(changed, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("✅ " + summary), 5000);
    // Leaves time for a further scan to show up in the log; without the pause, the speeds could be
    // compared before a wrongly started one was logged.
    QTest::qWait(200);
    QCOMPARE(scanned_speeds(log.lines), scanned);
    QCOMPARE(t.rows().size(), rows.size());
    QCOMPARE_TEXT(t.statuses.last(), summary);
    // The change's tool ran only once the stopped scanner had ended.
    const qsizetype change = log.lines.indexOf("🔄 Выполняем смену адреса устройства:");
    const qsizetype wait = log.lines.indexOf("⏳ На порту /dev/ttyUSB0 идёт поиск устройств: смена адреса начнётся после него");
    // Any exit code is accepted, because this scanner was stopped and need not end with 0.
    const qsizetype scan_end = log.lines.lastIndexOf(QRegularExpression("Процесс сканирования завершен .*"));
    const qsizetype done = log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 40");
    // The chain must read request, wait notice, scanner's end, success. Only the first needs a
    // check against -1, since a missing later line breaks the chain by itself.
    QVERIFY2(change >= 0 && wait > change && scan_end > wait && done > scan_end,
             qPrintable(QStringLiteral("change %1, wait %2, scanner's end %3, done %4").arg(change).arg(wait).arg(scan_end).arg(done)));
}

// A bus where no speed lists a device: every speed says so, and so does the end, with no success mark. A
// search at one speed afterwards does not leave that summary standing.
void TestSpeedSearch::a_bus_without_devices_at_any_speed()
{
    const QJsonObject root{{"settings", QJsonObject{{"scan_pause_ms", 0}}},
                           {"ports", QJsonArray{QJsonObject{{"name", PORT}, {"devices", QJsonArray{}}}}}};
    folder_->install_simulator(QJsonDocument(root).toJson());
    LogCapture log;
    Tab t;
    child<QPushButton>(&t.tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!t.tab.is_scanning(), 10000);
    QCOMPARE(scanned_speeds(log.lines), DEFAULT_BAUD_RATES);
    // Five speeds plus the closing summary make six. This is counted before the second search
    // below adds lines of its own.
    QCOMPARE(log.lines.count("❌ Устройства не найдены"), 6);
    QVERIFY(!log.lines.join('\n').contains("✅"));
    QCOMPARE_TEXT(t.statuses.last(), QString("❌ Устройства не найдены"));

    // The same tab is used again, so the old summary would still be the last status if the new
    // search did not replace it.
    child<QCheckBox>(&t.tab, "chb_all_speeds")->setChecked(false);
    child<QPushButton>(&t.tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!t.tab.is_scanning(), 10000);
    QCOMPARE_TEXT(t.statuses.last(), QString());
}

void TestSpeedSearch::a_scanner_that_cannot_start_at_one_speed_ends_the_search()
{
    folder_->install_simulator(bus());
    const QString scanner = QDir(folder_->tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os()));
    LogCapture log;
    Tab t;
    // The scanner is gone by the time the third speed's scan starts.
    QObject::connect(&t.tab, &DeviceSearchTab::status_message, &t.tab, [&](const QString &status) {
        if (status.startsWith("Поиск на скорости 38400 "))
            QFile::remove(scanner);
    });
    // Has to exist before the click, because the error box appears in the middle of the search.
    BoxCatcher catcher;
    child<QPushButton>(&t.tab, "btn_search")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 10000);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка запуска утилиты"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(catcher.boxes[0].text.startsWith("Не удалось запустить утилиту " + tool_file_name(TOOL_SCANNER, get_current_os())));
    QVERIFY(catcher.boxes[0].text.contains("Причина: файл не найден"));
    QVERIFY(!t.tab.is_scanning());
    QVERIFY(child<QPushButton>(&t.tab, "btn_search")->isEnabled());
    // 38400 is in the list although nothing ran: the command is logged before the launch fails.
    // 57600 and 115200 are never tried.
    QCOMPARE(scanned_speeds(log.lines), (QStringList{"9600", "19200", "38400"}));
    // What the earlier speeds found stays listed, and the port is free again for the details.
    QCOMPARE(t.rows(), (QStringList{"1001@9600", "1002@9600", "1003@19200"}));
    // The speed that could not be scanned leaves no status behind: the summary of the speeds before it.
    QCOMPARE_TEXT(t.statuses.last(), QString("Найдено устройств: 3 (9600: 2, 19200: 1)"));
    QVERIFY(log.contains("✅ Найдено устройств: 3 (9600: 2, 19200: 1)"));
    // Row 2 is serial 1003, the last device found before the failure.
    QTRY_VERIFY_WITH_TIMEOUT(cell_text(t.table(), 2, COLUMN_BOOTLOADER) != "N/A", 5000);
}

// One tool per port: between two speeds of one search the port stays the search's.
void TestSpeedSearch::an_operation_asked_for_between_two_speeds_waits_for_the_last()
{
    folder_->install_simulator(bus());
    LogCapture log;
    Tab t;
    DeviceSession &session = t.tab.session();
    bool changed = false;
    QObject::connect(&t.tab, &DeviceSearchTab::status_message, &t.tab, [&](const QString &status) {
        // The second speed is used because the table is still empty when the first is announced.
        // By now row 0 is serial 1001 at address 12.
        if (status.startsWith("Поиск на скорости 19200 "))
            if (const std::optional<DeviceRecord> device = session.devices().device_at(0))
                QObject::connect(session.change_address(*device, 40), &DeviceJob::result, &t.tab, [&] { changed = true; });
    });
    BoxCatcher catcher;
    child<QPushButton>(&t.tab, "btn_search")->click();
    QTRY_VERIFY_WITH_TIMEOUT(changed, 10000);
    // The notice stands five lines below the heading of the change, after the lines describing it.
    // value() gives an empty text when the index is past the end, so a short log fails the
    // comparison and does not crash.
    QCOMPARE_TEXT(log.lines.value(log.lines.indexOf("🔄 Выполняем смену адреса устройства:") + 5),
                  QString("⏳ На порту /dev/ttyUSB0 идёт поиск устройств: смена адреса начнётся после него"));
    QVERIFY(log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 40")
            > log.lines.lastIndexOf("Процесс сканирования завершен с кодом: 0"));
    QCOMPARE(scanned_speeds(log.lines), DEFAULT_BAUD_RATES);
    // Asks the simulated bus itself, so the new address was really written to the device and not
    // only reported.
    QCOMPARE(folder_->bus_device(1001).value("modbus_id").toInt(), 40);
}

void TestSpeedSearch::the_choice_is_remembered()
{
    folder_->install_simulator(bus());
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    LogCapture log;
    {
        AppSettings settings(file);
        Tab t;
        t.tab.set_settings(&settings);
        // The fixture had checked the box; attaching settings with nothing stored sets it back to
        // unchecked.
        QVERIFY(!child<QCheckBox>(&t.tab, "chb_all_speeds")->isChecked());
        child<QCheckBox>(&t.tab, "chb_all_speeds")->setChecked(true);
        child<QPushButton>(&t.tab, "btn_search")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!t.tab.is_scanning(), 10000);
    }
    AppSettings settings(file);
    QVERIFY(settings.last_all_speeds());
    DeviceSearchTab tab;
    tab.set_settings(&settings);
    QVERIFY(child<QCheckBox>(&tab, "chb_all_speeds")->isChecked());
    // Restoring the choice must also disable the speed picker, just as a click on the box does.
    QVERIFY(!child<QComboBox>(&tab, "cmb_baud_rate")->isEnabled());
}

// Supplies main() with an application object, which the widgets need. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSpeedSearch)
#include "tst_speed_search.moc"
