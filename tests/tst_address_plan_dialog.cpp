/*
 * Drives the address plan dialog through its own buttons and spin boxes, against a bus described
 * in JSON, and checks where each address ends up. A typical test installs the bus, fills the panel
 * with matching rows, opens the plan, applies it and waits for the closing message box. It then
 * compares the bus, the panel's table, the plan's status column and the log. Rows and bus are set
 * up separately, so they must be given the same serial numbers and addresses. Tests that step in
 * during a run hook the running job, which can be found only after the apply button is pressed.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/jobs/address_plan_job.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"
#include "ui/dialogs/address_plan_dialog.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

namespace {
// BUS spells the same name out inside its raw string, so the two have to be changed together. Rows
// take this port by default, and address_of looks them up by it.
const QString PORT = "/dev/ttyUSB0";

// Five factory-fresh devices of one model, all at address 1 on one port and speed.
const QByteArray BUS = R"({
  "ports": [{"name": "/dev/ttyUSB0", "devices": [
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 5001, "baud_rate": 9600},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 5002, "baud_rate": 9600},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 5003, "baud_rate": 9600},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 5004, "baud_rate": 9600},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 5005, "baud_rate": 9600}
  ]}]
})";
// In the order of the devices in BUS. Line takes its rows from the front of this list and
// bus_addresses reports in the same order, so position i means the same device in the rows, the
// plan and the expected lists.
const QList<qint64> SERIALS{5001, 5002, 5003, 5004, 5005};

// The bus with these faults given to the devices with these serial numbers, and the devices at these
// addresses (all at 1 when none are given).
QByteArray bus_json(const QList<qint64> &faulty = {}, const QByteArray &faults = {}, const QList<int> &addresses = {})
{
    // Qt's JSON objects and arrays are values, so what is taken out here is a copy. Each level is
    // changed on its own and then put back into the one above it: device, port, bus.
    QJsonObject bus = QJsonDocument::fromJson(BUS).object();
    QJsonObject port = bus["ports"].toArray()[0].toObject();
    QJsonArray devices = port["devices"].toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QJsonObject device = devices[i].toObject();
        // Faults go by serial number, since the address cannot tell apart devices that share it.
        if (faulty.contains(device["serial"].toInteger()))
            device["faults"] = QJsonDocument::fromJson(faults).object();
        // Addresses go by position, and a short list leaves the rest as they are: {1, 2} puts 5001
        // at 1 and 5002 at 2, while 5003 to 5005 stay at 1.
        if (i < addresses.size())
            device["modbus_id"] = addresses[i];
        devices[i] = device;
    }
    port["devices"] = devices;
    bus["ports"] = QJsonArray{port};
    return QJsonDocument(bus).toJson();
}

// Holds each address change open for 300 ms, so that a test can act while one is under way.
const QByteArray SLOW = R"({"address": {"delay_ms": 300}})";
// The exit code comes back in the expected texts as "(код: 5)", so changing it here changes them
// too.
const QByteArray FAILING = R"({"address": {"exit_code": 5, "stderr": "no answer"}})";

// With serial_hex unset, an empty serial leaves the record without any serial number. That is how
// the tests make a row the plan has to leave alone.
DeviceRecord line_device(const QString &serial, const QString &address = "1", const QString &port = PORT,
                         const QString &speed = "9600")
{
    return test_device({{&DeviceRecord::model, "RZ-RELAY6"},
                        {&DeviceRecord::modbus_id, address},
                        {&DeviceRecord::serial_dec, serial},
                        {&DeviceRecord::serial_hex, std::nullopt},
                        {&DeviceRecord::port, port},
                        {&DeviceRecord::baud_rate, speed}});
}

// Column positions in table_plan, counted from 0. They are used as plain indexes, so the order has
// to follow the dialog's own.
enum PlanColumn { PLAN_MODEL, PLAN_SERIAL, PLAN_CURRENT, PLAN_NEW, PLAN_STATUS };

// The plan dialog as the user sees it.
struct Plan {
    // Becomes null when the dialog is deleted, which is how tests see that closing it destroyed
    // it. The helpers below need a living dialog.
    QPointer<AddressPlanDialog> dialog;

    QTableWidget *table() const { return child<QTableWidget>(dialog, "table_plan"); }
    // Null if the cell holds no spin box. Callers use the result at once, so a valid row is a
    // precondition.
    QSpinBox *target(int row) const { return qobject_cast<QSpinBox *>(table()->cellWidget(row, PLAN_NEW)); }
    QString cell(int row, int column) const { return table()->item(row, column)->text(); }
    QString status(int row) const { return cell(row, PLAN_STATUS); }
    // Gives one text per row, so comparing it with a list of five also checks that there are five
    // rows.
    QStringList statuses() const
    {
        QStringList texts;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            texts << status(row);
        return texts;
    }
    QPushButton *button(const char *name) const { return child<QPushButton>(dialog, name); }
    // Only presses the dialog's own fill button: the numbering is the dialog's work and is part of
    // what is tested. Nothing reaches the bus until btn_apply is clicked.
    void fill_from(int start) const
    {
        child<QSpinBox>(dialog, "spin_start_address")->setValue(start);
        button("btn_fill_in_order")->click();
    }
};

// Opens the plan for the selected device's line.
Plan open_plan(GroupFoundDevices &panel)
{
    // The click runs its handler before it returns, so the dialog is expected to exist on the next
    // line. A row must be selected first, because a disabled button ignores click().
    child<QPushButton>(&panel, "btn_assign_addresses")->click();
    // The search goes through the panel's children, so the dialog has to be parented somewhere
    // below the panel.
    Plan plan{panel.findChild<AddressPlanDialog *>()};
    // Aborts the whole program, because QVERIFY cannot be used in a function that returns a value
    // and the callers go on to use the dialog unchecked.
    if (!plan.dialog)
        qFatal("no address plan dialog");
    return plan;
}

// Runs `act` as soon as the plan's change of step `index` is under way.
void when_step_starts(GroupFoundDevices &panel, int index, std::function<void()> act)
{
    // The job is looked up below the session, so this has to be called after btn_apply is clicked.
    // It also has to come before step `index` starts, as a signal already sent is not repeated.
    // Steps count from 0: index 1 is the second device.
    auto *job = panel.session().findChild<AddressPlanJob *>();
    if (!job)
        qFatal("no running address plan");
    QObject::connect(job, &AddressPlanJob::step_started, job, [index, act](int started) {
        if (started == index)
            QTimer::singleShot(0, act);
    });
}

// The first devices of the bus in the table, at these addresses (1 when not given), the first selected.
struct Line : PanelFixture {
    explicit Line(int devices = 5, const QList<int> &addresses = {})
    {
        // value(i, 1) falls back to 1 past the end of the list, as bus_json does. SERIALS is
        // indexed directly, so `devices` must not exceed 5.
        for (int i = 0; i < devices; ++i)
            add(line_device(QString::number(SERIALS[i]), QString::number(addresses.value(i, 1))));
        // The selection enables the assign button and picks the line that the plan covers.
        table()->selectRow(0);
    }
    // Reads the panel's table, not the plan's: a change has to show up in both.
    QString address_of(qint64 serial) const { return cell(row_of(PORT, QString::number(serial)), COLUMN_MODBUS_ID); }
};

QStringList bus_addresses(const ToolFolder &folder)
{
    QStringList addresses;
    // toInt gives 0 for a missing value, so a device without an address shows as "0" and the list
    // keeps its length and order.
    for (qint64 serial : SERIALS)
        addresses << QString::number(folder.bus_device(serial).value("modbus_id").toInt());
    return addresses;
}
} // namespace

// Qt Test runs a slot once for each row made by the slot of the same name ending in _data. The
// fixtures are locals of the test, so a row starts with a new bus, panel and dialog.
class TestAddressPlanDialog : public QObject
{
    Q_OBJECT

private slots:
    void button_follows_the_selection();
    void lists_the_selected_line_in_table_order();
    void plan_applied_gives_every_device_its_address();
    void conflicting_plan_cannot_be_applied_data();
    void conflicting_plan_cannot_be_applied();
    void swapped_addresses_ask_nothing();
    void first_failure_stops_the_plan();
    void stopping_lets_the_change_under_way_finish_data();
    void stopping_lets_the_change_under_way_finish();
    void device_without_serial_number_is_left_out();
    void other_operations_are_refused_while_it_runs();
    void closing_the_window_asks_during_a_run_data();
    void closing_the_window_asks_during_a_run();
};

void TestAddressPlanDialog::button_follows_the_selection()
{
    // The bare fixture, not Line, because Line selects a row by itself and the state with a row
    // but no selection would be missed.
    PanelFixture p;
    QPushButton *button = child<QPushButton>(&p.panel, "btn_assign_addresses");
    QCOMPARE(button->text(), QString("Назначить адреса..."));
    QVERIFY(!button->isEnabled());
    p.add(line_device("5001"));
    QVERIFY(!button->isEnabled());
    p.table()->selectRow(0);
    QVERIFY(button->isEnabled());
    // A new search takes the port's rows away, the selected one with them.
    p.devices().remove_devices_by_port(PORT);
    QVERIFY(!button->isEnabled());
}

void TestAddressPlanDialog::lists_the_selected_line_in_table_order()
{
    // The plan takes the rows that share both port and speed with the selected one. Here 7100
    // drops out for its port and 7200 for its speed. What stays is 7003, 7001 and the serial-less
    // device, in table order: not sorted by serial number or address, and not starting from the
    // selected 7001.
    PanelFixture p;
    p.add(line_device("7003", "3"));
    p.add(line_device("7100", "4", "/dev/ttyUSB1"));
    p.add(line_device("7001", "9"));
    p.add(line_device("7200", "5", PORT, "19200"));
    p.add(line_device("", "6"));
    p.table()->selectRow(2);
    const Plan plan = open_plan(p.panel);
    QCOMPARE(plan.dialog->windowTitle(), QString("Назначение адресов"));
    QVERIFY(plan.dialog->isVisible());
    QCOMPARE(plan.dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(plan.table()->model()->rowCount(), 3);
    QCOMPARE((QStringList{plan.cell(0, PLAN_SERIAL), plan.cell(1, PLAN_SERIAL), plan.cell(2, PLAN_SERIAL)}),
             (QStringList{"7003", "7001", ""}));
    QCOMPARE(plan.cell(1, PLAN_MODEL), QString("RZ-RELAY6"));
    QCOMPARE(plan.cell(1, PLAN_CURRENT), QString("9"));
    // The new addresses start out equal to the current ones, which is why there is nothing to
    // apply yet. The limits are Modbus's range for single devices, 1 to 247.
    QCOMPARE(plan.target(0)->value(), 3);
    QCOMPARE(plan.target(1)->value(), 9);
    QCOMPARE(plan.target(0)->minimum(), 1);
    QCOMPARE(plan.target(0)->maximum(), 247);
    // The serial-less device cannot be reached: shown, disabled, with the reason.
    QVERIFY(!plan.target(2)->isEnabled());
    QVERIFY(!(plan.table()->item(2, PLAN_MODEL)->flags() & Qt::ItemIsEnabled));
    QCOMPARE(plan.status(2), QString("нет серийного номера"));
    // Nothing to change yet.
    QVERIFY(!plan.button("btn_apply")->isEnabled());
    QCOMPARE(child<QLabel>(plan.dialog, "lbl_plan_problems")->text(),
             QString("Новые адреса совпадают с текущими: менять нечего."));
    plan.button("btn_close")->click();
    // The dialog need not be gone when click() returns, so the event loop gets up to two seconds
    // to delete it.
    QTRY_VERIFY_WITH_TIMEOUT(plan.dialog.isNull(), 2000);
}

void TestAddressPlanDialog::plan_applied_gives_every_device_its_address()
{
    ToolFolder folder;
    folder.install_simulator(BUS);
    Line p;
    LogCapture log;
    // Has to exist before the run ends: the closing message box it records is the sign that the
    // plan is over.
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.fill_from(10);
    // Row r gets 10 + r, so the five rows take 10 to 14.
    for (int row = 0; row < 5; ++row)
        QCOMPARE(plan.target(row)->value(), 10 + row);
    QCOMPARE(plan.statuses(), QStringList(5, "будет изменён"));
    QCOMPARE(child<QLabel>(plan.dialog, "lbl_plan_problems")->text(), QString("Будет изменено адресов: 5."));
    plan.button("btn_apply")->click();
    // Checked straight after the click, before the event loop runs again: the panel has to be
    // locked by the click itself, leaving no moment in which another operation could be started.
    QVERIFY(!p.search.isEnabled());
    QVERIFY(!plan.target(0)->isEnabled());
    QVERIFY(plan.button("btn_stop")->isEnabled());
    QVERIFY(child<QLabel>(plan.dialog, "lbl_close_note")->isVisible());
    QVERIFY(!child<QLabel>(plan.dialog, "lbl_plan_problems")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);

    // The result is checked in three places: on the bus, in the panel's table and, below, in the
    // plan.
    QCOMPARE(bus_addresses(folder), (QStringList{"10", "11", "12", "13", "14"}));
    QCOMPARE((QStringList{p.address_of(5001), p.address_of(5002), p.address_of(5003), p.address_of(5004),
                          p.address_of(5005)}),
             (QStringList{"10", "11", "12", "13", "14"}));
    QCOMPARE(catcher.boxes[0].title, QString("Назначение адресов"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  "Назначение адресов завершено.\n\nИзменено: 5 из 5\nНе удалось: 0\nНе начато: 0");
    QCOMPARE(plan.statuses(), QStringList(5, "изменён"));
    QCOMPARE(plan.cell(4, PLAN_CURRENT), QString("14"));
    QCOMPARE(child<QProgressBar>(plan.dialog, "progress_plan")->format(), QString("Устройство 5 из 5"));
    QCOMPARE(child<QProgressBar>(plan.dialog, "progress_plan")->value(), 5);
    QVERIFY(p.search.isEnabled());
    QVERIFY(p.idle());
    // Applied again, the plan changes nothing more.
    QVERIFY(!plan.button("btn_apply")->isEnabled());
    // Every change is logged as a single change is, banner first.
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 5);
    // The neighbouring lines are found by their distance from the serial number line. 5003 is the
    // third row, so its new address is 10 + 2 = 12. value() gives an empty string past the end of
    // the log, so a short log fails the comparison and does not crash.
    const int banner = log.lines.indexOf("  * Серийный номер : 5003");
    QCOMPARE(log.lines.value(banner + 3), QString("  * Новый адрес: 12"));
    QCOMPARE(log.lines.value(banner + 6), QString("   Устройство: RZ-RELAY6"));
    QVERIFY(log.contains("   Текущий адрес: 1 -> Новый адрес: 12"));
    QVERIFY(log.contains("📋 Интерфейс обновлен: адрес изменен на 14"));
}

void TestAddressPlanDialog::conflicting_plan_cannot_be_applied_data()
{
    // `addresses` are set on both bus and rows, `targets` go into the spin boxes, and `marked`
    // lists the rows that must turn red, lowest first. `status` and `tip` belong to the last
    // marked row.
    QTest::addColumn<QList<int>>("addresses");
    QTest::addColumn<QList<int>>("targets");
    QTest::addColumn<QList<int>>("marked");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");
    const QList<int> factory{1, 1, 1, 1, 1};
    QTest::newRow("two devices given one address")
        << factory << QList<int>{10, 11, 10, 12, 13} << QList<int>{0, 2} << "адрес 10 повторяется"
        << "Адрес 10 будет также у устройства RZ-RELAY6, серийный номер 5001";
    // Row 4 stays at 20 and row 3 moves there. Both are marked, although only one of them changes.
    // Row 4's tip names row 3, which is 5004.
    QTest::newRow("a new address that a device keeping its own holds")
        << QList<int>{1, 1, 1, 1, 20} << QList<int>{10, 11, 12, 20, 20} << QList<int>{3, 4} << "адрес 20 повторяется"
        << "Адрес 20 будет также у устройства RZ-RELAY6, серийный номер 5004";
    // Nothing differs from the current addresses, yet the answer is the conflict and not "nothing
    // to change": duplicates are reported first.
    QTest::newRow("every device left at the shared factory address")
        << factory << factory << QList<int>{0, 1, 2, 3, 4} << "адрес 1 повторяется"
        << "Адрес 1 будет также у устройства RZ-RELAY6, серийный номер 5001";
}

void TestAddressPlanDialog::conflicting_plan_cannot_be_applied()
{
    QFETCH(QList<int>, addresses);
    QFETCH(QList<int>, targets);
    QFETCH(QList<int>, marked);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    ToolFolder folder;
    folder.install_simulator(bus_json({}, {}, addresses));
    Line p(5, addresses);
    const Plan plan = open_plan(p.panel);
    // The values go in one by one and may clash on the way; only the finished set counts.
    for (int row = 0; row < 5; ++row)
        plan.target(row)->setValue(targets[row]);
    QVERIFY(!plan.button("btn_apply")->isEnabled());
    // The last marked row names the first other device at its address.
    const int shown = marked.last();
    QCOMPARE_TEXT(plan.status(shown), status);
    QCOMPARE_TEXT(plan.table()->item(shown, PLAN_STATUS)->toolTip(), tip);
    QCOMPARE_TEXT(plan.target(shown)->toolTip(), tip);
    // Goes over every row, so a row marked without cause fails as well as a missing mark.
    for (int row = 0; row < 5; ++row)
        QCOMPARE(plan.table()->item(row, PLAN_MODEL)->background() != QBrush(), marked.contains(row));
    QCOMPARE(child<QLabel>(plan.dialog, "lbl_plan_problems")->text(),
             QString("Адреса на линии не должны повторяться: исправьте строки, отмеченные красным."));
    // A disabled button ignores click(). The short wait gives a run that did start time to reach
    // the bus before the bus is compared.
    plan.button("btn_apply")->click();
    QTest::qWait(100);
    // Both sides are parsed JSON, so spacing and key order in the file do not matter.
    QCOMPARE(folder.read_bus(), QJsonDocument::fromJson(bus_json({}, {}, addresses)).object());
    QVERIFY(p.idle());

    // Once every address is distinct, no row is marked and the plan may run.
    for (int row = 0; row < 5; ++row)
        plan.target(row)->setValue(200 + row);
    QVERIFY(plan.button("btn_apply")->isEnabled());
    QCOMPARE(plan.table()->item(shown, PLAN_MODEL)->background(), QBrush());
    QCOMPARE(plan.target(shown)->toolTip(), QString());
    QCOMPARE(plan.status(shown), QString("будет изменён"));
}

void TestAddressPlanDialog::swapped_addresses_ask_nothing()
{
    ToolFolder folder;
    // The bus still has five devices, with 5003 to 5005 at 1, but only the first two are in the
    // table and so in the plan.
    folder.install_simulator(bus_json({}, {}, {1, 2}));
    Line p(2, {1, 2});
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.target(0)->setValue(2);
    plan.target(1)->setValue(1);
    QVERIFY(plan.button("btn_apply")->isEnabled());
    plan.button("btn_apply")->click();
    // Between the two changes both devices are at 2: expected, so nothing is asked.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);
    // The only box is the closing summary, which shows that no question came before it.
    QCOMPARE(catcher.boxes[0].title, QString("Назначение адресов"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(folder.bus_device(5001).value("modbus_id").toInt(), 2);
    QCOMPARE(folder.bus_device(5002).value("modbus_id").toInt(), 1);
    QCOMPARE((QStringList{p.address_of(5001), p.address_of(5002)}), (QStringList{"2", "1"}));
}

void TestAddressPlanDialog::first_failure_stops_the_plan()
{
    ToolFolder folder;
    // 5003 is the third row, so two changes succeed, the third fails and two never start: 2 + 1 +
    // 2 = 5.
    folder.install_simulator(bus_json({5003}, FAILING));
    Line p;
    LogCapture log;
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.fill_from(10);
    plan.button("btn_apply")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  "Назначение адресов прервано ошибкой.\n\nИзменено: 2 из 5\nНе удалось: 1\n"
                  "    RZ-RELAY6, серийный номер 5003: Ошибка смены адреса (код: 5)\nНе начато: 2");
    QCOMPARE(bus_addresses(folder), (QStringList{"10", "11", "1", "1", "1"}));
    QCOMPARE((QStringList{p.address_of(5001), p.address_of(5002), p.address_of(5003)}), (QStringList{"10", "11", "1"}));
    QCOMPARE(plan.statuses(), (QStringList{"изменён", "изменён", "ошибка: Ошибка смены адреса (код: 5)", "не начато",
                                           "не начато"}));
    // Three banners for two changes: the failed attempt is logged too, the devices after it are
    // not.
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 3);
    QVERIFY(log.contains("❌ Ошибка смены адреса (код: 5)"));
    QVERIFY(p.search.isEnabled());
    // What is left can be applied again.
    QVERIFY(plan.button("btn_apply")->isEnabled());
}

void TestAddressPlanDialog::stopping_lets_the_change_under_way_finish_data()
{
    QTest::addColumn<bool>("close_dialog");
    QTest::newRow("the stop button") << false;
    QTest::newRow("closing the dialog") << true;
}

void TestAddressPlanDialog::stopping_lets_the_change_under_way_finish()
{
    QFETCH(bool, close_dialog);
    ToolFolder folder;
    // Every device is slow, so the stop arrives while the second change is still under way.
    folder.install_simulator(bus_json(SERIALS, SLOW));
    Line p;
    LogCapture log;
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.fill_from(10);
    plan.button("btn_apply")->click();
    // A failed check inside the lambda leaves only the lambda, not the test. The flag then stays
    // false and the check after the wait fails.
    bool running_when_asked = false;
    when_step_starts(p.panel, 1, [&] {
        QCOMPARE(child<QProgressBar>(plan.dialog, "progress_plan")->format(), QString("Устройство 2 из 5"));
        QVERIFY(child<QLabel>(plan.dialog, "lbl_plan_progress")->text().startsWith("Устройство 2 из 5: RZ-RELAY6, серийный номер 5002"));
        running_when_asked = !p.idle();
        if (close_dialog)
            plan.dialog->close();
        else
            plan.button("btn_stop")->click();
    });
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);
    QVERIFY(running_when_asked);
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    // 5001 was done before the stop and 5002 is carried to its end after it, which makes two. The
    // other three never start.
    QCOMPARE_TEXT(catcher.boxes[0].text, "Назначение адресов остановлено.\n\nИзменено: 2 из 5\nНе удалось: 0\nНе начато: 3");
    QCOMPARE(bus_addresses(folder), (QStringList{"10", "11", "1", "1", "1"}));
    QCOMPARE(p.address_of(5002), QString("11"));
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 2);
    QVERIFY(log.contains("🛑 Назначение адресов будет остановлено после текущего устройства"));
    QVERIFY(p.search.isEnabled());
    // After closing, the dialog is gone and its statuses can no longer be read. The stop button
    // leaves it open with the result on show.
    if (close_dialog) {
        QTRY_VERIFY_WITH_TIMEOUT(plan.dialog.isNull(), 2000);
    } else {
        QCOMPARE(plan.statuses(), (QStringList{"изменён", "изменён", "не начато", "не начато", "не начато"}));
        QVERIFY(plan.dialog->isVisible());
    }
}

void TestAddressPlanDialog::device_without_serial_number_is_left_out()
{
    ToolFolder folder;
    folder.install_simulator(BUS);
    // Rows 0 to 2 are 5001 to 5003, row 3 is the serial-less device at 11 and row 4 is 5004. 5005
    // is not in the table, so it has to stay at 1 on the bus.
    Line p(3);
    p.add(line_device("", "11"));
    p.add(line_device("5004"));
    LogCapture log;
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.fill_from(10);
    // The serial-less device keeps 11: the others go round it.
    QCOMPARE((QList<int>{plan.target(0)->value(), plan.target(1)->value(), plan.target(2)->value(),
                         plan.target(3)->value(), plan.target(4)->value()}),
             (QList<int>{10, 12, 13, 11, 14}));
    plan.button("btn_apply")->click();
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);
    // The total is 4, not 5: a device that cannot be changed is not counted as failed or as not
    // started.
    QCOMPARE_TEXT(catcher.boxes[0].text, "Назначение адресов завершено.\n\nИзменено: 4 из 4\nНе удалось: 0\nНе начато: 0");
    QCOMPARE(bus_addresses(folder), (QStringList{"10", "12", "13", "14", "1"}));
    QCOMPARE(p.cell(3, COLUMN_MODBUS_ID), QString("11"));
    QCOMPARE(plan.status(3), QString("нет серийного номера"));
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 4);
    // The serial-less device is the one row at 11, so a banner with that address would mean that
    // the plan had tried it.
    QVERIFY(!log.contains("  * Адрес          : 11"));
}

void TestAddressPlanDialog::other_operations_are_refused_while_it_runs()
{
    ToolFolder folder;
    folder.install_simulator(bus_json(SERIALS, SLOW));
    Line p(2);
    BoxCatcher catcher;
    const Plan plan = open_plan(p.panel);
    plan.fill_from(10);
    plan.button("btn_apply")->click();
    let_jobs_begin();
    // Created once the plan is running, so its opening lines stay out of the capture.
    LogCapture log;
    p.request_speed("19200");
    let_jobs_begin();
    // The refusal is told in the log. The one message box awaited below is the plan's own summary.
    QCOMPARE(log.lines.mid(log.lines.size() - 2),
             (QStringList{"⚠️ Предыдущая операция еще выполняется", "❌ Не удалось запустить процесс изменения скорости"}));
    QVERIFY(!p.search.isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, 15000);
    QCOMPARE(catcher.boxes[0].title, QString("Назначение адресов"));
    // The speed change is dropped, not queued: the speed is still the old one when the plan is
    // finished.
    QCOMPARE(folder.bus_device(5001).value("baud_rate").toInt(), 9600);
    QCOMPARE(folder.bus_device(5002).value("modbus_id").toInt(), 11);
}

void TestAddressPlanDialog::closing_the_window_asks_during_a_run_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("no: the plan runs on") << "Нет";
    QTest::newRow("yes: the change under way is ended and no more start") << "Да";
}

void TestAddressPlanDialog::closing_the_window_asks_during_a_run()
{
    QFETCH(QString, answer);
    ToolFolder folder;
    folder.install_simulator(bus_json(SERIALS, SLOW));
    LogCapture log;
    MainWindow window;
    window.show();
    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    // The rows go into the window's own panel, so Line, which brings a panel of its own, cannot be
    // used.
    for (qint64 serial : SERIALS)
        panel->session().add_device(line_device(QString::number(serial)));
    child<QTableView>(panel, "table_devices")->selectRow(0);
    const Plan plan = open_plan(*panel);
    plan.fill_from(10);
    plan.button("btn_apply")->click();
    BoxCatcher catcher;
    catcher.answer = answer;
    bool closed = false;
    // close() does not return until the question is answered, so `closed` means that it was
    // answered, with either answer. Index 1 is 5002, the device the question has to name.
    when_step_starts(*panel, 1, [&] {
        window.close();
        closed = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QString("Операция выполняется"));
    QCOMPARE_TEXT(catcher.boxes[0].text,
                  "Сейчас выполняется: смена адреса (устройство RZ-RELAY6, серийный номер 5002).\n\n"
                  "Если закрыть программу, операция будет прервана. Прерванная смена адреса может оставить устройство "
                  "как на старом, так и на новом адресе.\n\nЗакрыть программу?");
    // With "no" the window stays and all five changes are carried out. The second box is the usual
    // summary.
    if (answer == "Нет") {
        QVERIFY(window.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 2, 15000);
        QCOMPARE(catcher.boxes[1].title, QString("Назначение адресов"));
        QCOMPARE(bus_addresses(folder), (QStringList{"10", "11", "12", "13", "14"}));
        return;
    }
    QVERIFY(!window.isVisible());
    QVERIFY(!panel->session().is_operation_running());
    QVERIFY(log.contains("🛑 Операция прервана при закрытии окна: смена адреса (устройство RZ-RELAY6, серийный номер 5002)"));
    QTRY_VERIFY_WITH_TIMEOUT(plan.dialog.isNull(), 2000);
    // Past the slow device's delay: its change never happened, and no other began.
    QTest::qWait(400);
    // 5001 was finished before the question and 5002 was cut off. Both had logged a banner, hence
    // two banners for one changed address.
    QCOMPARE(bus_addresses(folder), (QStringList{"10", "1", "1", "1", "1"}));
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 2);
    // Still only the question: a plan cut off by closing the window shows no summary.
    QCOMPARE(catcher.boxes.size(), 1);
}

// Builds a QApplication, which widgets need.
QTEST_MAIN(TestAddressPlanDialog)
#include "tst_address_plan_dialog.moc"
