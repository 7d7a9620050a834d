#include "testsupport.h"

#include "core/devices/address_plan.h"
#include "core/jobs/address_plan_job.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"

#include <QSignalSpy>
#include <QTest>

namespace {
// Rows written as "1>10" (reachable, at 1, new address 10) and "-5" (no serial number, at 5).
QList<AddressPlanRow> rows_from(const QString &text)
{
    QList<AddressPlanRow> rows;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        if (word.startsWith('-')) {
            rows.append({false, word.mid(1).toInt(), 0});
            continue;
        }
        const QStringList parts = word.split('>');
        rows.append({true, parts[0].toInt(), parts[1].toInt()});
    }
    return rows;
}

// Problems written as "0 clash 10 with 1" and "2 range 0", joined by "; ".
QString problems_text(const QList<AddressPlanProblem> &problems)
{
    QStringList texts;
    for (const AddressPlanProblem &p : problems) {
        texts << (p.kind == AddressPlanProblem::Kind::Clash
                      ? QString("%1 clash %2 with %3").arg(p.row).arg(p.address).arg(p.other_row)
                      : QString("%1 range %2").arg(p.row).arg(p.address));
    }
    return texts.join("; ");
}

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

AddressPlanJob::Step step(const QString &serial, int new_address)
{
    return {test_device({{&DeviceRecord::model, "RZ-RELAY6"}, {&DeviceRecord::modbus_id, "1"},
                         {&DeviceRecord::serial_dec, serial}, {&DeviceRecord::serial_hex, std::nullopt}}),
            new_address};
}

using State = AddressPlanJob::StepState;
} // namespace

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
    QTest::newRow("two new addresses alike clash both ways") << "1>10 1>10 1>12" << "0 clash 10 with 1; 1 clash 10 with 0";
    QTest::newRow("a device that keeps its address still holds it") << "1>1 1>1 1>12" << "0 clash 1 with 1; 1 clash 1 with 0";
    QTest::newRow("a new address kept by a device that stays clashes") << "7>7 1>7" << "0 clash 7 with 1; 1 clash 7 with 0";
    QTest::newRow("a device without a serial number keeps its address") << "1>10 -10" << "0 clash 10 with 1";
    QTest::newRow("serial-less devices sharing an address are not the plan's to solve") << "-5 -5 1>10" << "";
    QTest::newRow("a serial-less device at an unknown address holds nothing") << "-0 1>10" << "";
    QTest::newRow("two devices swapping addresses pass") << "1>2 2>1" << "";
    QTest::newRow("a device leaving an address frees it") << "10>11 1>10" << "";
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
    QTest::newRow("addresses kept by serial-less devices are skipped") << "1>1 -11 1>1 1>1" << 10 << "10 11 12 13";
    QTest::newRow("reachable devices' own addresses are not skipped") << "12>12 1>1 1>1" << 10 << "10 11 12";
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

void TestAddressPlan::job_changes_each_device_in_turn()
{
    ToolFolder folder;
    folder.install_simulator(BUS);
    OperationManager operations;
    PortGate gate;
    LogCapture log;
    AddressPlanJob job(operations, gate, {step("3001", 10), step("3002", 11)});
    job.set_auto_delete(false);
    QStringList described;
    connect(&job, &AddressPlanJob::step_started, &job, [&] { described << job.description(); });
    QSignalSpy finished(&job, &AddressPlanJob::step_finished);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
    QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Succeeded);
    QCOMPARE(described, (QStringList{"смена адреса (устройство RZ-RELAY6, серийный номер 3001)",
                                     "смена адреса (устройство RZ-RELAY6, серийный номер 3002)"}));
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[1][0].toInt(), 1);
    QVERIFY(finished[1][1].toBool());
    QCOMPARE(folder.bus_device(3001).value("modbus_id").toInt(), 10);
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), 11);
    QCOMPARE(folder.bus_device(3003).value("modbus_id").toInt(), 1);
    // Each change opens with the single change's banner, naming its new address.
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 2);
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
    AddressPlanJob job(operations, gate, {step("3001", 10), step("3003", 12), step("3002", 11)});
    job.set_auto_delete(false);
    QSignalSpy result(&job, &DeviceJob::result);
    job.start();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
    QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Failed);
    QCOMPARE(result[0][1].toString(), QString("Ошибка смены адреса (код: 5)"));
    QCOMPARE((QList<State>{job.state(0), job.state(1), job.state(2)}),
             (QList<State>{State::Changed, State::Failed, State::Pending}));
    QCOMPARE(job.failure(1), QString("Ошибка смены адреса (код: 5)"));
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), 1);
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
    let_jobs_begin();
    QVERIFY(operations.is_running());
    if (kill) {
        job.kill();
        QVERIFY(!operations.is_running());
        QTest::qWait(600);
        QVERIFY(result.isEmpty());
    } else {
        job.stop();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 10000);
        QCOMPARE(result[0][0].value<DeviceJob::Outcome>(), DeviceJob::Outcome::Succeeded);
        QCOMPARE((QList<State>{job.state(0), job.state(1)}), (QList<State>{State::Changed, State::Pending}));
        QVERIFY(log.contains("🛑 Назначение адресов остановлено: изменено 1 из 2, не начато 1"));
    }
    QCOMPARE(folder.bus_device(3002).value("modbus_id").toInt(), kill ? 1 : 11);
    QCOMPARE(folder.bus_device(3001).value("modbus_id").toInt(), 1);
    QCOMPARE(log.lines.count(" Смена адреса устройства:"), 1);
    QVERIFY(!job.is_running());
}

QTEST_GUILESS_MAIN(TestAddressPlan)
#include "tst_address_plan.moc"
