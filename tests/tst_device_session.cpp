#include "testsupport.h"

#include "core/app/constants.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/jobs/device_job.h"
#include "core/session/device_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString PORT_A = "/dev/ttyUSB0";
const QString PORT_B = "/dev/ttyUSB1";

// Port A: a relay (1001 at 12) and an input module (1002 at 13); port B: a temperature module (2001 at 3); all
// at 9600. Faults by serial number, settings over quick defaults.
QByteArray bus(const QHash<int, QJsonObject> &faults = {}, const QJsonObject &settings = {})
{
    const auto device = [&faults](int serial, int address, const QString &model, const QString &bootloader,
                                  const QString &firmware, const QString &signature) {
        return QJsonObject{{"model", model}, {"modbus_id", address}, {"serial", serial}, {"baud_rate", 9600},
                           {"bootloader_version", bootloader}, {"firmware_version", firmware},
                           {"firmware_signature", signature}, {"register_131", true}, {"faults", faults.value(serial)}};
    };
    QJsonObject all_settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 200}, {"flash_steps", 4}};
    for (auto it = settings.begin(); it != settings.end(); ++it)
        all_settings.insert(it.key(), it.value());
    const QJsonArray port_a{device(1001, 12, "RZ-RELAY6", "1.2.0", "2.4.1", "rzrelay6"),
                            device(1002, 13, "RZ-INPUT8", "1.1.0", "1.5.0", "rzinput8")};
    const QJsonArray port_b{device(2001, 3, "RZ-TEMP4", "1.0.0", "3.1.0", "rztemp4")};
    const QJsonObject root{{"settings", all_settings},
                           {"ports", QJsonArray{QJsonObject{{"name", PORT_A}, {"devices", port_a}},
                                                QJsonObject{{"name", PORT_B}, {"devices", port_b}}}}};
    return QJsonDocument(root).toJson();
}

// A device of the bus as the scanner lists it.
DeviceRecord listed(int serial)
{
    DeviceRecord device;
    device.number = QStringLiteral("1");
    device.serial_dec = QString::number(serial);
    device.baud_rate = QStringLiteral("9600");
    if (serial == 2001) {
        device.model = QStringLiteral("RZ-TEMP4");
        device.modbus_id = QStringLiteral("3");
        device.port = PORT_B;
    } else {
        device.model = serial == 1001 ? QStringLiteral("RZ-RELAY6") : QStringLiteral("RZ-INPUT8");
        device.modbus_id = serial == 1001 ? QStringLiteral("12") : QStringLiteral("13");
        device.port = PORT_A;
    }
    return device;
}

// The relay as a details query has already filled its row.
DeviceRecord relay_with_details()
{
    DeviceRecord device = listed(1001);
    device.bootloader = QStringLiteral("1.2.0");
    device.firmware = QStringLiteral("2.4.1");
    device.signature = QStringLiteral("rzrelay6");
    return device;
}

// A firmware file for the device's signature; the simulated flasher takes the version from the name.
QString write_firmware(const ToolFolder &folder, const QString &name)
{
    const QString path = folder.base() + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("image");
    return path;
}

// The row of the device with this serial number, its cells joined by spaces; "gone" when it is not listed.
QString row_text(const DeviceListModel &model, const QString &port, int serial)
{
    const int row = row_of_serial(model, port, QString::number(serial));
    return row < 0 ? QStringLiteral("gone") : model.row_cells(row).join(' ');
}

// The device on the simulated bus: "address speed firmware".
QString bus_text(const ToolFolder &folder, int serial)
{
    const QJsonObject device = folder.bus_device(serial);
    return QStringLiteral("%1 %2 %3")
        .arg(device.value("modbus_id").toInt())
        .arg(device.value("baud_rate").toInt())
        .arg(device.value("firmware_version").toString());
}

// The first of the lines that the log does not hold in this order after one another; empty when it holds all.
QString missing_in_order(const QStringList &log, const QStringList &lines)
{
    qsizetype from = 0;
    for (const QString &line : lines) {
        from = log.indexOf(line, from);
        if (from < 0)
            return line;
        ++from;
    }
    return QString();
}

// Quick delays and limits; the refresh after a scan comes only for the tests that give it a delay.
Timings quick_timings(std::chrono::milliseconds refresh_delay = std::chrono::hours(1))
{
    Timings timings;
    timings.details_refresh_delay = refresh_delay;
    timings.details_query_spacing = 20ms;
    timings.details_query_timeout = 3000ms;
    timings.flash_start_delay = 10ms;
    timings.flash_completion_delay = 10ms;
    timings.download_start_delay = 10ms;
    timings.download_timeout = 3000ms;
    return timings;
}

// A session with quick timings, and what it and the jobs it hands back tell, in the order told.
struct Fixture {
    Fixture()
    {
        session.set_timings(quick_timings());
        DeviceSession *s = &session;
        QObject::connect(s, &DeviceSession::search_held, s, [this](bool held) { note(held ? "search held" : "search free"); });
        QObject::connect(s, &DeviceSession::panel_held, s, [this](bool held) { note(held ? "panel held" : "panel free"); });
        const DeviceListModel *devices = &s->devices();
        QObject::connect(devices, &QAbstractItemModel::dataChanged, s, [this, devices](const QModelIndex &top_left) {
            if (top_left.column() == COLUMN_MODBUS_ID)
                note(QStringLiteral("row %1 at %2").arg(top_left.row()).arg(devices->cell_text(top_left.row(), COLUMN_MODBUS_ID)));
            else if (top_left.column() >= COLUMN_BOOTLOADER && !events.endsWith(QStringLiteral("details in row %1").arg(top_left.row())))
                note(QStringLiteral("details in row %1").arg(top_left.row()));
        });
        QObject::connect(devices, &QAbstractItemModel::rowsAboutToBeRemoved, s, [this](const QModelIndex &, int first) {
            note(QStringLiteral("row %1 leaving").arg(first));
        });
    }
    void note(const QString &event) { events << event; }
    // The endings every operation tells alike; false for the others.
    bool note_failure(const DeviceJob *job, DeviceJob::Outcome outcome, const QString &message)
    {
        if (outcome == DeviceJob::Outcome::NotStarted)
            note("not started: " + QFileInfo(job->command().value(0)).fileName()
                 + (job->start_error().isEmpty() ? " without a reason" : ""));
        else if (outcome == DeviceJob::Outcome::Failed)
            note("failed: " + message);
        else if (outcome == DeviceJob::Outcome::Busy)
            note("busy");
        else
            return false;
        return true;
    }
    DeviceJob *change_address(const DeviceRecord &device, int new_address)
    {
        DeviceJob *job = session.change_address(device, new_address);
        QObject::connect(job, &DeviceJob::result, &session, [this, job, device, new_address](DeviceJob::Outcome outcome, const QString &message) {
            if (outcome == DeviceJob::Outcome::Unchanged)
                note("address unchanged");
            else if (!note_failure(job, outcome, message))
                note(QStringLiteral("address of %1: %2 -> %3")
                         .arg(device.text(&DeviceRecord::serial_dec), device.text(&DeviceRecord::modbus_id))
                         .arg(new_address));
        });
        return job;
    }
    DeviceJob *change_speed(const DeviceRecord &device, const QString &new_speed)
    {
        DeviceJob *job = session.change_speed(device, new_speed);
        QObject::connect(job, &DeviceJob::result, &session, [this, job, device, new_speed](DeviceJob::Outcome outcome, const QString &message) {
            if (outcome == DeviceJob::Outcome::Unchanged)
                note("speed unchanged");
            else if (!note_failure(job, outcome, message))
                note(QStringLiteral("speed of %1: %2 -> %3")
                         .arg(device.text(&DeviceRecord::serial_dec), device.text(&DeviceRecord::baud_rate), new_speed));
        });
        return job;
    }
    DeviceJob *update_firmware(const DeviceRecord &device, const QString &file)
    {
        DeviceJob *job = session.update_firmware(device, file);
        QObject::connect(job, &DeviceJob::progress, &session, [this](int percent) { progress << percent; });
        QObject::connect(job, &DeviceJob::result, &session, [this, job, device](DeviceJob::Outcome outcome, const QString &message) {
            if (!note_failure(job, outcome, message))
                note("firmware updated: " + device.text(&DeviceRecord::serial_dec));
        });
        return job;
    }
    // True once the event has been told, within the time-out.
    bool wait_for(const QString &event, int timeout_ms = 10000)
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!events.contains(event) && !deadline.hasExpired())
            QTest::qWait(10);
        return events.contains(event);
    }
    DeviceJob *scan(const QString &port)
    {
        return session.start_search({port, QStringLiteral("9600"), false, false});
    }
    DeviceListModel &devices() { return editable(session.devices()); }
    LogCapture log;
    // Before the session: it may still tell something while it goes.
    QStringList events;
    QList<int> progress;
    DeviceSession session;
};

QString wait_line(const QString &port, const QString &waiting)
{
    return QStringLiteral("⏳ На порту %1 идёт поиск устройств: %2 начнётся после него").arg(port, waiting);
}

// A flasher that answers a details query after a pause with versions that name the speed and address it was
// asked at: "1.<speed>", "2.<address>", "sig<address>".
void write_answering_flasher(const ToolFolder &folder, int pause_ms)
{
    write_stand_in(QDir(folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())),
                   QStringLiteral("sleep %1\nsay Bootloader version: 1.${4}\nsay Firmware version: 2.${6}\n"
                                  "say Firmware signature (fw-sig): sig${6}")
                       .arg(pause_ms));
}

// The lines of the log that start with the text.
int count_starting(const QStringList &log, const QString &start)
{
    return static_cast<int>(std::count_if(log.cbegin(), log.cend(), [&](const QString &line) { return line.startsWith(start); }));
}

const QString QUERY_LINE = "🔍 Получаем информацию об устройстве ";

const QString RELAY_ROW = "1 RZ-RELAY6 12 1001 /dev/ttyUSB0 9600 1.2.0 2.4.1 rzrelay6";
const QString FRAME = "+" + QString(42, '-') + "+";
} // namespace

class TestDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    void operations_data();
    void operations();
    void scan_lists_its_port_and_asks_for_details();
    void a_search_that_ended_early_takes_no_write_data();
    void a_search_that_ended_early_takes_no_write();
    void scan_log_counts_the_whole_list_data();
    void scan_log_counts_the_whole_list();
    void work_asked_for_during_a_scan_data();
    void work_asked_for_during_a_scan();
    void search_stays_held_when_a_scan_ends_during_an_address_change_data();
    void search_stays_held_when_a_scan_ends_during_an_address_change();
    void a_scan_waits_for_an_operation_on_its_port();
    void download_result_comes_after_the_call_data();
    void download_result_comes_after_the_call();
    void answers_land_in_the_row_of_the_device_asked();
    void a_new_search_calls_off_the_queries_it_replaces();
    void ending_the_work_starts_nothing_that_waited_data();
    void ending_the_work_starts_nothing_that_waited();
    void winding_down_lets_the_write_under_way_finish_data();
    void winding_down_lets_the_write_under_way_finish();
};

void TestDeviceSession::operations_data()
{
    // "address N", "speed N" or "firmware" on the relay, listed with its details in row 0 beside the other two.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QJsonObject>("faults"); // the relay's
    QTest::addColumn<QString>("missing_tool");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("on_bus");
    QTest::addColumn<QStringList>("log"); // lines in this order
    QTest::addColumn<QString>("last_line");

    const QString scanner = tool_file_name(TOOL_SCANNER, get_current_os());
    QTest::newRow("an address change gives the device its new address on the bus and in its row")
        << "address 20" << QJsonObject{} << "" << true
        << QStringList{"search held", "row 0 at 20", "search free", "address of 1001: 12 -> 20"}
        << "1 RZ-RELAY6 20 1001 /dev/ttyUSB0 9600 1.2.0 2.4.1 rzrelay6" << "20 9600 2.4.1"
        << QStringList{" Смена адреса устройства:", "🔄 Выполняем смену адреса устройства:",
                       "✅ Адрес успешно изменен\nСтарый Адрес: 12\nНовый Адрес: 20"}
        << "📋 Интерфейс обновлен: адрес изменен на 20";
    QTest::newRow("a failed address change lets Search go before its failure is told and changes nothing")
        << "address 20" << QJsonObject{{"address", QJsonObject{{"exit_code", 5}, {"stderr", "no answer"}}}} << "" << true
        << QStringList{"search held", "search free", "failed: Ошибка смены адреса (код: 5)"} << RELAY_ROW
        << "12 9600 2.4.1" << QStringList{}
        << "❌ Ошибка смены адреса (код: 5)";
    QTest::newRow("an address change to the device's own address is refused after its banner")
        << "address 12" << QJsonObject{} << "" << false << QStringList{"address unchanged"} << RELAY_ROW
        << "12 9600 2.4.1" << QStringList{" Смена адреса устройства:", "  * Новый адрес: 12"} << FRAME;
    QTest::newRow("an address change whose tool is missing tells which program did not start")
        << "address 20" << QJsonObject{} << scanner << false << QStringList{"not started: " + scanner} << RELAY_ROW
        << "12 9600 2.4.1" << QStringList{"🔄 Выполняем смену адреса устройства:"}
        << "❌ Не удалось запустить процесс смены адреса";
    QTest::newRow("a speed change holds nothing and takes the device out of the list")
        << "speed 19200" << QJsonObject{} << "" << true
        << QStringList{"row 0 leaving", "speed of 1001: 9600 -> 19200"} << "gone" << "12 19200 2.4.1"
        << QStringList{"✅ Скорость успешно изменена\nСтарая скорость: 9600\nНовая скорость: 19200",
                       "🗑️ Удаляем устройство из таблицы после смены скорости:", "   Устройство: RZ-RELAY6",
                       "   Адрес: 12", "   Серийный номер: 1001"}
        << "✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование.";
    QTest::newRow("a failed speed change keeps the device listed")
        << "speed 19200" << QJsonObject{{"speed", QJsonObject{{"exit_code", 6}}}} << "" << true
        << QStringList{"failed: Ошибка изменения скорости (код: 6)"} << RELAY_ROW << "12 9600 2.4.1"
        << QStringList{"❌ Ошибка изменения скорости (код: 6)"} << "❌ Ошибка изменения скорости (код: 6)";
    QTest::newRow("a speed change to the device's own speed is refused after its banner")
        << "speed 9600" << QJsonObject{} << "" << false << QStringList{"speed unchanged"} << RELAY_ROW
        << "12 9600 2.4.1" << QStringList{" Смена скорости устройства:", "  * Новая скорость: 9600"} << FRAME;
    QTest::newRow("a firmware update holds the panel until it is told, then the row shows the new firmware")
        << "firmware" << QJsonObject{} << "" << true
        << QStringList{"search held", "panel held", "firmware updated: 1001", "search free", "panel free", "details in row 0"}
        << "1 RZ-RELAY6 12 1001 /dev/ttyUSB0 9600 1.2.0 2.5.0 rzrelay6" << "12 9600 2.5.0"
        << QStringList{"⚡ Прошиваем с текущими настройками (-J)", "✅ Прошивка успешно завершена!",
                       "🎉 Обновление прошивки полностью завершено!",
                       "🔍 Получаем информацию для устройства 12 на порту /dev/ttyUSB0"}
        << "✅ Устройство 12: Bootloader=1.2.0, Firmware=2.5.0";
    QTest::newRow("a failed firmware update keeps the panel held while its failure is told")
        << "firmware" << QJsonObject{{"flash", QJsonObject{{"after_steps", 2}, {"exit_code", 4}}}} << "" << true
        << QStringList{"search held", "panel held", "failed: Ошибка прошивки (код: 4)", "search free", "panel free"}
        << RELAY_ROW << "12 9600 2.4.1" << QStringList{}
        << "❌ Ошибка прошивки (код: 4)";
}

void TestDeviceSession::operations()
{
    QFETCH(QString, operation);
    QFETCH(QJsonObject, faults);
    QFETCH(QString, missing_tool);
    QFETCH(bool, started);
    QFETCH(QStringList, events);
    QFETCH(QString, row);
    QFETCH(QString, on_bus);
    QFETCH(QStringList, log);
    QFETCH(QString, last_line);
    ToolFolder folder;
    folder.install_simulator(bus({{1001, faults}}));
    if (!missing_tool.isEmpty())
        QFile::remove(QDir(folder.tools()).filePath(missing_tool));
    const QString firmware = write_firmware(folder, "rzrelay6_2.5.0.wbfw");
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.add_device(relay_with_details());
    session.add_device(listed(1002));
    session.add_device(listed(2001));

    const DeviceRecord relay = *session.devices().device_at(0);
    const QStringList words = operation.split(' ');
    if (words[0] == "address")
        fixture.change_address(relay, words[1].toInt());
    else if (words[0] == "speed")
        fixture.change_speed(relay, words[1]);
    else
        fixture.update_firmware(relay, firmware);
    // The holds begin with the start, before any result.
    QCOMPARE(session.is_search_held(), started && words[0] != "speed");
    QCOMPARE(session.active_operation().has_value(), started);

    QTRY_VERIFY_WITH_TIMEOUT(fixture.events.size() >= events.size(), 10000);
    QCOMPARE_TEXT(fixture.events, events);
    QVERIFY(!session.is_search_held());
    QVERIFY(!session.active_operation());
    QVERIFY(!session.is_operation_running());
    QCOMPARE_TEXT(row_text(session.devices(), PORT_A, 1001), row);
    QCOMPARE(bus_text(folder, 1001), on_bus);
    // The neighbours keep their rows.
    QCOMPARE_TEXT(row_text(session.devices(), PORT_A, 1002), QString("1 RZ-INPUT8 13 1002 /dev/ttyUSB0 9600 N/A N/A N/A"));
    QCOMPARE_TEXT(missing_in_order(fixture.log.lines, log), QString());
    QCOMPARE_TEXT(fixture.log.lines.last(), last_line);
    if (words[0] == "firmware" && faults.isEmpty())
        QCOMPARE(fixture.progress.last(), 100);
}

// The scan replaces its port's rows as its output arrives, keeps the other port's, and once it has ended asks
// each of its port's devices for its details.
void TestDeviceSession::scan_lists_its_port_and_asks_for_details()
{
    ToolFolder folder;
    folder.install_simulator(bus());
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.set_timings(quick_timings(20ms));
    session.add_device(listed(2001));
    DeviceRecord stale = listed(1001);
    stale.modbus_id = QStringLiteral("99");
    session.add_device(stale);
    QSignalSpy scanning(&session, &DeviceSession::scanning_changed);

    QVERIFY(fixture.scan(PORT_A));
    QVERIFY(session.is_scanning());
    QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanning(), 5000);
    QCOMPARE(scanning.count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.events.size() >= 3, 5000);
    // The stale row goes with the scan's first output.
    QCOMPARE_TEXT(fixture.events, (QStringList{"row 1 leaving", "details in row 1", "details in row 2"}));
    QCOMPARE_TEXT(session.devices().row_cells(0).join(' '), QString("1 RZ-TEMP4 3 2001 /dev/ttyUSB1 9600 N/A N/A N/A"));
    QCOMPARE_TEXT(session.devices().row_cells(1).join(' '), RELAY_ROW);
    QCOMPARE_TEXT(session.devices().row_cells(2).join(' '),
                  QString("2 RZ-INPUT8 13 1002 /dev/ttyUSB0 9600 1.1.0 1.5.0 rzinput8"));
    QCOMPARE(session.devices().rowCount(), 3);
    // The two queries take turns on the port, each after the scanner's end.
    QCOMPARE_TEXT(missing_in_order(fixture.log.lines,
                                   {"Процесс сканирования завершен с кодом: 0",
                                    "🔍 Получаем информацию для устройства 12 на порту /dev/ttyUSB0",
                                    "✅ Устройство 12: Bootloader=1.2.0, Firmware=2.4.1"}),
                  QString());
    QCOMPARE_TEXT(missing_in_order(fixture.log.lines,
                                   {"Процесс сканирования завершен с кодом: 0",
                                    "🔍 Получаем информацию для устройства 13 на порту /dev/ttyUSB0",
                                    "✅ Устройство 13: Bootloader=1.1.0, Firmware=1.5.0"}),
                  QString());
    QVERIFY(!fixture.log.contains("🔍 Получаем информацию для устройства 3 на порту /dev/ttyUSB1"));
}

void TestDeviceSession::a_search_that_ended_early_takes_no_write_data()
{
    // The input module's fault when the scan reaches it (it is listed after the relay); why the line is
    // incomplete, or nothing when the search saw it whole.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<QString>("why");
    QTest::newRow("the scanner crashes") << QJsonObject{{"crash", "abort"}} << false << "сканер завершился аварийно";
    QTest::newRow("the scanner ends with 1") << QJsonObject{{"exit_code", 1}} << false << "сканер завершился с кодом 1";
    QTest::newRow("the search is stopped") << QJsonObject{{"delay_ms", 3000}} << true << "поиск остановлен";
    QTest::newRow("a whole search") << QJsonObject{} << false << "";
}

void TestDeviceSession::a_search_that_ended_early_takes_no_write()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, stopped);
    QFETCH(QString, why);
    ToolFolder folder;
    folder.install_simulator(bus({{1002, QJsonObject{{"scan", fault}}}}));
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.set_timings(quick_timings(20ms));
    session.set_details_after_scan(false);
    DeviceJob *search = fixture.scan(PORT_A);
    QSignalSpy ended(search, &DeviceJob::result);
    if (stopped) {
        QTRY_COMPARE_WITH_TIMEOUT(session.devices().rowCount(), 1, 5000);
        session.stop_search();
    }
    QVERIFY(ended.wait(10000));
    QCOMPARE(session.incomplete_search(PORT_A, "9600").value_or(QString()), why);
    QVERIFY(!session.incomplete_search(PORT_A, "19200"));
    // The relay it listed, with a file of its own, is not the cabinet run's to flash.
    FirmwareChoice relay_file;
    relay_file.file = QStringLiteral("rzrelay6_2.5.0.wbfw");
    fixture.devices().update_device_info(0, DeviceInfo{"1.2.0", "2.4.1", "rzrelay6"});
    const QList<FirmwarePlanRow> plan = session.firmware_plan({{"rzrelay6", relay_file}});
    QCOMPARE(plan.value(0).unavailable_code, why.isEmpty() ? QString() : QString("search_incomplete"));
    // A new whole search of the line makes it writable again.
    if (!why.isEmpty()) {
        folder.install_simulator(bus());
        DeviceJob *again = fixture.scan(PORT_A);
        QSignalSpy whole(again, &DeviceJob::result);
        QVERIFY(whole.wait(10000));
        QVERIFY(!session.incomplete_search(PORT_A, "9600"));
    }
}

void TestDeviceSession::scan_log_counts_the_whole_list_data()
{
    QTest::addColumn<QString>("listed_port"); // a device listed before the scan; empty: none
    QTest::addColumn<QString>("scanned_port");
    QTest::addColumn<QStringList>("lines"); // after the scanner's end, in this order
    QTest::newRow("a scan alone in the list counts what it found and queries it")
        << "" << PORT_A
        << QStringList{"✅ Найдено устройств: 2", "🔍 Запускаем получение дополнительной информации для 2 устройств..."};
    // The count is the whole list's, other ports' rows included; only the scanned port's devices are queried.
    QTest::newRow("a scan beside another port's row counts that row too")
        << PORT_B << PORT_A
        << QStringList{"✅ Найдено устройств: 3", "🔍 Запускаем получение дополнительной информации для 3 устройств..."};
    QTest::newRow("a scan that found nothing beside another port's rows counts those")
        << PORT_A << "/dev/ttyUSB2"
        << QStringList{"✅ Найдено устройств: 1", "🔍 Запускаем получение дополнительной информации для 1 устройств..."};
}

void TestDeviceSession::scan_log_counts_the_whole_list()
{
    QFETCH(QString, listed_port);
    QFETCH(QString, scanned_port);
    QFETCH(QStringList, lines);
    ToolFolder folder;
    folder.install_simulator(bus());
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.set_timings(quick_timings(20ms));
    if (!listed_port.isEmpty())
        session.add_device(listed(listed_port == PORT_A ? 1001 : 2001));
    QVERIFY(fixture.scan(scanned_port));
    QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanning(), 5000);
    // Past the refresh delay: its line, if any, has come.
    QTest::qWait(200);
    QStringList told;
    for (const QString &line : fixture.log.lines.mid(fixture.log.lines.indexOf("Процесс сканирования завершен с кодом: 0"))) {
        if (line.startsWith("✅ Найдено") || line.startsWith("❌ Устройства") || line.startsWith("🔍 Запускаем"))
            told << line;
    }
    QCOMPARE_TEXT(told, lines);
}

void TestDeviceSession::work_asked_for_during_a_scan_data()
{
    // The scan of port A lists the relay, then pauses before the input module.
    QTest::addColumn<QString>("work"); // "details", "address" or "firmware"
    QTest::addColumn<int>("serial");
    QTest::addColumn<QString>("waiting"); // what the wait line names; empty when it does not wait
    QTest::addColumn<QString>("done"); // the event that ends it
    QTest::newRow("a details query on the scanned port waits for the scan")
        << "details" << 1001 << "получение информации об устройстве" << "details in row 1";
    QTest::newRow("a details query on another port does not wait") << "details" << 2001 << "" << "details in row 0";
    QTest::newRow("an address change on the scanned port waits for the scan")
        << "address" << 1001 << "смена адреса" << "address of 1001: 12 -> 20";
    QTest::newRow("an address change on another port does not wait")
        << "address" << 2001 << "" << "address of 2001: 3 -> 20";
    QTest::newRow("a firmware update on the scanned port waits for the scan")
        << "firmware" << 1001 << "обновление прошивки" << "firmware updated: 1001";
    QTest::newRow("a firmware update on another port does not wait") << "firmware" << 2001 << "" << "firmware updated: 2001";
}

void TestDeviceSession::work_asked_for_during_a_scan()
{
    QFETCH(QString, work);
    QFETCH(int, serial);
    QFETCH(QString, waiting);
    QFETCH(QString, done);
    ToolFolder folder;
    // The other port's work must end while this scan still runs: Wine starts each tool slowly.
#ifdef Q_OS_WIN
    const int scan_pause_ms = 8000;
#else
    const int scan_pause_ms = 3000;
#endif
    folder.install_simulator(bus({{1002, {{"scan", QJsonObject{{"delay_ms", scan_pause_ms}}}}}}));
    const QString firmware = write_firmware(folder, serial == 1001 ? "rzrelay6_2.5.0.wbfw" : "rztemp4_3.2.0.wbfw");
    Fixture fixture;
    DeviceSession &session = fixture.session;
    DeviceListModel &devices = fixture.devices();
    devices.add_device(listed(2001));
    QVERIFY(fixture.scan(PORT_A));
    QTRY_COMPARE_WITH_TIMEOUT(row_text(devices, PORT_A, 1001), QString("1 RZ-RELAY6 12 1001 /dev/ttyUSB0 9600 N/A N/A N/A"), 5000);
    QVERIFY(session.is_scanner_running());

    const DeviceRecord device = *devices.device_at(row_of_serial(devices, listed(serial).text(&DeviceRecord::port),
                                                                 QString::number(serial)));
    const QString old_firmware = bus_text(folder, serial);
    if (work == "details")
        session.query_details(device.text(&DeviceRecord::port));
    else if (work == "address")
        fixture.change_address(device, 20);
    else
        fixture.update_firmware(device, firmware);

    if (waiting.isEmpty()) {
        QVERIFY(fixture.wait_for(done, 20000));
        // Done while the other port's scan still runs.
        QVERIFY(session.is_scanner_running());
        QVERIFY(session.is_scanning());
        for (const QString &line : fixture.log.lines)
            QVERIFY2(!line.startsWith("⏳"), qPrintable(line));
        session.stop_search();
        QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanner_running(), 5000);
    } else {
        const QString line = wait_line(PORT_A, waiting);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.log.contains(line), 3000);
        QCOMPARE(fixture.log.lines.count(line), 1);
        if (work != "details") {
            // Waiting, it counts as running: the guard refuses another operation, and nothing runs yet.
            QCOMPARE_TEXT(session.active_operation().value_or(QString()), waiting);
            QVERIFY(!session.is_operation_running());
            fixture.change_speed(listed(2001), "19200");
            QVERIFY(fixture.wait_for("busy"));
            QVERIFY(fixture.log.contains("⚠️ Предыдущая операция еще выполняется"));
        }
        QTest::qWait(200);
        QVERIFY(!fixture.events.contains(done));
        QCOMPARE(bus_text(folder, serial), old_firmware);
        QVERIFY(session.is_scanner_running());
        QVERIFY(fixture.wait_for(done, 20000));
        const qsizetype scan_end = fixture.log.lines.indexOf("Процесс сканирования завершен с кодом: 0");
        QVERIFY(scan_end > fixture.log.lines.indexOf(line));
        // Its tool ran only after the scanner had ended.
        const QString tool_line = work == "details" ? "🔍 Получаем информацию об устройстве 12..."
            : work == "address"                     ? "Смена адреса: Device 1001 found at address 12"
                                                    : "🔍 Проверяем поддержку -J: ";
        qsizetype tool_started = 0;
        while (tool_started < fixture.log.lines.size() && !fixture.log.lines[tool_started].startsWith(tool_line))
            ++tool_started;
        QVERIFY2(tool_started > scan_end && tool_started < fixture.log.lines.size(),
                 qPrintable(fixture.log.lines.join('\n')));
        QCOMPARE(devices.rowCount(), 3);
    }
    if (work == "address")
        QCOMPARE(folder.bus_device(serial).value("modbus_id").toInt(), 20);
    if (work == "firmware")
        QVERIFY(folder.bus_device(serial).value("firmware_file").toString().endsWith(QFileInfo(firmware).fileName()));
    if (work == "details")
        QVERIFY(!devices.row_cells(row_of_serial(devices, device.text(&DeviceRecord::port), QString::number(serial)))
                     .contains("N/A"));
}

void TestDeviceSession::search_stays_held_when_a_scan_ends_during_an_address_change_data()
{
    QTest::addColumn<int>("serial");
    QTest::newRow("the change runs on another port beside the scan") << 2001;
    QTest::newRow("the change waits for the scan on its port and runs after it") << 1001;
}

void TestDeviceSession::search_stays_held_when_a_scan_ends_during_an_address_change()
{
    QFETCH(int, serial);
    ToolFolder folder;
    const QJsonObject slow_change{{"address", QJsonObject{{"delay_ms", 1500}}}};
    // The scan pauses a little before its second device, the address changes take long.
    folder.install_simulator(bus({{1001, slow_change}, {2001, slow_change}, {1002, {{"scan", QJsonObject{{"delay_ms", 300}}}}}}));
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.add_device(listed(2001));
    QSignalSpy held(&session, &DeviceSession::search_held);

    QVERIFY(fixture.scan(PORT_A));
    QSignalSpy changed(fixture.change_address(listed(serial), 20), &DeviceJob::result);
    QCOMPARE(held.count(), 1);
    QVERIFY(held.at(0).at(0).toBool());
    QVERIFY(session.is_search_held());

    QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanning(), 5000);
    QVERIFY(changed.isEmpty());
    QVERIFY(session.is_search_held());
    QCOMPARE(held.count(), 1);

    QVERIFY(changed.wait(10000));
    QCOMPARE(held.count(), 2);
    QVERIFY(!held.at(1).at(0).toBool());
    QVERIFY(!session.is_search_held());
    QCOMPARE(folder.bus_device(serial).value("modbus_id").toInt(), 20);
    QCOMPARE(session.devices().cell_text(row_of_serial(session.devices(), listed(serial).text(&DeviceRecord::port),
                                                       QString::number(serial)),
                                         COLUMN_MODBUS_ID),
             QString("20"));
}

// A scan asked for while an operation talks on its port starts once the operation has ended, and lists the
// device as the operation left it.
void TestDeviceSession::a_scan_waits_for_an_operation_on_its_port()
{
    ToolFolder folder;
    folder.install_simulator(bus({{1001, {{"address", QJsonObject{{"delay_ms", 600}}}}}}));
    Fixture fixture;
    DeviceSession &session = fixture.session;
    session.add_device(listed(1001));
    fixture.change_address(listed(1001), 20);
    QTRY_VERIFY_WITH_TIMEOUT(session.is_operation_running(), 3000);

    QVERIFY(fixture.scan(PORT_A));
    let_jobs_begin();
    QCOMPARE_TEXT(fixture.log.lines.last(),
                  QString("⏳ На порту /dev/ttyUSB0 идёт операция с устройством: поиск устройств начнётся после него"));
    QVERIFY(session.is_scanning());
    QVERIFY(!session.is_scanner_running());
    QVERIFY(fixture.wait_for("address of 1001: 12 -> 20"));
    QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanning(), 5000);
    QCOMPARE_TEXT(session.devices().row_cells(0).join(' '), QString("1 RZ-RELAY6 20 1001 /dev/ttyUSB0 9600 N/A N/A N/A"));
    QCOMPARE_TEXT(session.devices().row_cells(1).join(' '), QString("2 RZ-INPUT8 13 1002 /dev/ttyUSB0 9600 N/A N/A N/A"));
    QCOMPARE(session.devices().rowCount(), 2);
}

void TestDeviceSession::download_result_comes_after_the_call_data()
{
    QTest::addColumn<QString>("signature");
    QTest::newRow("a signature the device did not tell") << "N/A";
    QTest::newRow("an empty signature") << "";
    QTest::newRow("a signature that would leave the folder") << "..";
    QTest::newRow("a signature with a path in it") << "fw/rzrelay6";
}

// Whoever asks for a download connects to its end after the call; an end known at once still comes later.
void TestDeviceSession::download_result_comes_after_the_call()
{
    QFETCH(QString, signature);
    QTemporaryDir downloads;
    Fixture fixture;
    DeviceSession &session = fixture.session;
    // Nothing listens here: a request reaching the server would fail differently.
    session.set_firmware_server("http://127.0.0.1:9");
    QSignalSpy ended(session.download_firmware(signature, downloads.path()), &DeviceJob::result);
    QVERIFY(ended.isEmpty());
    QVERIFY(ended.wait(3000));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).value<DeviceJob::Outcome>(), DeviceJob::Outcome::Failed);
    QCOMPARE_TEXT(ended.at(0).at(1).toString(), QString("Сигнатура прошивки не доступна"));
    QVERIFY(QDir(downloads.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

// Two devices without a serial number, of one model at one address, found at two speeds (what a search over
// every speed finds on a bus of factory-fresh devices): each answer lands in its own device's row, also once
// a row above them has gone.
void TestDeviceSession::answers_land_in_the_row_of_the_device_asked()
{
    ToolFolder folder;
    write_answering_flasher(folder, 0);
    Fixture fixture;
    DeviceSession &session = fixture.session;
    const auto fresh = [](const QString &speed) {
        return test_device({{&DeviceRecord::model, "RZ-INPUT8"}, {&DeviceRecord::modbus_id, "5"},
                            {&DeviceRecord::serial_dec, std::nullopt}, {&DeviceRecord::serial_hex, std::nullopt},
                            {&DeviceRecord::baud_rate, speed}});
    };
    session.add_device(listed(1001));
    session.add_device(fresh("9600"));
    session.add_device(fresh("19200"));
    session.query_details(PORT_A);
    // The row above goes before any query has run: both fresh devices move up one row.
    editable(session.devices()).remove_device(listed(1001));
    QTRY_COMPARE_WITH_TIMEOUT(count_starting(fixture.log.lines, "✅ Устройство 5: "), 2, 5000);
    QCOMPARE_TEXT(session.devices().row_cells(0).join(' '), QString("1 RZ-INPUT8 5  /dev/ttyUSB0 9600 1.9600 2.5 sig5"));
    QCOMPARE_TEXT(session.devices().row_cells(1).join(' '), QString("1 RZ-INPUT8 5  /dev/ttyUSB0 19200 1.19200 2.5 sig5"));
}

// The queries of a port still waiting when a new search of that port begins are for rows the search
// replaces: they are called off, and the search waits only for the query already talking on the line.
void TestDeviceSession::a_new_search_calls_off_the_queries_it_replaces()
{
    ToolFolder folder;
    folder.install_simulator(bus());
    write_answering_flasher(folder, 400);
    Fixture fixture;
    DeviceSession &session = fixture.session;
    for (const QString address : {"21", "22", "23", "24"})
        session.add_device(test_device({{&DeviceRecord::modbus_id, address}, {&DeviceRecord::serial_dec, "90" + address}}));
    session.query_details(PORT_A);
    QTRY_VERIFY_WITH_TIMEOUT(fixture.log.contains(QUERY_LINE + "21..."), 3000);
    // Past the spacing: the other three wait for the port.
    QTest::qWait(150);
    fixture.scan(PORT_A);
    QTRY_VERIFY_WITH_TIMEOUT(!session.is_scanning(), 5000);
    const qsizetype scan = fixture.log.lines.indexOf("🔍 Сканирование сети...");
    QVERIFY(scan >= 0);
    QCOMPARE(count_starting(fixture.log.lines.mid(0, scan), QUERY_LINE), 1);
    QCOMPARE(count_starting(fixture.log.lines, QUERY_LINE), 1);
}

void TestDeviceSession::ending_the_work_starts_nothing_that_waited_data()
{
    QTest::addColumn<QString>("waiting"); // what waits for the port when the work ends
    QTest::newRow("details queries behind a query") << "queries";
    QTest::newRow("a search over every speed behind a speed change") << "search";
}

// Closing ends the work: killing one job lets go of its port, and nothing that waited for it may start.
void TestDeviceSession::ending_the_work_starts_nothing_that_waited()
{
    QFETCH(QString, waiting);
    ToolFolder folder;
    folder.install_simulator(bus({{1001, {{"speed", QJsonObject{{"delay_ms", 2000}}}}}}));
    write_answering_flasher(folder, 400);
    Fixture fixture;
    DeviceSession &session = fixture.session;
    if (waiting == "queries") {
        for (const QString address : {"21", "22", "23", "24", "25"})
            session.add_device(test_device({{&DeviceRecord::modbus_id, address}, {&DeviceRecord::serial_dec, "90" + address}}));
        session.query_details(PORT_A);
        QTRY_VERIFY_WITH_TIMEOUT(fixture.log.contains(QUERY_LINE + "21..."), 3000);
        QTest::qWait(150);
    } else {
        fixture.change_speed(listed(1001), "19200");
        QTRY_VERIFY_WITH_TIMEOUT(session.is_operation_running(), 3000);
        session.start_search({PORT_A, QStringLiteral("9600"), false, false, true});
        QTest::qWait(50);
    }
    session.shut_down();
    QTest::qWait(700);
    QCOMPARE(count_starting(fixture.log.lines, QUERY_LINE), waiting == "queries" ? 1 : 0);
    QVERIFY(!fixture.log.contains("🔍 Сканирование сети..."));
    QVERIFY(!session.is_operation_running());
}

void TestDeviceSession::winding_down_lets_the_write_under_way_finish_data()
{
    QTest::addColumn<QString>("work"); // what runs when the program is asked to end
    // The relay and the input module on the bus afterwards ("address speed firmware"), and a line of the log.
    QTest::addColumn<QString>("relay_after");
    QTest::addColumn<QString>("input_after");
    QTest::addColumn<QString>("logged");
    QTest::newRow("nothing") << "none" << "12 9600 2.4.1" << "13 9600 1.5.0" << "";
    QTest::newRow("a firmware update finishes") << "flash" << "12 9600 2.5.0" << "13 9600 1.5.0" << "";
    QTest::newRow("a line's addresses stop after the device under way")
        << "plan" << "30 9600 2.4.1" << "13 9600 1.5.0" << "🛑 Назначение адресов будет остановлено после текущего устройства";
    QTest::newRow("an address change still waiting behind a scan never starts")
        << "waiting" << "12 9600 2.4.1" << "13 9600 1.5.0" << "🛑 Операция не начата: программа завершается: смена адреса";
}

// The program asked to end by a signal: reading ends at once, what writes to a device is let finish.
void TestDeviceSession::winding_down_lets_the_write_under_way_finish()
{
    QFETCH(QString, work);
    QFETCH(QString, relay_after);
    QFETCH(QString, input_after);
    QFETCH(QString, logged);
    ToolFolder folder;
    folder.install_simulator(bus({{1001, {{"address", QJsonObject{{"delay_ms", 600}}}}}},
                                 {{"scan_pause_ms", 300}, {"flash_duration_ms", 800}, {"flash_steps", 8}}));
    Fixture fixture;
    DeviceSession &session = fixture.session;
    if (work == "flash") {
        fixture.update_firmware(relay_with_details(), write_firmware(folder, "rzrelay6_2.5.0.wbfw"));
        QTRY_VERIFY_WITH_TIMEOUT(!fixture.progress.isEmpty(), 5000);
    } else if (work == "plan") {
        session.assign_addresses({{listed(1001), 30}, {listed(1002), 31}});
        QTRY_VERIFY_WITH_TIMEOUT(session.is_operation_running(), 5000);
    } else if (work == "waiting") {
        fixture.scan(PORT_A);
        QTRY_VERIFY_WITH_TIMEOUT(session.is_scanner_running(), 5000);
        fixture.change_address(listed(1001), 30);
    }
    QSignalSpy wound_down(&session, &DeviceSession::wound_down);
    session.wind_down();
    QCOMPARE(wound_down.count(), 0);
    QVERIFY(wound_down.wait(10000));
    QVERIFY(!session.is_operation_running());
    QVERIFY(!session.is_scanner_running());
    QCOMPARE(bus_text(folder, 1001), relay_after);
    QCOMPARE(bus_text(folder, 1002), input_after);
    if (!logged.isEmpty())
        QCOMPARE(count_starting(fixture.log.lines, logged), 1);
    QVERIFY(!fixture.events.join('\n').contains("address of"));
    QTest::qWait(100);
    QCOMPARE(wound_down.count(), 1);
}

QTEST_GUILESS_MAIN(TestDeviceSession)
#include "tst_device_session.moc"
