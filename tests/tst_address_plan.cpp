/*
 * Checks address plans for a line of devices as plain calculations, and then as jobs that run
 * against simulated tools. The table-driven tests write a line as short text; rows_from() turns it
 * into plan rows, line_of() makes the matching devices index for index, and results become text
 * again for comparison. The job tests install BUS in a fresh folder, start an AddressPlanJob and
 * let the event loop run. They judge it by its result signal, its step states, the log and the bus
 * file the tools leave behind.
 */
#include "testsupport.h"

#include "core/devices/address_plan.h"
#include "core/jobs/address_plan_job.h"
#include "core/jobs/address_plan_report.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"
#include "core/rules/device_rules.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Rows written as "1>10" (reachable, at 1, new address 10) and "-5" (no serial number, at 5).
QList<AddressPlanRow> rows_from(const QString &text)
{
    QList<AddressPlanRow> rows;
    // Skipping empty parts makes an empty text give an empty plan, not one row at address 0.
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (word.startsWith('-')) {
            // The new address of a row without a serial number is a plain 0. It is not a request
            // for address 0, so the range check must not report it.
            rows.append({false, word.mid(1).toInt(), 0});
            continue;
        }
        const QStringList parts = word.split('>');
        // Any word without a leading minus must contain '>', since parts[1] is read without a
        // check. An unchanged address is therefore written out, as in "5>5".
        rows.append({true, parts[0].toInt(), parts[1].toInt()});
    }
    return rows;
}

// Problems written as "0 clash 10 with 1" and "2 range 0", joined by "; ".
QString problems_text(const QList<AddressPlanProblem> &problems)
{
    QStringList texts;
    for (const AddressPlanProblem &p : problems) {
        // A clash has a second row to name, a range problem has none, so other_row is read for
        // clashes alone. Row numbers count from 0.
        texts << (p.kind == AddressPlanProblem::Kind::Clash
                      ? QString("%1 clash %2 with %3").arg(p.row).arg(p.address).arg(p.other_row)
                      : QString("%1 range %2").arg(p.row).arg(p.address));
    }
    return texts.join("; ");
}

// An empty list gives an empty text, which is how the tables write "nothing to do".
QString numbers_text(const QList<int> &numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QString::number(n);
    return texts.join(' ');
}

// Three devices of one model at address 1; the second is slow to change, the third fails.
const QByteArray BUS = R"({
  "ports": [{"name": "*", "devices": [
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 3001, "baud_rate": 9600},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 3002, "baud_rate": 9600, "faults": {"address": {"delay_ms": 400}}},
    {"model": "RZ-RELAY6", "modbus_id": 1, "serial": 3003, "baud_rate": 9600,
     "faults": {"address": {"exit_code": 5, "stderr": "no answer"}}}
  ]}]
})";

// The hex serial number is cleared because the default one belongs to the default device's serial
// number and would contradict the one given here.
AddressPlanJob::Step step(const QString &serial, int new_address)
{
    return {test_device({{&DeviceRecord::model, "RZ-RELAY6"}, {&DeviceRecord::modbus_id, "1"},
                         {&DeviceRecord::serial_dec, serial}, {&DeviceRecord::serial_hex, std::nullopt}}),
            new_address};
}

using State = AddressPlanJob::StepState;

// The devices of a line for rows_from(): serial numbers 5001, 5002, ... (none where the row has none), at the
// rows' current addresses.
QList<DeviceRecord> line_of(const QList<AddressPlanRow> &rows)
{
    QList<DeviceRecord> devices;
    for (int i = 0; i < rows.size(); ++i) {
        // The number follows the row's index, not the count of devices that have one: in "-5 1>10"
        // the second row gets 5002. Expected texts in the tables rely on this.
        const std::optional<QString> serial = rows[i].reachable ? std::optional<QString>(QString::number(5001 + i)) : std::nullopt;
        devices << test_device({{&DeviceRecord::modbus_id, QString::number(rows[i].current)}, {&DeviceRecord::serial_dec, serial}});
    }
    return devices;
}
} // namespace

// Qt Test calls a slot ending in _data first and then repeats the slot of the same name for each
// row it added. QFETCH finds a column by its name and needs the type declared in addColumn.
class TestAddressPlan : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void steps_data();
    void steps();
    void consecutive_data();
    void consecutive();
    void change_refusals_data();
    void change_refusals();
    void plan_refusals_data();
    void plan_refusals();
    void consecutive_refusals_data();
    void consecutive_refusals();
    void report_before_the_run_data();
    void report_before_the_run();
    void job_changes_each_device_in_turn();
    void job_ends_at_the_first_failure();
    void job_ends_early_data();
    void job_ends_early();
};

void TestAddressPlan::check_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("problems");
    QTest::newRow("distinct new addresses pass") << "1>10 1>11 1>12" << "";
    // Each of the two rows gets a problem of its own, so both can be marked. The order counts too,
    // because the problems are compared as one joined text.
    QTest::newRow("two new addresses alike clash both ways") << "1>10 1>10 1>12" << "0 clash 10 with 1; 1 clash 10 with 0";
    QTest::newRow("a device that keeps its address still holds it") << "1>1 1>1 1>12" << "0 clash 1 with 1; 1 clash 1 with 0";
    QTest::newRow("a new address kept by a device that stays clashes") << "7>7 1>7" << "0 clash 7 with 1; 1 clash 7 with 0";
    // The clash is reported from row 0 alone: row 1 has no serial number, so the plan cannot move
    // it and has nothing to correct there.
    QTest::newRow("a device without a serial number keeps its address") << "1>10 -10" << "0 clash 10 with 1";
    QTest::newRow("serial-less devices sharing an address are not the plan's to solve") << "-5 -5 1>10" << "";
    // Address 0 stands for an unknown address here, so it does not take part in clashes.
    QTest::newRow("a serial-less device at an unknown address holds nothing") << "-0 1>10" << "";
    // Only the final addresses are compared. Row 0 ends at 2 and row 1 at 1, which differ,
    // although each new address is in use at the start.
    QTest::newRow("two devices swapping addresses pass") << "1>2 2>1" << "";
    QTest::newRow("a device leaving an address frees it") << "10>11 1>10" << "";
    // 0 and 248 lie just outside the range and 247 is its last valid value, so both borders are
    // covered.
    QTest::newRow("addresses outside 1..247 are refused") << "1>0 1>248 1>247" << "0 range 0; 1 range 248";
    QTest::newRow("an empty line has nothing to check") << "" << "";
}

void TestAddressPlan::check()
{
    QFETCH(QString, rows);
    QFETCH(QString, problems);
    QCOMPARE(problems_text(check_address_plan(rows_from(rows))), problems);
}

void TestAddressPlan::steps_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("steps");
    QTest::newRow("every changed device in row order") << "1>10 1>11 1>12" << "0 1 2";
    // Steps are row indexes, not a renumbered sequence: with row 1 left out the result is 0 and 2.
    QTest::newRow("a row whose address stays is skipped") << "1>10 5>5 1>12" << "0 2";
    QTest::newRow("a device without a serial number is never a step") << "-1 1>10" << "1";
    QTest::newRow("nothing changes") << "3>3 -4" << "";
}

void TestAddressPlan::steps()
{
    QFETCH(QString, rows);
    QFETCH(QString, steps);
    QCOMPARE(numbers_text(address_plan_steps(rows_from(rows))), steps);
}

void TestAddressPlan::consecutive_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("targets");
    QTest::newRow("consecutive from the start in row order") << "1>1 1>1 1>1" << 10 << "10 11 12";
    // Row 0 takes 10. Row 1 keeps 11 and is listed with it, so row 2 moves on to 12 and row 3 to
    // 13.
    QTest::newRow("addresses kept by serial-less devices are skipped") << "1>1 -11 1>1 1>1" << 10 << "10 11 12 13";
    // The device at 12 gets a new address itself, so 12 becomes free and goes to row 2.
    QTest::newRow("reachable devices' own addresses are not skipped") << "12>12 1>1 1>1" << 10 << "10 11 12";
    // 246 and 247 go to the first two rows. The third finds no address left and keeps its planned
    // 6, not its current address 1.
    QTest::newRow("rows past 247 keep their target") << "1>1 1>5 1>6" << 246 << "246 247 6";
    QTest::newRow("a start kept by a serial-less device moves on") << "-1 5>5" << 1 << "1 2";
}

void TestAddressPlan::consecutive()
{
    QFETCH(QString, rows);
    QFETCH(int, start);
    QFETCH(QString, targets);
    const QList<AddressPlanRow> plan = rows_from(rows);
    const QList<int> filled = consecutive_targets(plan, start);
    QCOMPARE(numbers_text(filled), targets);
}

void TestAddressPlan::change_refusals_data()
{
    // The relay at 12, 9600 given a new address or speed, on a line with a temperature module at 3.
    QTest::addColumn<QString>("change");
    // Kept as text because one column serves both kinds of change: addresses are converted to a
    // number, speeds are passed on as they are.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("code"); // empty: allowed
    QTest::addColumn<QString>("reason");
    QTest::newRow("its own address") << "address" << "12" << "address_unchanged"
                                     << "адрес устройства совпадает: у RZ-RELAY6 (адрес 12, серийный номер 4267201234) уже адрес 12";
    QTest::newRow("an address another device has")
        << "address" << "3" << "address_taken"
        << "адрес 3 уже занят другим устройством на этом порту и скорости: RZ-TEMP4 (адрес 3, серийный номер 3000123456)";
    QTest::newRow("a free address") << "address" << "14" << "" << "";
    QTest::newRow("its own speed") << "speed" << "9600" << "speed_unchanged"
                                   << "скорость устройства совпадает: у RZ-RELAY6 (адрес 12, серийный номер 4267201234) уже скорость 9600";
    QTest::newRow("another speed") << "speed" << "19200" << "" << "";
}

void TestAddressPlan::change_refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, value);
    QFETCH(QString, code);
    QFETCH(QString, reason);
    const DeviceRecord relay = test_device({});
    // The relay is part of its own line, so the value 12 also shows that the search for a taken
    // address passes over the device being changed.
    const QList<DeviceRecord> line{relay, test_device({{&DeviceRecord::model, "RZ-TEMP4"}, {&DeviceRecord::modbus_id, "3"},
                                                       {&DeviceRecord::serial_dec, "3000123456"}})};
    std::optional<Refusal> refusal;
    if (change == "address") {
        refusal = address_unchanged_refusal(relay, value.toInt());
        // One refusal a request: its own address is not also a taken one.
        const std::optional<Refusal> taken = address_taken_refusal(relay, value.toInt(), line);
        QVERIFY(!refusal || !taken);
        if (!refusal)
            refusal = taken;
    } else {
        refusal = speed_unchanged_refusal(relay, value);
    }
    // Presence is compared before anything is read from the refusal; the allowed rows end at the
    // return below.
    QCOMPARE(refusal.has_value(), !code.isEmpty());
    if (!refusal)
        return;
    QCOMPARE(refusal->code, code);
    QCOMPARE_TEXT(refusal->reason, reason);
    // The window's box names the request too.
    QVERIFY2(refusal->text.contains(value), qPrintable(refusal->text));
}

void TestAddressPlan::plan_refusals_data()
{
    QTest::addColumn<QString>("rows");
    // The code of each problem; the plan's reason (empty: the plan is allowed).
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("distinct addresses") << "1>10 1>11" << QStringList{} << "";
    QTest::newRow("two devices at one new address")
        << "1>10 2>10" << QStringList{"address_clash", "address_clash"}
        << "план адресов не выполнен, ни один адрес не изменён:\n"
           "  RZ-RELAY6 (адрес 1, серийный номер 5001): адрес 10 будет и у RZ-RELAY6 (адрес 2, серийный номер 5002)\n"
           "  RZ-RELAY6 (адрес 2, серийный номер 5002): адрес 10 будет и у RZ-RELAY6 (адрес 1, серийный номер 5001)";
    // One code, not two: the device at 5 stays where it is, so only the device moving there is
    // refused, and with a different code than for two moving devices.
    QTest::newRow("the address a device without a serial number keeps")
        << "1>5 -5" << QStringList{"address_kept"}
        << "план адресов не выполнен, ни один адрес не изменён:\n"
           "  RZ-RELAY6 (адрес 1, серийный номер 5001): адрес 5 будет и у RZ-RELAY6 (адрес 5)";
    QTest::newRow("an address past 247") << "1>248" << QStringList{"address_out_of_range"}
                                         << "план адресов не выполнен, ни один адрес не изменён:\n"
                                            "  RZ-RELAY6 (адрес 1, серийный номер 5001): адрес 248 вне диапазона 1..247";
}

void TestAddressPlan::plan_refusals()
{
    QFETCH(QString, rows);
    QFETCH(QStringList, codes);
    QFETCH(QString, reason);
    const QList<AddressPlanRow> plan = rows_from(rows);
    const QList<DeviceRecord> devices = line_of(plan);
    QStringList found;
    // The problem carries row indexes, so the devices must be in the same order as the plan's
    // rows.
    for (const AddressPlanProblem &problem : check_address_plan(plan))
        found << address_plan_problem_refusal(problem, devices).code;
    QCOMPARE(found, codes);
    // The reason for the whole plan joins a heading with one line for each problem, and there is
    // no refusal when the plan has no problems.
    const std::optional<Refusal> refusal = address_plan_refusal(plan, devices);
    QCOMPARE_TEXT(refusal ? refusal->reason : QString(), reason);
}

void TestAddressPlan::consecutive_refusals_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("reason"); // empty: allowed
    // The exact fit: 245, 246 and 247 are enough for three devices.
    QTest::newRow("enough addresses") << "1>1 1>1 1>1" << 245 << "";
    QTest::newRow("one short") << "1>1 1>1 1>1" << 246
                               << "с адреса 246 до 247 свободных адресов 2, а устройств 3: не хватает 1. "
                                  "Ни один адрес не изменён; укажите меньший --start";
    // 247 is held, which leaves 246 alone. The device holding it is not counted among those
    // needing an address, so the text says 1 address for 2 devices.
    QTest::newRow("an address a device without a serial number keeps is not free")
        << "-247 1>1 1>1" << 246
        << "с адреса 246 до 247 свободных адресов 1, а устройств 2: не хватает 1. Ни один адрес не изменён; укажите меньший --start";
}

void TestAddressPlan::consecutive_refusals()
{
    QFETCH(QString, rows);
    QFETCH(int, start);
    QFETCH(QString, reason);
    const std::optional<Refusal> refusal = consecutive_addresses_refusal(rows_from(rows), start);
    QCOMPARE_TEXT(refusal ? refusal->reason : QString(), reason);
    QCOMPARE(refusal ? refusal->code : QString(), reason.isEmpty() ? QString() : QString("too_few_addresses"));
}

void TestAddressPlan::report_before_the_run_data()
{
    QTest::addColumn<QString>("rows");
    // An empty reason code leaves two spaces in a row, as in "5001: unchanged  1".
    QTest::addColumn<QStringList>("outcomes"); // "serial: outcome reason_code after" a row
    QTest::addColumn<int>("not_done");
    QTest::newRow("a device without a serial number is skipped")
        << "1>1 -5" << QStringList{"5001: unchanged  1", ": skipped no_serial 5"} << 1;
    // Row 1 keeps its address and so needs no step; not_done counts row 0 alone.
    QTest::newRow("steps not run are not started")
        << "1>10 2>2" << QStringList{"5001: not_started stopped 1", "5002: unchanged  2"} << 1;
}

void TestAddressPlan::report_before_the_run()
{
    QFETCH(QString, rows);
    QFETCH(QStringList, outcomes);
    QFETCH(int, not_done);
    const QList<AddressPlanRow> plan = rows_from(rows);
    // A serial number of the plan the line lacks is a row of its own.
    const AddressPlanReport report = address_plan_report(line_of(plan), plan, {{"5999", 40}}, nullptr);
    QStringList found;
    for (const AddressPlanReportRow &row : report.rows)
        found << row.serial.value_or(QString()) + ": " + row.outcome + " " + row.reason_code + " " + row.address_after;
    QCOMPARE_TEXT(found, outcomes + QStringList{"5999: skipped not_on_line "});
    // The extra one is the row for 5999, which is added after the line's own rows and counts as
    // not done.
    QCOMPARE(report.not_done, not_done + 1);
    QCOMPARE(report.changed, 0);
}

void TestAddressPlan::job_changes_each_device_in_turn()
{
    ToolFolder folder;
    folder.install_simulator(BUS);
    OperationManager operations;
    PortGate gate;
    LogCapture log;
    AddressPlanJob job(operations, gate, {step("3001", 10), step("3002", 11)});
    // The job lives on the stack and is still read after it ends, so it must not delete itself.
    job.set_auto_delete(false);
    QStringList described;
    // The description names the step under way, so it has to be read while the signal is
    // delivered; after the run the earlier text would be gone.
    connect(&job, &AddressPlanJob::step_started, &job, [&] { described << job.description(); });
    QSignalSpy finished(&job, &AddressPlanJob::step_finished);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    // The job advances through the event loop, which this wait keeps running. The limit leaves
    // ample room for the 400 ms delay of 3002.
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
    QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Succeeded);
    QCOMPARE(described, (QStringList{"смена адреса (устройство RZ-RELAY6, серийный номер 3001)",
                                     "смена адреса (устройство RZ-RELAY6, серийный номер 3002)"}));
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[1][0].toInt(), 1);
    QVERIFY(finished[1][1].toBool());
    QCOMPARE(folder.bus_device(3001).value("modbus_id").toInt(), 10);
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), 11);
    // All three devices start at address 1, so this shows that a change picks its device by serial
    // number and leaves the others alone.
    QCOMPARE(folder.bus_device(3003).value("modbus_id").toInt(), 1);
    // Each change opens with the single change's banner, naming its new address.
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 2);
    // The second banner must come after the first change's success message: the changes run one
    // after another and do not overlap.
    const int second = log.lines.indexOf("  * Новый адрес: 11");
    QVERIFY(second > log.lines.indexOf("✅ Адрес успешно изменен\nСтарый Адрес: 1\nНовый Адрес: 10"));
    QVERIFY(log.contains("✅ Назначение адресов завершено: изменено 2 из 2, не начато 0"));
}

void TestAddressPlan::job_ends_at_the_first_failure()
{
    ToolFolder folder;
    folder.install_simulator(BUS);
    OperationManager operations;
    PortGate gate;
    LogCapture log;
    // The failing device stands in the middle, so one step lies before the failure and one after
    // it.
    AddressPlanJob job(operations, gate, {step("3001", 10), step("3003", 12), step("3002", 11)});
    job.set_auto_delete(false);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
    QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Failed);
    // The 5 is the exit code that BUS sets for changing the address of 3003. The job passes on the
    // failed step's message as its own, and failure(1) below gives the same text.
    QCOMPARE(result[0][1].toString(), QString("Ошибка смены адреса (код: 5)"));
    QCOMPARE((QList<State>{job.state(0), job.state(1), job.state(2)}),
             (QList<State>{State::Changed, State::Failed, State::Pending}));
    QCOMPARE(job.failure(1), QString("Ошибка смены адреса (код: 5)"));
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), 1);
    // One banner for the change that worked and one for the change that failed. The pending step
    // prints none, which shows that it was not started.
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 2);
    QVERIFY(log.contains("❌ Назначение адресов прервано ошибкой: изменено 1 из 3, не начато 1"));
}

void TestAddressPlan::job_ends_early_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("stop lets the change under way finish") << false;
    QTest::newRow("kill ends the change under way and reports nothing") << true;
}

void TestAddressPlan::job_ends_early()
{
    QFETCH(bool, kill);
    ToolFolder folder;
    folder.install_simulator(BUS);
    OperationManager operations;
    PortGate gate;
    LogCapture log;
    // The slow device first: the plan is ended while its change runs.
    AddressPlanJob job(operations, gate, {step("3002", 11), step("3001", 10)});
    job.set_auto_delete(false);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    // start() leaves the work to the event loop, so without this call no operation would be
    // running yet to stop or kill.
    let_jobs_begin();
    QVERIFY(operations.is_running());
    if (kill) {
        job.kill();
        QVERIFY(!operations.is_running());
        // Longer than the 400 ms delay of 3002, so a change that had survived the kill would have
        // reached the bus file, and a late result would have arrived.
        QTest::qWait(600);
        QVERIFY(result.isEmpty());
    } else {
        job.stop();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
        // A stop is not a failure: the result is Succeeded even though the second step stays
        // Pending.
        QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Succeeded);
        QCOMPARE((QList<State>{job.state(0), job.state(1)}), (QList<State>{State::Changed, State::Pending}));
        QVERIFY(log.contains("🛑 Назначение адресов остановлено: изменено 1 из 2, не начато 1"));
    }
    // This is where the two endings differ: a stopped plan leaves 3002 at its new address 11, a
    // killed one leaves it at 1.
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), kill ? 1 : 11);
    QCOMPARE(folder.bus_device(3001).value("modbus_id").toInt(), 1);
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 1);
    QVERIFY(!job.is_running());
}

// No window is needed, but the jobs and child processes need an event loop, which the core
// application created here provides without a display.
QTEST_GUILESS_MAIN(TestAddressPlan)
#include "tst_address_plan.moc"
