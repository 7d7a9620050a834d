// The console program as a script runs it: a process with no display, against the simulator; its exit codes,
// its output in each format and its effect on the devices.
#include "testsupport.h"
#include "json_schema.h"

#include "cli/address_plan_file.h"
#include "cli/cli_completion.h"
#include "cli/command_table.h"
#include "cli/firmware_report_file.h"

#include "core/platform/path_file.h"
#include "core/platform/system_info.h"

#if defined(RIDOZI_TEST_DOWNLOADS)
#include "helpers/http_server.h"
#endif

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/stat.h>
#endif

namespace {
// The simulated line that bus_of() builds is named "*" and answers under whatever port name it is
// asked for, so this path need not exist on the machine that runs the tests. Tests that need two
// separate lines, or a port that really is a file, use names of their own.
const QString PORT = "/dev/ttyUSB0";

// Builds one device entry of the simulator's bus file. The serial number is a qint64 because
// values such as 4267201234 lie above 2147483647, the largest signed 32-bit number. An empty
// signature stands for a device that answers without one. To differ in another field, a test
// overwrites the key in the returned object with insert(), which replaces the value that is there.
QJsonObject device(qint64 serial, int address, int speed, const QString &model, const QString &signature,
                   const QString &firmware, const QJsonObject &faults = {})
{
    // The bootloader version is the same for each device built here, and formats_parse_back()
    // expects this "1.0.0" in its CSV row. With register_131 true a device keeps its address and
    // speed through a flash; with false the flash moves it to the standard settings of the bus.
    QJsonObject object{{"serial", serial},           {"modbus_id", address},          {"baud_rate", speed},
                       {"model", model},             {"bootloader_version", "1.0.0"}, {"firmware_version", firmware},
                       {"firmware_signature", signature}, {"register_131", true}};
    // Faults are keyed by the operation they disturb, for example {"scan": {"crash": "abort"}} or
    // {"address": {"exit_code": 1}}. A device without faults gets no such key, so its entry holds
    // nothing but its settings.
    if (!faults.isEmpty())
        object.insert("faults", faults);
    return object;
}

// A bus of one line, answering on any port name: these devices, with these settings.
QByteArray bus_of(const QJsonArray &devices, const QJsonObject &settings)
{
    // The document has two parts: settings, which govern the simulator as a whole, and ports, a
    // list that here has one entry. A test with two lines, such as the_canary_goes_first_alone(),
    // has to build the document itself because this helper cannot express it.
    return QJsonDocument(QJsonObject{{"settings", settings},
                                     {"ports", QJsonArray{QJsonObject{{"name", "*"}, {"devices", devices}}}}})
        .toJson();
}

// At 9600 a relay (12) and a temperature module (3); at 19200 three new input modules, all at address 1, the
// second of which refuses an address change. The extra devices join them.
QByteArray cabinet_bus(const QJsonArray &extra = {})
{
    // The order of this list matters. Tests index rows by it, the relay before the temperature
    // module and the input modules by rising serial number. The refusing module sits in the middle
    // of its three on purpose: an assignment then yields a changed row, a failed row and a row
    // that was not started.
    QJsonArray devices{
        device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"),
        device(3000123456, 3, 9600, "RZ-TEMP4", "rztemp4", "3.0.2"),
        device(1500000101, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5"),
        device(1500000102, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5", {{"address", QJsonObject{{"exit_code", 1}}}}),
        device(1500000103, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5"),
    };
    // Extra devices go to the end, so the first five keep their positions and the row numbers used
    // by the tests still hold.
    for (const QJsonValue &added : extra)
        devices.append(added);
    // No pause between scanned devices and a flash of 100 ms in 4 steps keep the ordinary tests
    // quick. Tests that must catch a search or a flash halfway build a bus with longer times.
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4}};
    return bus_of(devices, settings);
}

// What is left of a finished run. The output is kept twice: out as decoded text for searching, and
// out_bytes exactly as written, for tests that check the byte order mark, the CRLF line ends or
// equality with a saved report.
struct Run {
    // Stays at -1 when the program did not exit by itself, that is when it crashed or was killed.
    // No row of the tests that use a Run expects -1, so such an end fails them and does not pass
    // for a refusal.
    int exit_code = -1;
    QString out;
    QString err;
    QByteArray out_bytes;
};

// The console program installed as the window program is, beside utils/<os> with the simulator as its tools.
class Installed
{
public:
    // With with_tools false the simulator is not installed and the bus is not used: a command that
    // needs a tool then ends with exit code 3. Tests of usage errors and completion scripts use
    // this to show that these answers do not depend on the tools.
    explicit Installed(const QByteArray &bus = cabinet_bus(), bool with_tools = true)
    {
        if (with_tools)
            folder.install_simulator(bus);
        // The copy keeps the file name of the built program, suffix included, because Windows
        // needs its .exe to start it and the README script calls the program by its name through
        // PATH.
        program = QDir(folder.base()).filePath(QFileInfo(RIDOZI_CLI_PROGRAM).fileName());
        QFile::copy(RIDOZI_CLI_PROGRAM, program);
        // Gives the copy the built program's own permissions, the right to execute among them.
        // Without that right start() could not run it.
        QFile(program).setPermissions(QFile(RIDOZI_CLI_PROGRAM).permissions());
        // Starting from the environment of the test process keeps PATH and the like; the lines
        // below then change what would make a run depend on the machine. Tests may add variables
        // to this member, but only before start() hands it to the process.
        environment = QProcessEnvironment::systemEnvironment();
        // A gateway in a cabinet has no display.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(name);
        // Points the program's state folder, where its log file goes, into a temporary directory
        // of this object. Each Installed thus begins without a log, and the log of the person
        // running the tests is left alone.
        environment.insert("XDG_STATE_HOME", state.path());
    }

    // Starts the program and returns at once, for tests that signal it while it runs; run() is the
    // form that waits. The process belongs to the caller, who must let it end before this object
    // goes, because the folder it works in is removed with it.
    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment);
        // Relative names in the arguments, such as "--folder .", "report.json" or
        // "rzrelay6_2.5.0.wbfw", resolve against this directory. It is the folder file() writes
        // to, so a test can create a file and pass its bare name.
        process.setWorkingDirectory(folder.base());
        process.start(program, arguments);
    }

    // Runs the program to its end and collects the result. Calls made one after another on the
    // same object meet the same bus file, so changes made by one run are what the next one finds.
    // Several tests build on this.
    Run run(const QStringList &arguments) const
    {
        QProcess process;
        start(process, arguments);
        return wait_for(process);
    }

    // The run of a started process, once it has ended.
    static Run wait_for(QProcess &process)
    {
        Run run;
        // A run that hangs is killed after 60 seconds and then shows as exit code -1. A process
        // that had already ended while the caller's event loop was running also makes
        // waitForFinished() return false; kill() does nothing to it then, and the exit code is
        // still read correctly below.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
        }
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Takes what is still unread. A caller that has read part of the output while waiting for
        // some text has to put that part back, as every_commands_report_fits_its_schema() does for
        // standard error.
        run.out_bytes = process.readAllStandardOutput();
        run.out = QString::fromUtf8(run.out_bytes);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // Writes a file under the base folder and returns its full path; an existing file of that name
    // is replaced. The name may hold a folder, as in "firmware/rzrelay6_2.5.0.wbfw", but that
    // folder must exist beforehand: if the file cannot be opened, nothing is written and the path
    // is returned all the same.
    QString file(const QString &name, const QByteArray &content) const
    {
        const QString path = QDir(folder.base()).filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(content);
        return path;
    }

    ToolFolder folder;
    QTemporaryDir state;
    QString program;
    QProcessEnvironment environment;
};

// Whether the process has ended or ends within the limit (an event loop may have seen its end already).
[[maybe_unused]] bool has_ended(QProcess &process)
{
    // The state is asked first because waitForFinished() returns false for a process that has
    // already ended. Asking that alone would fail a run that ended in good time.
    return process.state() == QProcess::NotRunning || process.waitForFinished(30000);
}

QString describe(const Run &run)
{
    // The two outputs are filled in by a single arg() call, which does not look for markers inside
    // the text it has just inserted. Chained calls would take a "%3" printed by the program for a
    // place to fill, and would garble the message of a failing test.
    return QString("exit %1\n--- stdout:\n%2--- stderr:\n%3").arg(run.exit_code).arg(run.out, run.err);
}

// The rows of CSV text as the program writes it (quoted fields hold no separators in these tests).
QList<QStringList> csv_rows(QByteArray bytes)
{
    // The three bytes of the UTF-8 byte order mark would otherwise stick to the first heading and
    // make it unequal to the expected text. The parameter is a copy, so the caller can still check
    // the mark in its own bytes.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QStringList> rows;
    // Splitting at CRLF also tests the line ends: text with bare line feeds would come out as a
    // single row and fail the row counts. Empty parts are skipped because the CRLF after the last
    // row would otherwise add an empty one.
    for (const QString &line : QString::fromUtf8(bytes).split("\r\n", Qt::SkipEmptyParts))
        rows << line.split(',');
    return rows;
}
} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot once per row that its
// "_data" twin adds. A row is read back by column name with QFETCH, so names and types must agree
// in both functions. The tests share no state: those that start the program build their own
// Installed, with its own bus, folder and log, while plan_files() and retry_reports() call the two
// readers directly, without a process.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void plan_files_data();
    void plan_files();
    void retry_reports_data();
    void retry_reports();
    void the_command_table_and_the_help_agree_data();
    void the_command_table_and_the_help_agree();
    void invocations_data();
    void invocations();
    void changes_reach_the_devices();
    void a_run_that_saw_less_than_its_line_data();
    void a_run_that_saw_less_than_its_line();
    void what_the_bus_really_is_data();
    void what_the_bus_really_is();
    void the_canary_goes_first_alone_data();
    void the_canary_goes_first_alone();
    void a_stop_before_the_write_writes_nothing_data();
    void a_stop_before_the_write_writes_nothing();
    void update_goes_on_from_where_it_stopped();
    void a_flash_that_resets_the_device_data();
    void a_flash_that_resets_the_device();
    void a_port_under_two_names_is_one_line();
    void the_log_goes_to_its_file_and_with_verbose_to_stderr();
    void formats_parse_back();
    void every_commands_json_fits_its_schema_data();
    void every_commands_json_fits_its_schema();
    void every_commands_report_fits_its_schema_data();
    void every_commands_report_fits_its_schema();
    void a_csv_report_is_what_csv_prints_data();
    void a_csv_report_is_what_csv_prints();
    void a_dry_run_plans_what_the_update_does_data();
    void a_dry_run_plans_what_the_update_does();
    void a_dry_run_writes_to_no_device();
    void a_line_gets_its_addresses_in_part();
    void update_writes_its_report();
    void update_refuses_what_it_cannot_use_before_searching_data();
    void update_refuses_what_it_cannot_use_before_searching();
    void a_port_another_program_holds();
    void ctrl_c_ends_a_scan();
    void ending_during_a_flash_data();
    void ending_during_a_flash();
    void a_cut_update_keeps_its_rows();
    void the_readme_commissioning_script();
    void progress_on_standard_error_data();
    void progress_on_standard_error();
    void completion_scripts_data();
    void completion_scripts();
    void a_time_limit_data();
    void a_time_limit();
#if defined(RIDOZI_TEST_DOWNLOADS)
    // These slots and their definitions depend on the macro that also includes the HTTP server
    // helper, so a build without it has neither the server nor the tests.
    void download();
    void update_with_the_latest_firmware_data();
    void update_with_the_latest_firmware();
#endif
};

// Inputs for the address plan reader. The good ones cover separators, byte order mark, quotes,
// headings and blank lines. The bad ones check that a single unusable line makes the whole plan an
// error, since a plan applied in part would leave devices at unexpected addresses.
void TestCli::plan_files_data()
{
    QTest::addColumn<QByteArray>("content");
    // "serial=address" pairs read, or the part of the error.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");
    QTest::newRow("header, commas, CRLF") << QByteArray("serial,address\r\n1500000101,20\r\n1500000102,21\r\n")
                                          << QStringList{"1500000101=20", "1500000102=21"} << QString();
    // Several habits of spreadsheets at once: a byte order mark, quoted fields, semicolons, a
    // heading in Russian and a blank line at the end. None of them may turn into an entry or an
    // error.
    QTest::newRow("a spreadsheet's export") << QByteArray("\xEF\xBB\xBF\"Серийный номер\";\"Адрес\"\n\"1500000101\";\"20\"\n\n")
                                            << QStringList{"1500000101=20"} << QString();
    // The zeros in front are dropped: "0001500000101" must come out as 1500000101, or it would not
    // match the serial number that a search reports.
    QTest::newRow("tabs, leading zeros") << QByteArray("0001500000101\t7\n") << QStringList{"1500000101=7"} << QString();
    QTest::newRow("a serial number twice") << QByteArray("1500000101,20\n1500000101,21\n") << QStringList{}
                                           << "строка 2: серийный номер 1500000101 указан дважды";
    // Together with the next row this pins the upper bound: 247 is accepted and 248 is refused,
    // which is the range of device addresses in Modbus.
    QTest::newRow("247, the last address") << QByteArray("1500000101,247\n") << QStringList{"1500000101=247"} << QString();
    QTest::newRow("an address out of range") << QByteArray("1500000101,248\n") << QStringList{} << "адрес 248 вне диапазона";
    QTest::newRow("a hex serial number") << QByteArray("FE57D0D2,20\n") << QStringList{} << "строка 1: ожидается";
    // 4294967296 is 2 to the power of 32, the first number that does not fit an unsigned 32-bit
    // serial number. Cut down to 32 bits it would become 0.
    QTest::newRow("a serial number past 32 bits") << QByteArray("4294967296,20\n") << QStringList{} << "строка 1: ожидается";
    QTest::newRow("a third field") << QByteArray("1500000101,20,x\n") << QStringList{} << "строка 1: ожидается";
    // A heading alone is an error and not an empty plan; otherwise a run would appear to succeed
    // while it assigns nothing.
    QTest::newRow("no device") << QByteArray("serial,address\n") << QStringList{} << "нет ни одного устройства";
}

void TestCli::plan_files()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath("plan.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes what QFile still holds in its buffer. Without it the reader could open the
    // file before the content is on disk and find it empty.
    file.close();
    const AddressPlanFile plan = read_address_plan_file(path);
    QStringList read;
    // Each pair is turned into text such as "1500000101=20", so that the comparison covers values,
    // count and order in one step and a failure shows readable entries.
    for (const auto &[serial, address] : plan.entries)
        read << serial + "=" + QString::number(address);
    // In the error rows the message is searched for a part of its text, and the entries read up to
    // that point are not looked at. A caller must therefore check the error before using the
    // entries.
    if (error.isEmpty()) {
        QCOMPARE_TEXT(plan.error, QString());
        QCOMPARE(read, entries);
    } else {
        QVERIFY2(plan.error.contains(error), qPrintable(plan.error));
    }
}

void TestCli::retry_reports_data()
{
    QTest::addColumn<QByteArray>("content");
    // The serial numbers read as not done, then as done; or the part of the error.
    QTest::addColumn<QStringList>("not_done");
    QTest::addColumn<QStringList>("done");
    QTest::addColumn<QString>("error");
    // The full heading of an update report, 13 columns with the two code columns last. It begins
    // with a byte order mark, as the program's own CSV does, which the reader has to accept.
    const QByteArray header = "\xEF\xBB\xBFПорт,Скорость,Адрес,Серийный номер,Устройство,Сигнатура,Версия до,Файл,Версия после,"
                              "Итог,Причина,Код итога,Код причины\r\n";
    // The outcome code decides: updated and unchanged count as done, while skipped, failed and
    // not_started have to be tried again. In the row of serial number 14 the reason is quoted and
    // holds a comma; a reader that split at that comma would shift the codes one column to the
    // right and misjudge the device.
    QTest::newRow("each outcome")
        << header + "/dev/ttyUSB0,9600,1,11,,,,,,обновлено,,updated,\r\n"
                    "/dev/ttyUSB0,9600,2,12,,,,,,пропущено,версия не старше файла,unchanged,up_to_date\r\n"
                    "/dev/ttyUSB0,9600,3,13,,,,,,пропущено,нет файла,skipped,no_file\r\n"
                    "/dev/ttyUSB0,9600,4,14,,,,,,ошибка,\"Ошибка прошивки (код: 4), снова\",failed,flash_failed\r\n"
                    "/dev/ttyUSB0,9600,5,15,,,,,,не начато,остановлено после ошибки,not_started,after_failure\r\n"
        << QStringList{"13", "14", "15"} << QStringList{"11", "12"} << QString();
    // Eleven columns, no code columns, no byte order mark and bare line feeds. Here the wording
    // must decide. "пропущено" alone would not be enough, since a missing file can be its reason
    // as well; it is the reason "версия не старше файла" that makes serial number 12 count as
    // done.
    QTest::newRow("a report from before the codes, by its words")
        << QByteArray("Порт,Скорость,Адрес,Серийный номер,Устройство,Сигнатура,Версия до,Файл,Версия после,Итог,Причина\n"
                      "COM3,9600,1,11,,,,,,обновлено,\n"
                      "COM3,9600,2,12,,,,,,пропущено,версия не старше файла\n"
                      "COM3,9600,3,13,,,,,,не начато,\n")
        << QStringList{"13"} << QStringList{"11", "12"} << QString();
    // An address plan is also CSV with serial numbers. It must be refused, because taking it for a
    // report in which nothing is done, or everything is, would steer the retry wrongly.
    QTest::newRow("another CSV") << QByteArray("serial,address\n1500000101,20\n") << QStringList{} << QStringList{}
                                 << "это не отчёт об обновлении прошивок";
}

void TestCli::retry_reports()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, not_done);
    QFETCH(QStringList, done);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QFile file(dir.filePath("report.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const FirmwareReportFile report = read_firmware_report_file(file.fileName());
    // One condition for both kinds of row: no error text expected means that the error must be
    // empty, otherwise it must contain the part given. The lists are compared below in either
    // case, so a refused file has to leave both of them empty.
    QVERIFY2(error.isEmpty() ? report.error.isEmpty() : report.error.contains(error), qPrintable(report.error));
    const auto serials = [](const QList<ReportedDevice> &devices) {
        QStringList list;
        for (const ReportedDevice &device : devices)
            list << device.serial;
        return list;
    };
    QCOMPARE(serials(report.not_done), not_done);
    QCOMPARE(serials(report.done), done);
}

void TestCli::the_command_table_and_the_help_agree_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("options"); // the command's own; empty for a command the table lacks
    // The rows come from the command table itself, so a command added there is held against the
    // help without a change here.
    for (const CommandSpec &command : command_table())
        QTest::newRow(qPrintable(command.name)) << command.name << command.options;
    // The counter-example: it must be missing from the help and must get the "unknown command"
    // error, which shows that the test can tell the two cases apart.
    QTest::newRow("a command the table lacks") << "erase" << QStringList{};
}

void TestCli::the_command_table_and_the_help_agree()
{
    QFETCH(QString, command);
    QFETCH(QStringList, options);
    const bool known = find_command(command) != nullptr;
    // A command's usage starts a line of the help; its options stand in that usage.
    const QString help = cli_help();
    // Looks for the command at the start of a help line, indented by two spaces and followed by a
    // space or a line end. The closing class keeps a name from matching a longer one that begins
    // with it, and the escaping keeps a hyphen from being read as part of the pattern. The result
    // is -1 when the help has no such line.
    const qsizetype at = help.indexOf(QRegularExpression("\\n  " + QRegularExpression::escape(command) + "[ \\n]"));
    QCOMPARE(at >= 0, known);
    // The usage reaches from the command's line to the first line indented by exactly six spaces,
    // where its description begins. An option mentioned in the description alone is therefore not
    // enough. For the unknown command this text is not used, as its list of options is empty.
    const QString usage = help.mid(at, help.indexOf(QRegularExpression("\\n {6}\\S"), at) - at);
    // as_const keeps the loop from detaching, and so copying, the shared list that QFETCH
    // returned.
    for (const QString &option : std::as_const(options))
        QVERIFY2(usage.contains("--" + option), qPrintable(option + "\n" + usage));
    // An option of no command is refused as the command's own, or the command itself is unknown: usage, exit 2.
    const Installed cli(cabinet_bus(), false);
    // The tools are not installed here, yet the expected exit code is 2 and not 3: wrong usage is
    // reported before the program looks for its tools.
    const Run run = cli.run({command, "--no-such-option"});
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(known ? "у команды " + command + " нет параметра --no-such-option" : "неизвестная команда «" + command + "»"),
             qPrintable(describe(run)));
}

// A table of single calls with their exit codes: 0 done, 1 refused or failed, 2 wrong usage, 3 a
// tool is missing, 5 done in part. Each row runs against a fresh bus, so rows that change a device
// do not influence the others. The texts are parts that must occur, in no particular order.
void TestCli::invocations_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("with_tools");
    QTest::addColumn<int>("exit_code");
    // Texts the standard output must hold, and the standard error.
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    const QStringList scan9600{"scan", "--port", PORT, "--speed", "9600"};
    QTest::newRow("help") << QStringList{"--help"} << true << 0 << QStringList{"Коды завершения:", "130  прервано"}
                          << QStringList{};
    QTest::newRow("ports") << QStringList{"ports"} << true << 0 << QStringList{"Выбирается программой"} << QStringList{};
    // Without --details no device is asked for its versions, so those columns show "N/A". The
    // progress text is expected on standard error, which leaves standard output to the table.
    QTest::newRow("scan at one speed")
        << scan9600 << true << 0 << QStringList{"RZ-RELAY6", "4267201234", "RZ-TEMP4", "N/A"}
        << QStringList{"Поиск на порту /dev/ttyUSB0 на скорости 9600"};
    // The three input modules share address 1: whose answer a query there gets cannot be told, so none is asked.
    QTest::newRow("scan at every speed with details")
        << QStringList{"scan", "--port", PORT, "--all-speeds", "--details"} << true << 5
        << QStringList{"1500000103", "2.4.1", "rzrelay6"}
        << QStringList{"скорость 19200: найдено устройств: 3", "Получение версий и сигнатур",
                       "RZ-INPUT8 (адрес 1, серийный номер 1500000103): версии и сигнатура не различимы"};
    // No device at this speed is exit code 1, but the table's headings are still printed. A script
    // that reads the output gets the same columns whether or not something was found.
    QTest::newRow("scan finds nothing") << QStringList{"scan", "--port", PORT, "--speed", "57600"} << true << 1
                                        << QStringList{"Серийный номер"} << QStringList{"устройства не найдены"};
    // Asking for what is already so is refused with exit code 1 and writes nothing. The row below
    // does the same for the speed.
    QTest::newRow("address unchanged")
        << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--address", "12", "--to", "12"} << true << 1
        << QStringList{} << QStringList{"адрес устройства совпадает"};
    QTest::newRow("speed unchanged")
        << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "12", "--to", "9600"} << true << 1
        << QStringList{} << QStringList{"скорость устройства совпадает"};
    // Address 3 belongs to the temperature module on the same line at the same speed. The error
    // has to name --force, the way to do it on purpose, which changes_reach_the_devices() then
    // uses.
    QTest::newRow("address taken")
        << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--serial", "4267201234", "--to", "3"} << true
        << 1 << QStringList{} << QStringList{"адрес 3 уже занят", "--force"};
    QTest::newRow("no such device")
        << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "99", "--to", "19200"} << true << 1
        << QStringList{} << QStringList{"устройство с адресом 99 не найдено"};
    // The request would reach three modules at once. The error must list their serial numbers and
    // --serial, so that the user can choose one without another search.
    QTest::newRow("an address several devices share")
        << QStringList{"set-address", "--port", PORT, "--speed", "19200", "--address", "1", "--to", "30"} << true << 1
        << QStringList{} << QStringList{"несколько устройств", "1500000101, 1500000102, 1500000103", "--serial"};
    // The signature is taken from the file name, rzrelay6, and compared with what the device at
    // address 3 reports, rztemp4. Both have to be known before the write, because the refusal must
    // come without starting one.
    QTest::newRow("firmware of another signature")
        << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "3", "--file", "rzrelay6_2.5.0.wbfw"}
        << true << 1 << QStringList{} << QStringList{"не подходит", "rztemp4"};
    // "rzrelay6e" begins with "rzrelay6", the device's own signature. A comparison by prefix would
    // let the wrong image through, so the part of the file name before the underscore has to match
    // as a whole.
    QTest::newRow("firmware of a model whose signature begins with the device's")
        << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", "rzrelay6e_3.0.0.wbfw"}
        << true << 1 << QStringList{} << QStringList{"не подходит", "rzrelay6e", "rzrelay6_<версия>.wbfw", "--force"};
    // The device is the dimmer that invocations() adds at 38400. Without a signature nothing shows
    // that the file fits, so the flash is refused unless it is forced, even though the device
    // answers.
    QTest::newRow("flash onto a device that reports no signature")
        << QStringList{"flash", "--port", PORT, "--speed", "38400", "--address", "27", "--file", "rzrelay6_2.5.0.wbfw"}
        << true << 1 << QStringList{} << QStringList{"по адресу 27", "не сообщило сигнатуру", "для сигнатуры rzrelay6", "--force"};
    QTest::newRow("flash where no device answers")
        << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "99", "--file", "rzrelay6_2.5.0.wbfw"}
        << true << 1 << QStringList{} << QStringList{"по адресу 99", "не ответило ни при поиске", "--force"};
    // The addresses go out in the order of the search: the relay moves from 12 to 1 and the
    // temperature module from 3 to 2. The checked rows run up to the CRLF, so they also fix the
    // empty reason, the code "changed" and the empty reason code at the end.
    QTest::newRow("a line's addresses from 1")
        << QStringList{"assign", "--port", PORT, "--speed", "9600", "--start", "1", "--format", "csv"} << true << 0
        << QStringList{"4267201234,RZ-RELAY6,12,1,изменён,,changed,\r\n", "3000123456,RZ-TEMP4,3,2,изменён,,changed,\r\n"}
        << QStringList{"[2/2]"};
    // 245, 246, 247 for four devices: one would be left at its old address.
    QTest::newRow("a start that leaves too few addresses changes nothing")
        << QStringList{"assign", "--port", PORT, "--speed", "19200", "--start", "246"} << true << 1 << QStringList{}
        << QStringList{"свободных адресов 2, а устройств 3: не хватает 1", "Ни один адрес не изменён"};
    // The accepted side of the bound; further down the same command with 248 is refused as wrong
    // usage.
    QTest::newRow("247 is an address") << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--address", "12",
                                                       "--to", "247"}
                                       << true << 0 << QStringList{"247"} << QStringList{};
    // The error repeats the bad value and lists the speeds that can be used, of which the test
    // looks for the last one.
    QTest::newRow("a speed not in the list is wrong usage")
        << QStringList{"scan", "--port", PORT, "--speed", "9601"} << true << 2 << QStringList{} << QStringList{"9601", "115200"};
    QTest::newRow("plan file missing") << QStringList{"assign", "--port", PORT, "--speed", "9600", "--plan", "none.csv"}
                                       << true << 2 << QStringList{} << QStringList{"none.csv"};
    // The same arguments as the plain scan above, but without the tools: the usage is right, so
    // the exit code is 3 and a script can tell a broken installation from a wrong call.
    QTest::newRow("scanner missing") << scan9600 << false << 3 << QStringList{} << QStringList{"не найдена утилита"};
    QTest::newRow("a time limit without its unit's sense")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "5 minutes"} << true << 2 << QStringList{}
        << QStringList{"--timeout: длительность вида 90s, 15m или 2h, а не «5 minutes»"};
    // A limit of zero would end a run before it begins, so it is treated as wrong usage. The ports
    // command shows that the option is checked for commands that finish at once, too.
    QTest::newRow("a time limit of nothing") << QStringList{"ports", "--timeout", "0s"} << true << 2 << QStringList{}
                                             << QStringList{"«0s»"};
    // Qt's timers count in int milliseconds: a limit longer than that wrapped into a short one or one that never fired.
    QTest::newRow("a week to the millisecond is the longest time limit")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "604800000ms"} << true << 0
        << QStringList{"4267201234"} << QStringList{};
    // A week is 7 × 24 = 168 hours, or 604800 seconds. The row above uses exactly that, written in
    // milliseconds, and is accepted; one second more is refused, and the message names the bound.
    QTest::newRow("a time limit a second past a week is wrong usage, the bound named")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "604801s"} << true << 2 << QStringList{}
        << QStringList{"--timeout: не больше 168h (7 суток), а не «604801s»"};
    // 4294968 seconds are 4294968000 ms. Less 2 to the power of 32, which is 4294967296, that
    // leaves 704, so a limit of almost 50 days would have ended the run in under a second.
    QTest::newRow("a time limit an int timer wraps into under a second is wrong usage")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "4294968s"} << true << 2 << QStringList{}
        << QStringList{"не больше 168h"};
    // 700 hours are 2520000000 ms, more than the 2147483647 an int can hold. Wrapped to 32 bits
    // this is a negative number, which no timer can wait for.
    QTest::newRow("a time limit an int timer takes for negative is wrong usage")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "700h"} << true << 2 << QStringList{}
        << QStringList{"не больше 168h"};
    // Twenty nines exceed even the unsigned 64-bit range, so reading the number fails. The message
    // must still speak of the bound and not of the form, because the form of the value is right.
    QTest::newRow("a count of more digits than a 64-bit number holds is past the bound")
        << QStringList{"ports", "--timeout", "99999999999999999999h"} << true << 2 << QStringList{}
        << QStringList{"не больше 168h"};
    QTest::newRow("no command") << QStringList{} << true << 2 << QStringList{} << QStringList{"не указана команда"};
    QTest::newRow("unknown command") << QStringList{"erase"} << true << 2 << QStringList{} << QStringList{"«erase»"};
    // --port is a valid option of other commands. It is refused here because ports does not take
    // it; ignoring it would let the user believe that the list had been narrowed.
    QTest::newRow("option of another command") << QStringList{"ports", "--port", PORT} << true << 2 << QStringList{}
                                               << QStringList{"нет параметра --port"};
    // The two options contradict each other. Neither is given preference; the call is refused.
    QTest::newRow("speed and every speed") << QStringList{"scan", "--port", PORT, "--speed", "9600", "--all-speeds"}
                                           << true << 2 << QStringList{} << QStringList{"--all-speeds"};
    QTest::newRow("address out of range")
        << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--address", "12", "--to", "248"} << true << 2
        << QStringList{} << QStringList{"от 1 до 247"};
    QTest::newRow("speed not in the list")
        << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "12", "--to", "1200"} << true << 2
        << QStringList{} << QStringList{"115200"};
    QTest::newRow("option without its value") << QStringList{"scan", "--port"} << true << 2 << QStringList{}
                                              << QStringList{"нет значения"};
    QTest::newRow("unknown format") << QStringList{"ports", "--format", "xml"} << true << 2 << QStringList{}
                                    << QStringList{"«xml»"};
    // A missing input file counts as wrong usage, exit code 2, like the missing plan above. A file
    // that exists but does not fit the device is a refusal with exit code 1.
    QTest::newRow("firmware file missing")
        << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", "none.wbfw"} << true << 2
        << QStringList{} << QStringList{"файл прошивки не найден"};
    // The ending of the name chooses the format of the report, so a name without a known ending
    // cannot be used. This is found before the search, and the run leaves the devices alone. The
    // next row checks the same for update with a name that has no ending at all.
    QTest::newRow("a report that is neither JSON nor CSV")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--report", "report.txt"} << true << 2 << QStringList{}
        << QStringList{"--report: имя отчёта должно оканчиваться на .json или .csv, а не «report.txt»"};
    QTest::newRow("an update's report without its kind")
        << QStringList{"update", "--port", PORT, "--folder", ".", "--report", "report"} << true << 2 << QStringList{}
        << QStringList{"«report»"};
    // The scan itself succeeds and its table is printed, yet the exit code is 1. With 0 a script
    // would go on and look for a report that does not exist.
    QTest::newRow("a report that cannot be written fails a run that was done")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--report", "no-such-folder/report.json"} << true << 1
        << QStringList{"4267201234"} << QStringList{"Ошибка: отчёт не сохранён в no-such-folder/report.json"};
    // Only a web address makes sense as a server; a file address is refused before anything is
    // requested or saved.
    QTest::newRow("a server that is no web address")
        << QStringList{"download", "--signature", "rzrelay6", "--to", ".", "--server", "file:///etc"} << true << 2
        << QStringList{} << QStringList{"--server"};
}

void TestCli::invocations()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, with_tools);
    QFETCH(int, exit_code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    // A dimmer at 38400 that answers without a signature.
    const Installed cli(cabinet_bus({device(1100200300, 27, 38400, "RZ-DIMMER2", "", "1.0.0")}), with_tools);
    // Both images are there for each row, whether it uses them or not. Their content is arbitrary
    // text: in these rows the program judges a file by its name, which carries the signature and
    // the version.
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    cli.file("rzrelay6e_3.0.0.wbfw", "image of another relay");
    const Run run = cli.run(arguments);
    // The exit code is checked first, and the message of each check contains both outputs, so a
    // failing row can be understood without running it again by hand.
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    for (const QString &text : out)
        QVERIFY2(run.out.contains(text), qPrintable(text + "\n" + describe(run)));
    for (const QString &text : err)
        QVERIFY2(run.err.contains(text), qPrintable(text + "\n" + describe(run)));
    // Standard output carries the result alone: no log line, no progress.
    QVERIFY2(!run.out.contains("Поиск на порту") && !run.out.contains("✅"), qPrintable(describe(run)));
    // A refusal comes before anything is said to start.
    if (exit_code == 1)
        QVERIFY2(!run.err.contains(" → "), qPrintable(describe(run)));
}

// The steps build on one another and must stay in this order. The relay is flashed at address 12,
// then moved to 14 by its serial number, and is addressed as 14 in the last step, which puts it on
// 7, the address of the extra temperature module.
void TestCli::changes_reach_the_devices()
{
    // A third device at 9600 for an address taken on purpose.
    const Installed cli(cabinet_bus({device(3000123457, 7, 9600, "RZ-TEMP4", "rztemp4", "3.0.2")}));
    const QString firmware = cli.file("rzrelay6_2.5.0.wbfw", "relay image");

    Run run = cli.run({"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", firmware});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // Read from the simulator's bus file and not from the program's output, so a program that
    // merely claims success would fail here.
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), QString("2.5.0"));
    // The row shows the version the device reports after the update.
    QVERIFY2(run.out.contains(QRegularExpression(" 12 .* 2\\.5\\.0 +rzrelay6")), qPrintable(describe(run)));
    // Standard error is a pipe in this run, so the progress comes as lines with a percentage. The
    // bar that a terminal gets is the subject of progress_on_standard_error().
    QVERIFY2(run.err.contains("Прошивка: 100%"), qPrintable(describe(run)));

    run = cli.run({"set-address", "--port", PORT, "--speed", "9600", "--serial", "4267201234", "--to", "14"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(cli.folder.bus_device(4267201234).value("modbus_id").toInt(), 14);
    QVERIFY2(run.out.contains(QRegularExpression("RZ-RELAY6 +14 +4267201234")), qPrintable(describe(run)));

    // The temperature module leaves 9600 with this step. From here on the search at 9600 finds the
    // relay and the extra module, which is what the last step needs.
    run = cli.run({"set-speed", "--port", PORT, "--speed", "9600", "--address", "3", "--to", "38400"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(cli.folder.bus_device(3000123456).value("baud_rate").toInt(), 38400);

    // A taken address is given with --force only.
    run = cli.run({"set-address", "--port", PORT, "--speed", "9600", "--address", "14", "--to", "7", "--force"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(cli.folder.bus_device(4267201234).value("modbus_id").toInt(), 7);
}

// Cases in which the search or the query for details breaks off after the first device has been
// seen. What was found is still printed, but the exit code must not be 0, or a script would take
// an incomplete list for the whole line.
void TestCli::a_run_that_saw_less_than_its_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("faults"); // of the temperature module, listed after the relay
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QStringList scan{"scan", "--port", PORT, "--speed", "9600"};
    const QStringList update{"update", "--port", PORT, "--speed", "9600", "--folder", "."};
    // Both faults belong to the second device of the bus, so the relay has been reported by the
    // time the scanner fails. One lets the scanner crash, the other lets it end in order with an
    // error code; the messages have to differ accordingly.
    const QJsonObject crash{{"scan", QJsonObject{{"crash", "abort"}}}};
    const QJsonObject exits{{"scan", QJsonObject{{"exit_code", 1}}}};
    QTest::newRow("scan: the scanner crashes after a device") << scan << crash << 1 << "4267201234" << "сканер завершился аварийно";
    QTest::newRow("scan: the scanner exits 1 after a device") << scan << exits << 1 << "4267201234" << "сканер завершился с кодом 1";
    // The relay runs 2.4.1 and has a file with 2.5.0, so it would be updated on a complete search.
    // The expected code search_incomplete shows that it is left alone because a device not listed
    // might share its address.
    QTest::newRow("update: nothing is written to a line whose search was not whole") << update << crash << 1 << "search_incomplete"
                                                                                     << "поиск не завершён";
    // Here the search is complete and only the query for versions fails, so this is a run done in
    // part, exit code 5. In JSON the missing version is null, not a text that could be mistaken
    // for one.
    QTest::newRow("scan --details: a device that tells no versions")
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--details", "--format", "json"}
        << QJsonObject{{"info", QJsonObject{{"exit_code", 4}}}} << 5 << "\"firmware\": null" << "версии и сигнатура не получены";
}

void TestCli::a_run_that_saw_less_than_its_line()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, faults);
    QFETCH(int, exit_code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The temperature module already has the version of its file, 3.1.0. The relay is the one
    // device an update could write to, which makes the update row a test of the refusal and not of
    // a lack of work.
    const Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"),
                                device(3000123456, 3, 9600, "RZ-TEMP4", "rztemp4", "3.1.0", faults)},
                               {{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4}}));
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    cli.file("rztemp4_3.1.0.wbfw", "temperature image");
    const Run run = cli.run(arguments);
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(out), qPrintable(describe(run)));
    QVERIFY2(run.err.contains(err), qPrintable(describe(run)));
}

namespace {
// "serial address speed version" of every device on the bus, in file order.
QStringList bus_state(const ToolFolder &folder)
{
    // Gives the whole bus as short lines, for example "1001 12 9600 2.4.1". Comparing this list
    // catches a change to a neighbouring device just as well as a missing change to the intended
    // one.
    QStringList state;
    for (const QJsonValue &port : folder.read_bus().value("ports").toArray()) {
        for (const QJsonValue &value : port.toObject().value("devices").toArray()) {
            const QJsonObject device = value.toObject();
            // The serial number is read with toInteger(), which returns 64 bits, because serial
            // numbers may exceed the range of toInt(). Address and speed fit an int.
            state << QString("%1 %2 %3 %4")
                         .arg(device.value("serial").toInteger())
                         .arg(device.value("modbus_id").toInt())
                         .arg(device.value("baud_rate").toInt())
                         .arg(device.value("firmware_version").toString());
        }
    }
    return state;
}

// Turns a device into one that loses its settings in a flash: afterwards it answers at the
// standard address and speed of the bus. It works on a copy, so the object passed in stays as it
// was.
QJsonObject without_register_131(QJsonObject device)
{
    device.insert("register_131", false);
    return device;
}
} // namespace

// Cases in which the bus differs from what the program can see, or changes under its hands. Each
// row states the complete bus afterwards. For refused commands that is the bus as it was, so a
// write to a device that the program did not know of would show.
void TestCli::what_the_bus_really_is_data()
{
    QTest::addColumn<QJsonArray>("devices");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    // Both texts are searched for in standard output and standard error together. An empty unsaid
    // means that nothing is forbidden.
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("unsaid");
    // The bus after the run: "serial address speed version" of each device.
    QTest::addColumn<QStringList>("bus_after");
    const QJsonObject crash{{"scan", QJsonObject{{"crash", "abort"}}}};
    // Two relays at one address; the second's scan crashes the scanner, so the search lists the first alone.
    const QJsonArray unseen{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"),
                            device(1002, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1", crash),
                            device(1003, 21, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")};
    // The same values as before the run: none of the four commands tried on this bus may write
    // anything.
    const QStringList unseen_after{"1001 12 9600 2.4.1", "1002 12 9600 2.4.1", "1003 21 9600 2.4.1"};
    const QString incomplete = "не завершён (сканер завершился аварийно)";
    const QStringList at_12{"--port", PORT, "--speed", "9600", "--address", "12"};
    QTest::newRow("a crashed search: flash at an address it may share is refused")
        << unseen << QStringList{"flash"} + at_12 + QStringList{"--file", "rzrelay6_2.5.0.wbfw"} << 1 << incomplete << ""
        << unseen_after;
    // The search lists 1001 at address 12 but not 1002, which shares it. A speed change sent to 12
    // would move both relays, though the user was told of one.
    QTest::newRow("a crashed search: set-speed is refused") << unseen << QStringList{"set-speed"} + at_12 + QStringList{"--to", "19200"}
                                                            << 1 << incomplete << "" << unseen_after;
    // Addresses are to be counted from 21, which 1003 already has, and the relay that was not
    // listed could sit on whatever address is chosen next. With the search incomplete no address
    // can be called free, so nothing is assigned.
    QTest::newRow("a crashed search: assign gives no address an unlisted device may have")
        << unseen << QStringList{"assign", "--port", PORT, "--speed", "9600", "--start", "21"} << 1 << incomplete << ""
        << unseen_after;
    QTest::newRow("a crashed search: update skips the line's devices")
        << unseen << QStringList{"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--format", "csv"} << 1
        << "search_incomplete" << "" << unseen_after;

    // A temperature module at 12/9600; a relay at 12/19200 that the flash moves to 1/9600.
    const QJsonArray beside{device(3001, 12, 9600, "RZ-TEMP4", "rztemp4", "3.0.2"),
                            without_register_131(device(1001, 12, 19200, "RZ-RELAY6", "rzrelay6", "2.4.1"))};
    // Used for the restore cases below. The flash succeeds and moves the relay from 12 at 19200 to
    // 1 at 9600; the program then has to bring it back without ever giving a command that a second
    // device would obey.
    const QStringList flash_relay{"flash", "--port", PORT, "--speed", "19200", "--address", "12", "--file", "rzrelay6_2.5.0.wbfw"};
    // From 1 at 9600 two orders are possible. Address first would put the relay on 12 at 9600,
    // where module 3001 answers, and the speed command would then reach both. Speed first leads
    // over 1 at 19200, which is free, and then to 12 at 19200.
    QTest::newRow("the restore puts the speed back first where its address is another's at the standard speed")
        << beside << flash_relay << 0 << "восстановлено: адрес 12, 19200" << ""
        << QStringList{"3001 12 9600 3.0.2", "1001 12 19200 2.5.0"};
    // Adds a device at 1 at 19200, which blocks the other order as well: speed first now meets
    // 4001, address first still meets 3001. The way back has to go through an address that neither
    // of them uses.
    QJsonArray blocked = beside;
    blocked.append(device(4001, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5"));
    QTest::newRow("the restore goes through a free address where either order would reach another")
        << blocked << flash_relay << 0 << "восстановлено: адрес 12, 19200" << ""
        << QStringList{"3001 12 9600 3.0.2", "1001 12 19200 2.5.0", "4001 1 19200 1.4.5"};
    // The restore's own search of 9600 crashes after listing the relay there: whom a write would reach is unknown.
    QTest::newRow("the restore leaves a device where the search at its speed ended early")
        << QJsonArray{without_register_131(device(1001, 12, 19200, "RZ-RELAY6", "rzrelay6", "2.4.1")),
                      device(3001, 12, 9600, "RZ-TEMP4", "rztemp4", "3.0.2", crash)}
        << flash_relay << 1 << "устройство оставлено там, где отвечает: адрес 1, 9600" << ""
        << QStringList{"1001 1 9600 2.5.0", "3001 12 9600 3.0.2"};
    // Two modules share the standard address at the standard speed; the third's flash with -j lands it there.
    QTest::newRow("update puts a reset device back from among others at the standard address")
        << QJsonArray{device(1501, 1, 9600, "RZ-INPUT8", "rzinput8", "1.4.5"), device(1502, 1, 9600, "RZ-INPUT8", "rzinput8", "1.4.5"),
                      without_register_131(device(1503, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5"))}
        << QStringList{"update", "--port", PORT, "--folder", ".", "--format", "csv"} << 5 << "reset_restored" << ""
        << QStringList{"1501 1 9600 1.4.5", "1502 1 9600 1.4.5", "1503 1 19200 1.5.0"};

    // The relay would arrive at 12 on 9600, where a temperature module already has that address.
    // The conflict cannot be seen at the relay's own speed of 19200, so the program must also look
    // at the target speed before it writes.
    QTest::newRow("set-speed onto an address another device has at the new speed is refused")
        << QJsonArray{device(1001, 12, 19200, "RZ-RELAY6", "rzrelay6", "2.4.1"), device(3001, 12, 9600, "RZ-TEMP4", "rztemp4", "3.0.2")}
        << QStringList{"set-speed", "--port", PORT, "--speed", "19200", "--address", "12", "--to", "9600"} << 1
        << "на скорости 9600 по адресу 12 уже отвечает" << "" << QStringList{"1001 12 19200 2.4.1", "3001 12 9600 3.0.2"};
    // The flasher reports success, but the device keeps its version. The program must compare the
    // version after the flash with the one the file promises and fail with exit code 1, and not
    // rely on the tool's word.
    QTest::newRow("a flash the device did not take fails")
        << QJsonArray{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1", {{"flash", QJsonObject{{"no_effect", true}}}})}
        << QStringList{"flash"} + at_12 + QStringList{"--file", "rzrelay6_2.5.0.wbfw"} << 1
        << "версия прошивки не изменилась: 2.4.1" << "" << QStringList{"1001 12 9600 2.4.1"};

    // Relays newer than, equal to and older than the file.
    const QJsonArray versions{device(1001, 11, 9600, "RZ-RELAY6", "rzrelay6", "2.6.0"),
                              device(1002, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.5.0"),
                              device(1003, 13, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")};
    const QStringList update{"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--format", "csv"};
    // With the file at 2.5.0, the relay at 2.6.0 is newer and the one at 2.5.0 is equal; both are
    // left alone, and 1003 goes from 2.4.1 to 2.5.0. The forbidden text is the row that a
    // downgrade of 1001 would produce. Devices that need nothing do not make the run partial,
    // hence exit code 0.
    QTest::newRow("update flashes only what is older than its file")
        << versions << update << 0 << "1002,RZ-RELAY6,rzrelay6,2.5.0,rzrelay6_2.5.0.wbfw,,не требуется,версия не старше файла,unchanged,up_to_date"
        << "2.6.0,rzrelay6_2.5.0.wbfw,2.5.0" << QStringList{"1001 11 9600 2.6.0", "1002 12 9600 2.5.0", "1003 13 9600 2.5.0"};
    // The same three relays, now with --all: even the one at 2.6.0 gets the file and ends at the
    // lower version 2.5.0.
    QTest::newRow("update --all flashes every device that has a file")
        << versions << update + QStringList{"--all"} << 0 << "2.6.0,rzrelay6_2.5.0.wbfw,2.5.0,обновлено" << ""
        << QStringList{"1001 11 9600 2.5.0", "1002 12 9600 2.5.0", "1003 13 9600 2.5.0"};
    // The device did answer, though with a damaged message. Calling this "no answer" would send
    // the user looking for a missing device in place of a disturbed line, so that wording is
    // forbidden.
    QTest::newRow("scan --details: a checksum error is not called no answer")
        << QJsonArray{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1",
                             {{"info", QJsonObject{{"exit_code", 4}, {"stderr", "Error: checksum mismatch in the answer"}}}})}
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--details"} << 5 << "версии получены не от всех устройств"
        << "нет ответа" << QStringList{"1001 12 9600 2.4.1"};
    // A query to address 12 would be answered by one of two relays with different versions. The
    // forbidden "2.5.0" is the version of the first; if it appeared, a row would show a version
    // that may belong to the other device.
    QTest::newRow("scan --details: devices sharing an address are not given one device's versions")
        << QJsonArray{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.5.0"), device(1002, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")}
        << QStringList{"scan", "--port", PORT, "--speed", "9600", "--details", "--format", "csv"} << 5
        << "RZ-RELAY6 (адрес 12, серийный номер 1002): версии и сигнатура не различимы" << "2.5.0"
        << QStringList{"1001 12 9600 2.5.0", "1002 12 9600 2.4.1"};
    // One relay is updated and the dimmer has no file, so the exit code is 5. The comparison is
    // case-sensitive: the summary may contain "ошибок 0", but not the capitalised "Ошибка" that
    // begins an error message.
    QTest::newRow("a run done in part says so, not as an error")
        << QJsonArray{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"), device(1004, 14, 9600, "RZ-DIMMER2", "rzdimmer2", "1.0.0")}
        << update << 5 << "Сделано не всё: обновлены не все устройства: обновлено 1, не требуется 0, пропущено 1, ошибок 0"
        << "Ошибка" << QStringList{"1001 12 9600 2.5.0", "1004 14 9600 1.0.0"};
}

void TestCli::what_the_bus_really_is()
{
    QFETCH(QJsonArray, devices);
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, said);
    QFETCH(QString, unsaid);
    QFETCH(QStringList, bus_after);
    // The two standard values say where a flash leaves a device without register 131: address 1 at
    // 9600. The expected messages and bus states of the rows depend on them.
    const Installed cli(bus_of(devices, {{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4},
                                         {"standard_modbus_id", 1}, {"standard_baud_rate", 9600}}));
    // Files for three signatures and none for rzdimmer2, which the row of the partly done run
    // relies on. A new row has to take these versions into account, as update picks its files from
    // this folder.
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    cli.file("rztemp4_3.1.0.wbfw", "temperature image");
    cli.file("rzinput8_1.5.0.wbfw", "input image");
    const Run run = cli.run(arguments);
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    // Both outputs are joined because the expected text may be a result row on standard output or
    // a message on standard error, depending on the command.
    QVERIFY2((run.out + run.err).contains(said), qPrintable(describe(run)));
    QVERIFY2(unsaid.isEmpty() || !(run.out + run.err).contains(unsaid), qPrintable(describe(run)));
    QCOMPARE_TEXT(bus_state(cli.folder), bus_after);
}

// The two rows are opposites: the same bus and files, and one option decides whether the second
// line may start before the first device is finished.
void TestCli::the_canary_goes_first_alone_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("alone_first");
    QTest::newRow("--canary: one device alone, then the rest") << "--canary" << true;
    QTest::newRow("--only-older: the lines side by side") << "--only-older" << false;
}

void TestCli::the_canary_goes_first_alone()
{
    QFETCH(QString, option);
    QFETCH(bool, alone_first);
    // One relay on each of two lines, each flash long enough to overlap the other's.
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 1500}, {"flash_steps", 5}};
    const QJsonArray lines{QJsonObject{{"name", "/dev/ttyRZ0"}, {"devices", QJsonArray{device(1001, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")}}},
                           QJsonObject{{"name", "/dev/ttyRZ1"}, {"devices", QJsonArray{device(1002, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")}}}};
    // The document is built directly because it needs two named ports. With the "*" port both
    // names would lead to the same devices, and nothing would run side by side.
    const Installed cli(QJsonDocument(QJsonObject{{"settings", settings}, {"ports", lines}}).toJson());
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // Two ports are given by repeating --port. The relays have the same address and speed but are
    // on different lines, so they do not disturb each other.
    const Run run = cli.run({"update", "--port", "/dev/ttyRZ0", "--port", "/dev/ttyRZ1", "--speed", "9600", "--folder", ".", option});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(run.err.contains("Сначала одно устройство (--canary)"), alone_first);
    const qsizetype first_done = run.err.indexOf("/dev/ttyRZ0 9600 RZ-RELAY6 (адрес 12, серийный номер 1001): обновлено");
    const qsizetype second_begun = run.err.indexOf("/dev/ttyRZ1 9600 RZ-RELAY6 (адрес 12, серийный номер 1002): проверка…");
    // Both positions must exist before they are compared. A missing text gives -1, which is
    // smaller than any position found and would make the next check pass or fail for the wrong
    // reason.
    QVERIFY2(first_done >= 0 && second_begun >= 0, qPrintable(describe(run)));
    // With --canary the first relay is reported as updated before the second is even checked.
    // Without it both lines work at the same time, and the check of the second begins within the
    // 1.5 seconds that the first flash takes.
    QVERIFY2((first_done < second_begun) == alone_first, qPrintable(describe(run)));
}

// Four ways to end a run before the flash begins. The three signals give 130, the time limit gives
// 1; in each case the device must be untouched, because the program was still only reading from
// it.
void TestCli::a_stop_before_the_write_writes_nothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exit_code");
    QTest::newRow("Ctrl+C during the register check") << "ctrl-c" << 130;
    QTest::newRow("SIGTERM during the register check") << "sigterm" << 130;
    QTest::newRow("the terminal hangs up during the register check") << "hang-up" << 130;
    QTest::newRow("the time limit passes during the register check") << "timeout" << 1;
}

void TestCli::a_stop_before_the_write_writes_nothing()
{
#ifdef Q_OS_WIN
    QSKIP("A console's Ctrl+C cannot be sent to a child without a console of its own here");
#else
    QFETCH(QString, how);
    QFETCH(int, exit_code);
    // The register check takes four seconds: the request to end comes while it alone runs.
    const QJsonObject slow_check{{"check", QJsonObject{{"delay_ms", 4000}}}};
    const Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1", slow_check)},
                               {{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4}}));
    const QString firmware = cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // The terminal has to be attached before the process starts, since a running process cannot be
    // given another standard error. It carries the log, the progress and the keys typed by the
    // test.
    Terminal terminal;
    QProcess process;
    terminal.attach(process);
    // --verbose sends the log to the terminal, where the test waits for the line that announces
    // the register check. Without it there would be no sign of the right moment.
    QStringList arguments{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", firmware, "--verbose",
                          "--report", "run.json"};
    // The search has no pause and the check lasts 4 seconds, so a limit of 3 seconds from the
    // start falls within the check. The other cases send their signal themselves, and this one has
    // nothing to send.
    if (how == "timeout")
        arguments << "--timeout" << "3s";
    cli.start(process, arguments);
    // Nothing is sent before the check has been announced. A signal during the search would end
    // the run too, but it would test another path.
    QTRY_VERIFY_WITH_TIMEOUT(terminal.output().contains("Проверяем поддержку -J"), 30000);
    if (how == "ctrl-c")
        terminal.type_ctrl_c();
    else if (how == "hang-up")
        terminal.hang_up();
    else if (how == "sigterm")
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    const QString shown = terminal.output();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exit_code, qPrintable(shown));
    // After a hang-up the terminal is gone and cannot show the final words, so they are required
    // for the other three ways only.
    QVERIFY2(how == "hang-up" || shown.contains("Прошивка не начата: устройство не затронуто"), qPrintable(shown));
    // The message that the write has begun must be absent, and the version read below must be the
    // old one: the first shows what the program set out to do, the second what happened.
    QVERIFY2(!shown.contains("Прошиваем"), qPrintable(shown));
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), QString("2.4.1"));
#endif
}

// An update in two runs with a report between them. The second run reads the first one's CSV,
// leaves alone what was done and tries the rest again, so the order of the two calls and the file
// added in between are essential.
void TestCli::update_goes_on_from_where_it_stopped()
{
    // A dimmer without a file in either run, a relay whose file comes only for the retry.
    // A second temperature module already at its file's version: nothing to do in either run.
    const Installed cli(cabinet_bus({device(1100200300, 27, 9600, "RZ-DIMMER2", "rzdimmer2", "1.0.0"),
                                     device(3000123457, 4, 9600, "RZ-TEMP4", "rztemp4", "3.1.0")}));
    cli.file("rztemp4_3.1.0.wbfw", "temperature image");
    // The temperature module goes from 3.0.2 to 3.1.0, its twin needs nothing, and the relay and
    // the dimmer have no file. That is done in part, exit code 5, with all four devices in
    // first.csv.
    const Run first = cli.run({"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--report", "first.csv"});
    QVERIFY2(first.exit_code == 5, qPrintable(describe(first)));

    // Added after the first run so that the relay, skipped there, can be updated in the retry.
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    const Run retry = cli.run({"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--retry", "first.csv",
                               "--format", "json"});
    QVERIFY2(retry.exit_code == 5, qPrintable(describe(retry))); // the dimmer still has no file
    // Outcome, reason code and reason of each row are joined by spaces. Where the codes are null,
    // toString() gives an empty text, which is why the relay's expected entry ends in two spaces.
    QStringList outcomes;
    for (const QJsonValue &row : QJsonDocument::fromJson(retry.out_bytes).array())
        outcomes << row["serial"].toString() + ": " + row["outcome"].toString() + " " + row["reason_code"].toString() + " "
                + row["reason"].toString();
    // Done before is said as it was done: updated then, or needing nothing then.
    QCOMPARE_TEXT(outcomes, (QStringList{"4267201234: updated  ", "3000123456: unchanged retry_done обновлено в прежнем запуске",
                                         "1100200300: skipped no_file нет файла для сигнатуры rzdimmer2",
                                         "3000123457: unchanged retry_done не требовалось в прежнем запуске"}));
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), QString("2.5.0"));

    // A report that does not exist is wrong usage. Ignoring it would turn the retry into a full
    // update and flash devices that the user meant to leave out.
    const Run wrong = cli.run({"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--retry", "missing.csv"});
    QVERIFY2(wrong.exit_code == 2, qPrintable(describe(wrong)));
}

// The flash itself succeeds in the three rows; they differ in whether the device can be brought
// back to its address and speed. A device left elsewhere makes the run fail with exit code 1,
// although it has the new firmware.
void TestCli::a_flash_that_resets_the_device_data()
{
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<int>("standard_speed"); // the speed the flash writes
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("told");
    // Where the device answers afterwards: address and speed.
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("speed");
    // The flash leaves the relay at 1 at 19200. The program finds it there by its serial number
    // and returns it to 12 at 9600, and the run counts as done.
    QTest::newRow("found at the standard settings and put back") << QJsonObject{} << 19200 << 0
                                                                  << "сброшено прошивкой, восстановлено: адрес 12, 9600" << 12 << 9600;
    // 4800 is not among the speeds the program searches, so the device cannot be found after the
    // flash. The bus has it at 1 at 4800, and the message can give no more than the last known
    // settings.
    QTest::newRow("not found: where it was last seen is told")
        << QJsonObject{} << 4800 << 1 << "сброшено прошивкой, не найдено ни на одной скорости (последний раз: адрес 12, 9600)"
        << 1 << 4800;
    // The address can be set but the speed command fails, so the relay stays at 12 at 19200. The
    // message must give this half-restored place, because the user needs it to reach the device
    // again.
    QTest::newRow("found, its speed not put back: where it is now is told")
        << QJsonObject{{"speed", QJsonObject{{"exit_code", 1}}}} << 19200 << 1 << "Устройство сейчас: адрес 12, 19200" << 12
        << 19200;
}

void TestCli::a_flash_that_resets_the_device()
{
    QFETCH(QJsonObject, faults);
    QFETCH(int, standard_speed);
    QFETCH(int, exit_code);
    QFETCH(QString, told);
    QFETCH(int, address);
    QFETCH(int, speed);
    // A relay that cannot keep its settings through a flash; the flash writes address 1 and the standard speed.
    QJsonObject relay = device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1", faults);
    // Replaces the true that device() sets. With it the relay would keep its settings, and no row
    // of this test would have anything to restore.
    relay.insert("register_131", false);
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4},
                               {"standard_modbus_id", 1}, {"standard_baud_rate", standard_speed}};
    const Installed cli(bus_of({relay}, settings));
    const QString firmware = cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    const Run run = cli.run({"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", firmware});
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(told), qPrintable(describe(run)));
    // The device is looked up by its serial number, the one property that the flash and the
    // restore do not change.
    const QJsonObject after = cli.folder.bus_device(4267201234);
    QCOMPARE(after.value("firmware_version").toString(), QString("2.5.0"));
    QCOMPARE(after.value("modbus_id").toInt(), address);
    QCOMPARE(after.value("baud_rate").toInt(), speed);
    // Put back, the device's row shows the version it reports at its own address.
    if (exit_code == 0)
        QVERIFY2(run.out.contains(QRegularExpression(" 12 .* 2\\.5\\.0 +rzrelay6")), qPrintable(describe(run)));
}

void TestCli::a_port_under_two_names_is_one_line()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names a port one way, without links");
#else
    // The simulated line answers under both names. If the program took them for two lines, it
    // would list the relay and the temperature module twice and might flash the relay over both
    // names at once.
    const Installed cli;
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // A port and a link to it, as /dev/serial/by-id/... leads to /dev/ttyUSB0.
    const QString port = cli.file("ttySIM0", "");
    // The link leads to an ordinary empty file that plays the part of the port, which is enough
    // for the program to find out that both names have the same target.
    const QString link = QDir(cli.folder.base()).filePath("by-id-adapter");
    QVERIFY(QFile::link(port, link));
    const Run run = cli.run({"update", "--port", port, "--port", link, "--speed", "9600", "--folder", cli.folder.base(),
                             "--format", "csv"});
    QVERIFY2(run.exit_code == 5, qPrintable(describe(run))); // the temperature module has no file
    QVERIFY2(run.err.contains("та же линия"), qPrintable(describe(run)));
    const QList<QStringList> rows = csv_rows(run.out_bytes);
    // A header and the two devices of the line, each once.
    QCOMPARE(rows.size(), 3);
    // Column 3 of an update report is the serial number and column 9 the outcome. The relay is
    // updated and listed under its first position, with no second row saying that it needed
    // nothing.
    QCOMPARE(rows[1].at(3), QString("4267201234"));
    QCOMPARE(rows[1].at(9), QString("обновлено"));
    QCOMPARE(rows[2].at(3), QString("3000123456"));
#endif
}

void TestCli::the_log_goes_to_its_file_and_with_verbose_to_stderr()
{
    const Installed cli;
    // A line of the log, not of the result. The test follows it to three places: the log file
    // without being asked for, standard error with --verbose, and standard output not at all.
    const QString found = "✅ Найдено устройств: 2";
    const Run quiet = cli.run({"scan", "--port", PORT, "--speed", "9600"});
    QVERIFY2(quiet.exit_code == 0 && !quiet.err.contains(found), qPrintable(describe(quiet)));
#ifndef Q_OS_WIN
    // The window's log file, with its time stamps.
    QFile log(cli.state.path() + "/ridozi-modbus-tool/ridozi-modbus-tool.log");
    // The run has ended by now, so the file is complete. Its path follows from the XDG_STATE_HOME
    // that Installed sets.
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QRegularExpression("\\d\\d:\\d\\d:\\d\\d.* " + found)));
#endif
    const Run verbose = cli.run({"scan", "--port", PORT, "--speed", "9600", "--verbose"});
    QVERIFY2(verbose.exit_code == 0 && verbose.err.contains(found), qPrintable(describe(verbose)));
    // Even with --verbose standard output holds the result alone, so a script can keep the option
    // switched on and still parse what it reads.
    QVERIFY2(!verbose.out.contains(found), qPrintable(describe(verbose)));
}

// Reads the machine-readable formats back with a parser and compares values and types, so that a
// change which still looks right on the screen but breaks scripts is noticed.
void TestCli::formats_parse_back()
{
    const Installed cli;
    const QStringList scan{"scan", "--port", PORT, "--speed", "9600", "--details"};

    const Run csv = cli.run(scan + QStringList{"--format", "csv"});
    QVERIFY2(csv.exit_code == 0, qPrintable(describe(csv)));
    // The file "Сохранить список..." writes: UTF-8 with a byte-order mark, CRLF, the window's columns.
    QVERIFY(csv.out_bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = csv_rows(csv.out_bytes);
    // One row of headings and the two devices at 9600.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"№", "Устройство", "Адрес", "Серийный номер", "Порт", "Скорость",
                                   "Версия загрузчика", "Версия прошивки", "Сигнатура прошивки"}));
    QCOMPARE(rows[1], (QStringList{"1", "RZ-RELAY6", "12", "4267201234", PORT, "9600", "1.0.0", "2.4.1", "rzrelay6"}));

    const Run json = cli.run(scan + QStringList{"--format", "json"});
    QVERIFY2(json.exit_code == 0, qPrintable(describe(json)));
    QJsonParseError error;
    const QJsonArray devices = QJsonDocument::fromJson(json.out_bytes, &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(devices.size(), 2);
    const QJsonObject relay = devices[0].toObject();
    // Comparing QJsonValue objects also compares their types: address and speed have to be
    // numbers, while the serial number has to be text. An address written as "12" would fail here.
    QCOMPARE(relay.value("address"), QJsonValue(12));
    QCOMPARE(relay.value("speed"), QJsonValue(9600));
    QCOMPARE(relay.value("serial"), QJsonValue("4267201234"));
    QCOMPARE(relay.value("firmware"), QJsonValue("2.4.1"));
    QCOMPARE(relay.value("port"), QJsonValue(PORT));

    // Absent details are null in JSON, not the table's "N/A".
    const Run bare = cli.run({"scan", "--port", PORT, "--speed", "9600", "--format", "json"});
    // For a missing key value() returns Undefined, which is not equal to Null. The key must
    // therefore be present with the value null, so that rows have the same fields with and without
    // --details.
    QCOMPARE(QJsonDocument::fromJson(bare.out_bytes).array().at(0).toObject().value("firmware"), QJsonValue(QJsonValue::Null));

    // The list of ports depends on the machine and may be empty. Only its form is checked: valid
    // JSON with an array at the top.
    const Run ports = cli.run({"ports", "--format", "json"});
    QVERIFY2(ports.exit_code == 0 && QJsonDocument::fromJson(ports.out_bytes).isArray(), qPrintable(describe(ports)));
}

// One row per kind of output, runs done in part among them, since those produce the rows with
// errors and reasons that a plain success would not show.
void TestCli::every_commands_json_fits_its_schema_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("definition"); // the row's definition in the schema
    QTest::addColumn<int>("exit_code");
    const QString file = "rzrelay6_2.5.0.wbfw";
    QTest::newRow("ports") << QStringList{"ports"} << "port" << 0;
    // The input modules share address 1, so their versions cannot be told apart: done in part.
    QTest::newRow("scan") << QStringList{"scan", "--port", PORT, "--all-speeds", "--details"} << "device" << 5;
    QTest::newRow("set-address") << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--serial", "4267201234", "--to", "14"}
                                 << "device" << 0;
    QTest::newRow("set-speed") << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "3", "--to", "19200"}
                               << "device" << 0;
    QTest::newRow("flash") << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", file}
                           << "device" << 0;
    // The second module refuses its change: changed, failed and not started rows.
    QTest::newRow("assign, done in part") << QStringList{"assign", "--port", PORT, "--speed", "19200", "--start", "20"}
                                          << "assignment" << 5;
    QTest::newRow("update, done in part") << QStringList{"update", "--port", PORT, "--speed", "9600", "--folder", "."}
                                          << "update" << 5;
    // The folder exists but holds no firmware, so no device can be updated. That is exit code 1,
    // not 5, and still the skipped devices are printed as rows that must fit the schema.
    QTest::newRow("update, nothing to do") << QStringList{"update", "--port", PORT, "--speed", "9600", "--folder", "empty"}
                                           << "update" << 1;
}

void TestCli::every_commands_json_fits_its_schema()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, definition);
    QFETCH(int, exit_code);
    // The published schema is read from the source tree. Changing a field of the output without
    // changing the schema, or the other way round, fails this test.
    const JsonSchema schema(QStringLiteral(TEST_SOURCE_DIR) + "/../docs/schema/cli-rows.schema.json");
    // The schema holds a row to every documented field: one without them fails it.
    QVERIFY(!schema.rows_problems(QJsonArray{QJsonObject{}}, definition).isEmpty());
    const Installed cli;
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // Made for each row, used by the one that updates from an empty folder. A folder that does not
    // exist would be wrong usage and would print no rows.
    QDir(cli.folder.base()).mkpath("empty");
    const Run run = cli.run(arguments + QStringList{"--format", "json"});
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QJsonParseError error;
    const QJsonDocument rows = QJsonDocument::fromJson(run.out_bytes, &error);
    // A machine may have no serial port at all; every other command here lists something.
    QVERIFY2(error.error == QJsonParseError::NoError && (definition == "port" || !rows.array().isEmpty()), qPrintable(describe(run)));
    // The check covers each printed row against the definition named in the test row; the exit
    // code was checked before, so a refused run with no rows cannot slip through.
    const QStringList problems = schema.rows_problems(rows.array(), definition);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + "\n" + describe(run)));
}

// A report has to be written however the run ends: done, partly done, failed, wrong usage, missing
// tools or a signal. The rows column is the number of result rows, 0 where the run ended before it
// had a result.
void TestCli::every_commands_report_fits_its_schema_data()
{
    QTest::addColumn<QStringList>("arguments");
    // How the run is set up and ended: "" as it comes, "no tools", "Ctrl+C while searching", "SIGTERM while
    // flashing".
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<int>("rows");
    // A part of the error the run ends with; empty: none (null).
    QTest::addColumn<QString>("error");
    const QString file = "rzrelay6_2.5.0.wbfw";
    const QStringList update{"update", "--port", PORT, "--speed", "9600", "--folder", "."};
    // The five devices of the cabinet, two at 9600 and three at 19200. The exit code is 5 because
    // the three share an address and their versions cannot be told apart.
    QTest::newRow("scan") << QStringList{"scan", "--port", PORT, "--all-speeds", "--details"} << "" << 5 << 5
                          << "версии получены не от всех устройств";
    QTest::newRow("set-address") << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--serial", "4267201234", "--to", "14"}
                                 << "" << 0 << 1 << "";
    QTest::newRow("set-speed") << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "3", "--to", "19200"}
                               << "" << 0 << 1 << "";
    QTest::newRow("flash") << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", file} << "" << 0
                           << 1 << "";
    // Three rows although one address changed: the refused device and the one that was not started
    // are in the report too.
    QTest::newRow("assign, done in part") << QStringList{"assign", "--port", PORT, "--speed", "19200", "--start", "20"} << "" << 5
                                          << 3 << "адреса назначены не всем устройствам";
    QTest::newRow("update, done in part") << update << "" << 5 << 2 << "обновлены не все устройства";
    // A dry run with nothing wrong is exit code 0, even though the temperature module has no file
    // and the same update without --dry-run ends with 5.
    QTest::newRow("update --dry-run") << update + QStringList{"--dry-run"} << "" << 0 << 2 << "";
    QTest::newRow("scan that finds nothing: failed") << QStringList{"scan", "--port", PORT, "--speed", "57600"} << "" << 1 << 0
                                                     << "устройства не найдены";
    QTest::newRow("set-address refused: the address is taken")
        << QStringList{"set-address", "--port", PORT, "--speed", "9600", "--serial", "4267201234", "--to", "3"} << "" << 1 << 0
        << "адрес 3 уже занят";
    QTest::newRow("flash refused: a file of another signature")
        << QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "3", "--file", file} << "" << 1 << 0 << "не подходит";
    // The missing folder is found after the arguments have been read, so the report is already
    // asked for and must be written with exit code 2 and no rows.
    QTest::newRow("update without its folder: wrong usage found by the run")
        << QStringList{"update", "--port", PORT, "--folder", "none"} << "" << 2 << 0 << "папка с прошивками не найдена";
    QTest::newRow("scan without its tools") << QStringList{"scan", "--port", PORT, "--speed", "9600"} << "no tools" << 3 << 0
                                            << "не найдена утилита";
#ifndef Q_OS_WIN
    // An interruption is not an error: the exit code is 130 and the error field is null. The run
    // that is stopped during an update has an error all the same, since devices were left undone.
    QTest::newRow("scan interrupted by Ctrl+C") << QStringList{"scan", "--port", PORT, "--speed", "9600"}
                                                << "Ctrl+C while searching" << 130 << 0 << "";
    // The relay under way is finished and the rows printed; the temperature module has no file.
    QTest::newRow("update ended by SIGTERM during a flash") << update << "SIGTERM while flashing" << 130 << 2
                                                            << "обновлены не все устройства";
#endif
}

void TestCli::every_commands_report_fits_its_schema()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(int, exit_code);
    QFETCH(int, rows);
    QFETCH(QString, error);
    const JsonSchema schema(QStringLiteral(TEST_SOURCE_DIR) + "/../docs/schema/cli-report.schema.json");
    // An empty object must have problems. This shows that the schema was loaded and requires its
    // fields; a schema that accepts anything would make the rest of the test worthless.
    QVERIFY(!schema.problems(QJsonObject{}).isEmpty());
    QJsonObject relay = device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1");
    if (setup == "SIGTERM while flashing")
        relay.insert("faults", QJsonObject{{"flash", QJsonObject{{"after_steps", 1}, {"delay_ms", 2000}}}});
    // The case with SIGTERM needs its own bus. With four steps and a delay of 2 seconds after the
    // first, the flash stands at a quarter long enough for the signal to arrive in the middle of
    // it.
    const Installed cli(setup == "SIGTERM while flashing"
                            ? bus_of({relay, device(3000123456, 3, 9600, "RZ-TEMP4", "rztemp4", "3.0.2")},
                                     {{"scan_pause_ms", 0}, {"flash_steps", 4}})
                            : cabinet_bus(),
                        setup != "no tools");
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    const QString report = QDir(cli.folder.base()).filePath("report.json");
    // Kept as one list because the report has to repeat exactly these arguments, which is compared
    // further down.
    const QStringList call = arguments + QStringList{"--format", "json", "--report", report};
    Run run;
    // The setups with "while" in their name are those that need a signal at a certain moment. They
    // start the process and wait for a sign from it; the others simply run to the end.
    if (setup.contains("while")) {
#ifndef Q_OS_WIN
        const QString pid_file = QDir(cli.folder.base()).filePath("scanner.pid");
        if (setup == "Ctrl+C while searching")
            write_stand_in(QDir(cli.folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())),
                           "pid " + pid_file + "\nsleep 60000");
        QProcess process;
        cli.start(process, call);
        // The waiting macro evaluates its expression again and again; each time the new output is
        // appended here. Nothing is lost, even when the awaited text arrives in two pieces.
        QByteArray said;
        if (setup == "Ctrl+C while searching")
            QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 20000);
        else
            // The flasher under way: a quarter of the image sent, the rest two seconds away.
            QTRY_VERIFY_WITH_TIMEOUT((said += process.readAllStandardError()).contains("25%\n"), 30000);
        ::kill(static_cast<pid_t>(process.processId()), setup.startsWith("Ctrl+C") ? SIGINT : SIGTERM);
        run = Installed::wait_for(process);
        // What was read while waiting is put in front of the rest, so that the checks and messages
        // below see standard error as a whole.
        run.err.prepend(QString::fromUtf8(said));
#endif
    } else {
        run = cli.run(call);
    }
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QFile saved(report);
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(describe(run)));
    QJsonParseError parse;
    const QJsonObject object = QJsonDocument::fromJson(saved.readAll(), &parse).object();
    QVERIFY2(parse.error == QJsonParseError::NoError, qPrintable(parse.errorString()));
    const QStringList problems = schema.problems(object);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n') + "\n" + describe(run)));
    // The schema holds the command's rows to their definition, and the word to its exit code.
    QJsonObject broken = object;
    // A row with nothing but a port is not valid for any of these commands. If the schema accepted
    // it, it would not be checking rows at all, and the empty list of problems above would prove
    // nothing.
    broken.insert("rows", QJsonArray{QJsonObject{{"port", PORT}}});
    QVERIFY(!schema.problems(broken).isEmpty());
    // Starts again from the valid report, so that the next refusal can only come from the changed
    // word. The word "done" belongs to exit code 0 and must be refused with the others, and
    // "failed" must be refused with 0.
    broken = object;
    broken.insert("exit_meaning", exit_code == 0 ? "failed" : "done");
    QVERIFY(!schema.problems(broken).isEmpty());

    QCOMPARE(object.value("exit_code").toInt(), run.exit_code);
    QCOMPARE(object.value("command").toString(), arguments.first());
    // The report stores the arguments as a JSON array; the conversion gives them back as a list of
    // text, in order. A reader of the report can repeat the call from it.
    QCOMPARE(object.value("arguments").toVariant().toStringList(), call);
    QCOMPARE(object.value("host").toString(), QSysInfo::machineHostName());
    QCOMPARE(object.value("program_version").toString(), QStringLiteral(RIDOZI_VERSION));
    // The rows are those the run printed, none when it printed nothing.
    const QJsonArray printed = QJsonDocument::fromJson(run.out_bytes).array();
    // When nothing was printed, parsing the empty output gives a document whose array is empty. A
    // refused run therefore needs 0 here, and an empty rows field in the report below.
    QCOMPARE(printed.size(), rows);
    QCOMPARE(object.value("rows").toArray(), printed);
    // Times a collector elsewhere can compare: with their offset from UTC.
    static const QRegularExpression with_offset("T\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$");
    const QString started_text = object.value("started").toString();
    const QString ended_text = object.value("ended").toString();
    QVERIFY2(with_offset.match(started_text).hasMatch() && with_offset.match(ended_text).hasMatch(),
             qPrintable(started_text + " " + ended_text));
    // The format with milliseconds also reads the offset from UTC, so the two times compare
    // correctly as moments. Equal times are allowed, because a refused call can end within the
    // same millisecond.
    const QDateTime started = QDateTime::fromString(started_text, Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(ended_text, Qt::ISODateWithMs);
    QVERIFY(started.isValid() && ended.isValid());
    QVERIFY2(started <= ended, qPrintable(started_text + " " + ended_text));
    // Without an error the field has to be there with the value null. Comparing with Null also
    // refuses a missing field.
    if (error.isEmpty()) {
        QCOMPARE(object.value("error"), QJsonValue(QJsonValue::Null));
    } else {
        const QString said = object.value("error").toString();
        QVERIFY2(said.contains(error), qPrintable(said));
        // A run done in part says what was not done as its result, not as an error.
        const QString prefix = run.exit_code == 5 ? "Сделано не всё: " : "Ошибка: ";
        // The report and standard error must use the same words; standard error merely puts a
        // prefix in front. Which prefix is right follows from the exit code: 5 is a result, the
        // other codes in these rows are errors.
        QVERIFY2(run.err.contains(prefix + said), qPrintable(said + "\n" + describe(run)));
    }
}

// Pairs of cases for each kind of table: one with rows and one where nothing is printed. In the
// second the report still has its headings, so a program that collects reports finds the same
// columns each time.
void TestCli::a_csv_report_is_what_csv_prints_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    // The report's first line: the command's columns, also when the run printed nothing.
    QTest::addColumn<QStringList>("header");
    const QStringList devices{"№", "Устройство", "Адрес", "Серийный номер", "Порт", "Скорость",
                              "Версия загрузчика", "Версия прошивки", "Сигнатура прошивки"};
    const QStringList update{"Порт", "Скорость", "Адрес", "Серийный номер", "Устройство", "Сигнатура", "Версия до",
                             "Файл", "Версия после", "Итог", "Причина", "Код итога", "Код причины"};
    QTest::newRow("scan") << QStringList{"scan", "--port", PORT, "--speed", "9600", "--details"} << 0 << devices;
    QTest::newRow("scan that finds nothing") << QStringList{"scan", "--port", PORT, "--speed", "57600"} << 1 << devices;
    // The speed is the one the device already has, so the command is refused before it has a row
    // to show.
    QTest::newRow("set-speed refused: nothing printed")
        << QStringList{"set-speed", "--port", PORT, "--speed", "9600", "--address", "12", "--to", "9600"} << 1 << devices;
    QTest::newRow("assign, done in part")
        << QStringList{"assign", "--port", PORT, "--speed", "19200", "--start", "20"} << 5
        << QStringList{"Серийный номер", "Устройство", "Адрес был", "Адрес стал", "Результат", "Причина", "Код итога", "Код причины"};
    QTest::newRow("update, done in part") << QStringList{"update", "--port", PORT, "--speed", "9600", "--folder", "."} << 5 << update;
    QTest::newRow("update --dry-run") << QStringList{"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--dry-run"}
                                      << 0 << update;
    QTest::newRow("update that finds nothing: nothing printed")
        << QStringList{"update", "--port", PORT, "--speed", "57600", "--folder", "."} << 1 << update;
}

void TestCli::a_csv_report_is_what_csv_prints()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QStringList, header);
    const Installed cli;
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    const QString report = QDir(cli.folder.base()).filePath("report.csv");
    // The same format is asked for on standard output and, by the ending of the name, in the
    // report, which makes the two comparable byte by byte.
    const Run run = cli.run(arguments + QStringList{"--format", "csv", "--report", report});
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QFile saved(report);
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(describe(run)));
    const QByteArray bytes = saved.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // value(0) gives an empty list when there is no row, so an empty report fails the comparison
    // and does not stop the test program with an index out of range.
    QCOMPARE(csv_rows(bytes).value(0), header);
    // If the run printed something, the report must be identical, byte order mark and line ends
    // included. If it printed nothing, the report consists of the heading row alone.
    if (!run.out_bytes.isEmpty())
        QCOMPARE(bytes, run.out_bytes);
    else
        QCOMPARE(csv_rows(bytes).size(), 1);
}

// Three selections of devices for the same pair of runs. The last one reaches 19200 and with it
// modules that share an address and cannot be flashed one by one, so the plan must foresee
// refusals as well as updates.
void TestCli::a_dry_run_plans_what_the_update_does_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("every device that has a file") << QStringList{"--speed", "9600"};
    QTest::newRow("only the older") << QStringList{"--speed", "9600", "--only-older"};
    // The input modules at 19200 share address 1.
    QTest::newRow("every speed") << QStringList{};
}

void TestCli::a_dry_run_plans_what_the_update_does()
{
    QFETCH(QStringList, options);
    const Installed cli;
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // This file has exactly the version the temperature module runs, so that one row is about a
    // device that needs nothing. The relay's file is newer, which guarantees a device to update.
    cli.file("rztemp4_3.0.2.wbfw", "temperature image");
    cli.file("rzinput8_1.5.0.wbfw", "input image");
    const QStringList update = QStringList{"update", "--port", PORT, "--folder", "."} + options + QStringList{"--format", "json"};
    const QJsonObject bus = cli.folder.read_bus();
    // The dry run has to come first: the real run changes the versions, and afterwards there would
    // be nothing left to plan.
    const Run dry = cli.run(update + QStringList{"--dry-run"});
    QVERIFY2(dry.exit_code == 0, qPrintable(describe(dry)));
    // The complete bus is compared with the copy taken before, so a change to any field of a
    // device would be noticed.
    QCOMPARE(cli.folder.read_bus(), bus);
    const Run real = cli.run(update);
    const QJsonArray planned = QJsonDocument::fromJson(dry.out_bytes).array();
    const QJsonArray done = QJsonDocument::fromJson(real.out_bytes).array();
    // The sizes are checked before the loop, which uses one index for both lists and so relies on
    // both runs naming the devices in the same order. The serial numbers compared in the loop
    // confirm that order.
    QVERIFY2(!planned.isEmpty() && planned.size() == done.size(), qPrintable(describe(dry) + describe(real)));
    // What the dry run says of each device is what the update then did: flashed where it would be, left alone
    // for the same reason.
    bool any_would_update = false;
    for (qsizetype i = 0; i < planned.size(); ++i) {
        const QJsonObject would = planned[i].toObject();
        const QJsonObject did = done[i].toObject();
        const QString who = would.value("serial").toString();
        QCOMPARE(would.value("serial"), did.value("serial"));
        QCOMPARE(would.value("file"), did.value("file"));
        // A plan cannot know the version after the flash, so the field must be null. Filling in
        // the version of the file would present a hope as a result.
        QCOMPARE(would.value("version_after"), QJsonValue(QJsonValue::Null));
        if (would.value("outcome") == QJsonValue("would_update")) {
            any_would_update = true;
            QVERIFY2(did.value("outcome") == QJsonValue("updated"), qPrintable(who));
        } else {
            // For a device that is left alone both the outcome and the reason code must agree. The
            // words of the reason are not compared.
            QVERIFY2(did.value("outcome") == would.value("outcome"), qPrintable(who));
            QVERIFY2(did.value("reason_code") == would.value("reason_code"), qPrintable(who));
        }
    }
    // Without this the test would also pass for a program that plans no update at all and then
    // does none.
    QVERIFY(any_would_update);
}

// a_dry_run_plans_what_the_update_does() shows that the bus is unchanged. This test goes further
// and records which tools are called, since a write that happens to change nothing would not be
// visible on the bus.
void TestCli::a_dry_run_writes_to_no_device()
{
    const Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")}, {{"scan_pause_ms", 0}}));
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // The flasher notes each call and answers a details query; the Modbus client (the check before a flash, a
    // speed change) must never run.
    const QString calls = QDir(cli.folder.base()).filePath("flasher-call-");
    // Replaces the simulator's flasher. On each call it saves its arguments to a numbered file,
    // the first being flasher-call-1, and prints the details of a relay with 2.4.1. The program
    // thus has what it needs to plan an update to 2.5.0, while the scanner is still the
    // simulator's.
    write_stand_in(QDir(cli.folder.tools()).filePath(tool_file_name(TOOL_FLASHER, get_current_os())),
                   "args " + calls + "${run}\nsay Bootloader version: 1.0.0\nsay Firmware version: 2.4.1\n"
                                     "say Firmware signature (fw-sig): rzrelay6");
    const QString client_ran = QDir(cli.folder.base()).filePath("modbus-client-ran");
    write_stand_in(QDir(cli.folder.tools()).filePath(tool_file_name(TOOL_MODBUS_CLIENT, get_current_os())), "touch " + client_ran);
    const QJsonObject bus = cli.folder.read_bus();
    const Run run = cli.run({"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--dry-run", "--format", "json"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QJsonObject row = QJsonDocument::fromJson(run.out_bytes).array().at(0).toObject();
    QCOMPARE(row.value("outcome").toString(), QString("would_update"));
    QCOMPARE(row.value("file").toString(), QString("rzrelay6_2.5.0.wbfw"));
    QCOMPARE(cli.folder.read_bus(), bus);
    QVERIFY(!QFileInfo::exists(client_ran));
    // The flasher was asked for the device's details, and for nothing else.
    QStringList asked;
    // The files are numbered from 1 without gaps, so the loop ends at the first number that does
    // not exist. The arguments stand one to a line and are joined by spaces for the comparison.
    for (int run_number = 1; QFileInfo::exists(calls + QString::number(run_number)); ++run_number) {
        QFile call(calls + QString::number(run_number));
        QVERIFY(call.open(QIODevice::ReadOnly));
        asked << QString::fromUtf8(call.readAll()).split('\n', Qt::SkipEmptyParts).join(' ');
    }
    // Exactly one call, and it is a query. A second query would fail the test just as a flash
    // would.
    QCOMPARE_TEXT(asked, (QStringList{"-d " + PORT + " -b 9600 -a 12 --get-device-info"}));
}

void TestCli::a_line_gets_its_addresses_in_part()
{
    const Installed cli;
    // The second module refuses its change: the first keeps its new address, the third is never started.
    const Run run = cli.run({"assign", "--port", PORT, "--speed", "19200", "--start", "20", "--format", "csv"});
    QVERIFY2(run.exit_code == 5, qPrintable(describe(run)));
    const QList<QStringList> rows = csv_rows(run.out_bytes);
    // The headings and three devices. The device that was never started has a row too, so the user
    // sees what remains to be done.
    QCOMPARE(rows.size(), 4);
    // The first five columns are serial number, device, old address, new address and result. A
    // device that was not changed shows its old address as the new one, hence "1", "1" in the next
    // two rows.
    QCOMPARE(rows[1].mid(0, 5), (QStringList{"1500000101", "RZ-INPUT8", "1", "20", "изменён"}));
    QCOMPARE(rows[2].mid(0, 5), (QStringList{"1500000102", "RZ-INPUT8", "1", "1", "ошибка"}));
    QCOMPARE(rows[3].mid(0, 5), (QStringList{"1500000103", "RZ-INPUT8", "1", "1", "не начато"}));
    QCOMPARE(cli.folder.bus_device(1500000101).value("modbus_id").toInt(), 20);
    QCOMPARE(cli.folder.bus_device(1500000103).value("modbus_id").toInt(), 1);

    // A plan by serial number: the devices it leaves out keep their addresses; a serial number not on the line
    // is reported and makes the run partial.
    const QString plan = cli.file("plan.csv", "serial,address\n1500000103,33\n1500000999,40\n");
    // Continues on the bus that the first run left: 1500000101 at 20 and the other two at 1. The
    // plan moves 1500000103 to 33 by its serial number although 1500000102 shares its address, and
    // reports 1500000999, which is not there. One of two entries done gives exit code 5.
    const Run planned = cli.run({"assign", "--port", PORT, "--speed", "19200", "--plan", plan});
    QVERIFY2(planned.exit_code == 5, qPrintable(describe(planned)));
    QCOMPARE(cli.folder.bus_device(1500000103).value("modbus_id").toInt(), 33);
    QVERIFY2(planned.out.contains(QRegularExpression("1500000999 .*не найдено")), qPrintable(describe(planned)));

    // A plan that would give two devices one address changes nothing.
    const QString clash = cli.file("clash.csv", "1500000101,33\n");
    // Address 33 has belonged to 1500000103 since the previous run, and the plan does not move
    // that device away. The conflict is found before the first write, so 1500000101 is still at 20
    // afterwards and the exit code is 1, not 5.
    const Run refused = cli.run({"assign", "--port", PORT, "--speed", "19200", "--plan", clash});
    QVERIFY2(refused.exit_code == 1 && refused.err.contains("ни один адрес не изменён"), qPrintable(describe(refused)));
    QCOMPARE(cli.folder.bus_device(1500000101).value("modbus_id").toInt(), 20);
}

void TestCli::update_writes_its_report()
{
    const Installed cli;
    const QString folder = QDir(cli.folder.base()).filePath("firmware");
    // file() does not create folders, so this one has to exist before the images are written into
    // it.
    QDir().mkpath(folder);
    for (const char *name : {"rzrelay6_2.5.0.wbfw", "rztemp4_3.0.2.wbfw"})
        cli.file(QString("firmware/") + name, "image");
    const QString report = QDir(cli.folder.base()).filePath("report.csv");
    // The table goes to standard output and the CSV report to the file in the same run; the test
    // checks both, and the devices as well.
    const Run run = cli.run({"update", "--port", PORT, "--speed", "9600", "--folder", folder, "--only-older", "--report", report});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), QString("2.5.0"));
    // The temperature module already runs its file's version.
    QCOMPARE(cli.folder.bus_device(3000123456).value("firmware_file").toString(), QString());
    QFile saved(report);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = csv_rows(saved.readAll());
    QCOMPARE(rows.size(), 3);
    // Columns 8 and 9 are the version after the update and the outcome. The second device is
    // reported as not needing an update, which does not lower the exit code.
    QCOMPARE(rows[1].mid(8, 2), (QStringList{"2.5.0", "обновлено"}));
    QCOMPARE(rows[2].at(9), QString("не требуется"));
    QVERIFY2(run.out.contains(QRegularExpression("4267201234 .* обновлено")), qPrintable(describe(run)));
}

void TestCli::update_refuses_what_it_cannot_use_before_searching_data()
{
    QTest::addColumn<QString>("option");
    // What the option names: a thing the test makes in the base folder, or a path as it stands.
    QTest::addColumn<QString>("given");
    // The error, %1 the path.
    QTest::addColumn<QString>("said");
    // Shared by the rows whose path exists but is not an ordinary file. The %1 is filled with the
    // path when the test runs, because the temporary folder is not known here.
    const QString not_a_file = "отчёт не прочитан: %1 — не обычный файл";
    // Its header is a report's, so that only its size tells it from one.
    QTest::newRow("a report file larger than any report is refused unread")
        << "retry" << "a 17 MB report" << "%1: файл больше 16 МБ — это не отчёт об обновлении прошивок";
    QTest::newRow("a folder is no report") << "retry" << "a folder" << not_a_file;
#ifndef Q_OS_WIN
    QTest::newRow("a named pipe is refused without waiting for its writer") << "retry" << "a named pipe" << not_a_file;
#endif
#ifdef Q_OS_LINUX
    QTest::newRow("a device that never ends is refused unread") << "retry" << "/dev/zero" << not_a_file;
#endif
    QTest::newRow("a file where the latest firmware's folder should be") << "latest" << "a file" << "--latest: %1 — не папка";
}

// Wrong usage, found before a line is searched: a script learns at once, by its exit code, that the call was wrong.
void TestCli::update_refuses_what_it_cannot_use_before_searching()
{
    QFETCH(QString, option);
    QFETCH(QString, given);
    QFETCH(QString, said);
    const Installed cli;
    const QString firmware = QDir(cli.folder.base()).filePath("firmware");
    QVERIFY(QDir().mkpath(firmware));
    // Starts as the text of the row, which is right for a path such as /dev/zero. The descriptions
    // in words are replaced below by the path of what the test creates for them.
    QString path = given;
    if (given == "a 17 MB report") {
        // The headings are written first and the file is then stretched to 17 × 1024 × 1024 bytes,
        // one megabyte above the limit named in the message. Resizing avoids building the content
        // in memory.
        path = cli.file("report.csv", "Порт,Скорость,Адрес,Серийный номер,Итог\n");
        QFile report(path);
        QVERIFY(report.resize(17 * 1024 * 1024));
    } else if (given == "a folder") {
        path = firmware;
    } else if (given == "a file") {
        path = cli.file("latest", "not a folder");
    }
#ifndef Q_OS_WIN
    if (given == "a named pipe") {
        path = QDir(cli.folder.base()).filePath("report.csv");
        // Opening a named pipe for reading waits until someone opens it for writing, and nobody
        // does so here. A program that opened it without looking at its type would hang until
        // run() kills it after a minute, and the exit code would be -1 in place of 2.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
#endif
    QStringList arguments{"update", "--port", PORT, "--speed", "9600"};
    if (option == "retry")
        arguments << "--folder" << firmware << "--retry" << path;
    else
        arguments << "--latest" << path;
    const Run run = cli.run(arguments);
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("Ошибка: " + said.arg(path)), qPrintable(describe(run)));
    // No search has begun, although port and speed are valid. A script learns of the mistake at
    // once and not after the time a search takes.
    QVERIFY2(!run.err.contains("Поиск на порту"), qPrintable(describe(run)));
}

// The order matters here: the other program must hold the port before the runs and let it go
// before the last one. That last run shows that the refusal came from the holder and not from the
// setup.
void TestCli::a_port_another_program_holds()
{
    Installed cli;
    // A stand-in scanner that would note its start: it must never run.
    const QString started = QDir(cli.folder.base()).filePath("scanner-started");
    write_stand_in(QDir(cli.folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())), "touch " + started);
    OtherProgram other(PORT);
    // Waits until the other process reports that it has the port. Without this the first run could
    // come earlier and find the port free.
    QCOMPARE(other.answer(), QString("held"));
    for (const QStringList &arguments :
         {QStringList{"scan", "--port", PORT, "--speed", "9600"}, QStringList{"assign", "--port", PORT, "--speed", "19200", "--start", "20"}}) {
        const Run run = cli.run(arguments);
        QVERIFY2(run.exit_code == 4, qPrintable(describe(run)));
        // The message has to contain the process number of the holder, so that the user can find
        // the program that is in the way. Exit code 4 is kept for this case, which lets a script
        // wait and try again.
        QVERIFY2(run.err.contains("Порт занят другой программой") && run.err.contains(QString::number(other.pid())),
                 qPrintable(describe(run)));
    }
    QVERIFY(!QFileInfo::exists(started));
    // Once the other program has let the port go, the line is ours.
    other.end();
    cli.folder.install_simulator(cabinet_bus());
    const Run run = cli.run({"scan", "--port", PORT, "--speed", "9600"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
}

void TestCli::ctrl_c_ends_a_scan()
{
#ifdef Q_OS_WIN
    QSKIP("A console's Ctrl+C cannot be sent to a child without a console of its own here");
#else
    const Installed cli;
    // A scanner that reports one device, then keeps the line until it is ended.
    const QString pid_file = QDir(cli.folder.base()).filePath("scanner.pid");
    write_stand_in(QDir(cli.folder.tools()).filePath(tool_file_name(TOOL_SCANNER, get_current_os())),
                   "pid " + pid_file + "\nsleep 60000");
    QProcess process;
    cli.start(process, {"scan", "--port", PORT, "--speed", "9600"});
    // The signal is sent only once the scanner has written its process number. Earlier the program
    // might not have set up its handling of the signal, and there would be no scanner whose end
    // could be checked.
    QTRY_VERIFY_WITH_TIMEOUT(read_pid(pid_file).has_value(), 20000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    QVERIFY(has_ended(process));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 is the customary code for a program ended by Ctrl+C, 128 plus the signal number 2. The
    // check above shows that the program returned it by itself and was not simply killed by the
    // signal.
    QVERIFY2(process.exitCode() == 130, qPrintable(err));
    QVERIFY2(err.contains("поиск остановлен"), qPrintable(err));
    // The scanner went with the search.
    QVERIFY(!process_running(*read_pid(pid_file)));
#endif
}

void TestCli::ending_during_a_flash_data()
{
    // How the program is asked to end (as a terminal asks its foreground job, or as another program would), how
    // often; what the flash leaves on the device; the program's exit code (-1: killed); what its terminal shows;
    // the signals it was started ignoring.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("version_after");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QList<int>>("ignored_at_start");
    // One Ctrl+C during a write must not leave a device with half an image. The program says that
    // it goes on, finishes the flash, so the version is 2.5.0, and still ends with 130.
    QTest::newRow("Ctrl+C in its terminal: the flash goes on to its end")
        << "ctrl-c" << 1 << "2.5.0" << 130 << "Прошивка не прерывается" << QList<int>{};
    // A second Ctrl+C is taken as a decision to stop regardless. The flash is cut, the device
    // keeps 2.4.1 in the simulation, and the message has to warn that it may not work.
    QTest::newRow("Ctrl+C twice: the flash is cut")
        << "ctrl-c" << 2 << "2.4.1" << 130 << "Прерывание: операция прервана" << QList<int>{};
    QTest::newRow("the terminal hangs up") << "hang-up" << 1 << "2.5.0" << 130 << "" << QList<int>{};
    // A service manager or a script may repeat SIGTERM without a person deciding anything, so,
    // unlike Ctrl+C, the second one does not cut the flash either.
    QTest::newRow("SIGTERM twice never cuts it")
        << "sigterm" << 2 << "2.5.0" << 130 << "Прошивка не прерывается" << QList<int>{};
    // Nothing can be handled after SIGKILL, so the program has no exit code of its own. The
    // flasher is a separate process and carries the write to its end.
    QTest::newRow("kill -9: the flasher runs on by itself") << "kill" << 1 << "2.5.0" << -1 << "" << QList<int>{};
#ifndef Q_OS_WIN
    // Started so, the program was asked not to be ended by these: it runs and ends as if they never came.
    QTest::newRow("under nohup a hang-up is not heard: the run ends as usual")
        << "hang-up" << 1 << "2.5.0" << 0 << "" << QList<int>{SIGHUP};
    QTest::newRow("started by a script's &, Ctrl+C is not heard: the run ends as usual")
        << "ctrl-c" << 2 << "2.5.0" << 0 << "" << QList<int>{SIGINT, SIGQUIT};
#endif
}

void TestCli::ending_during_a_flash()
{
#ifdef Q_OS_WIN
    QSKIP("A console's Ctrl+C cannot be sent to a child without a console of its own here");
#else
    QFETCH(QString, how);
    QFETCH(int, times);
    QFETCH(QString, version_after);
    QFETCH(int, exit_code);
    QFETCH(QString, said);
    QFETCH(QList<int>, ignored_at_start);
    // 3000 ms in 30 steps are about 100 ms per step. The bar is awaited at a tenth of the way,
    // which leaves more than two seconds for the signals, so they arrive in the middle of the
    // write.
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 3000}, {"flash_steps", 30}};
    const Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1")}, settings));
    const QString firmware = cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    Terminal terminal;
    QProcess process;
    terminal.attach(process);
    // Has to come before the start: a signal that is ignored when a program is started stays
    // ignored in it unless the program changes that. This is how nohup and the "&" of a script
    // work.
    start_ignoring(process, ignored_at_start);
    cli.start(process, {"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", firmware});
    // The bar on the terminal at 10 % or more.
    QTRY_VERIFY_WITH_TIMEOUT(terminal.output().contains(QRegularExpression("Прошивка \\[#{3,}")), 30000);
    const auto pid = static_cast<pid_t>(process.processId());
    for (int time = 0; time < times; ++time) {
        if (how == "ctrl-c")
            terminal.type_ctrl_c();
        else if (how == "hang-up")
            terminal.hang_up();
        else
            ::kill(pid, how == "kill" ? SIGKILL : SIGTERM);
        // Gives the program time to handle one signal before the next. Two signals of the same
        // kind that arrive together may be delivered as one, and the second Ctrl+C would then go
        // missing.
        QTest::qWait(200);
    }
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString shown = terminal.output() + "\n--- stdout:\n" + out;
    // The case of SIGKILL is judged differently. The flasher is still writing when the program is
    // gone, so the version is awaited for up to 20 seconds and not read once; there is no output
    // to check, which is why the test returns here.
    if (exit_code < 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QTRY_COMPARE_WITH_TIMEOUT(cli.folder.bus_device(4267201234).value("firmware_version").toString(), version_after, 20000);
        return;
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exit_code, qPrintable(shown));
    // An empty text is contained in any other, so rows that expect nothing in particular pass this
    // line. After a hang-up there is no terminal left on which a message could be required.
    QVERIFY2(terminal.output().contains(said), qPrintable(shown));
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), version_after);
    // A flash that went to its end is reported as any other.
    QCOMPARE(out.contains(QRegularExpression(" 12 .* 2\\.5\\.0 +rzrelay6")), version_after == "2.5.0");
    // A cut flash still has its row, and the words say what it may have done.
    QVERIFY2(out.contains("4267201234"), qPrintable(shown));
    if (version_after != "2.5.0")
        QVERIFY2(terminal.output().contains("прошивка прервана: устройство может не работать"), qPrintable(shown));
#endif
}

void TestCli::a_cut_update_keeps_its_rows()
{
#ifdef Q_OS_WIN
    QSKIP("A console's Ctrl+C cannot be sent to a child without a console of its own here");
#else
    // The relay's flash takes three seconds; the temperature module waits its turn on the line.
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 3000}, {"flash_steps", 30}};
    const Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"),
                                device(3000123456, 3, 9600, "RZ-TEMP4", "rztemp4", "3.0.2")},
                               settings));
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    cli.file("rztemp4_3.1.0.wbfw", "temperature image");
    Terminal terminal;
    QProcess process;
    terminal.attach(process);
    cli.start(process, {"update", "--port", PORT, "--speed", "9600", "--folder", ".", "--format", "json", "--report", "run.json"});
    // In an update the bar stands behind the device's serial number, so this waits for the relay's
    // flash to have made visible progress, not just for the run to have started.
    QTRY_VERIFY_WITH_TIMEOUT(terminal.output().contains(QRegularExpression("4267201234\\) \\[#{2,}")), 30000);
    // The first Ctrl+C lets the flash go on and keeps further devices from starting; the second
    // cuts it. The pause between them keeps the two apart.
    terminal.type_ctrl_c();
    QTest::qWait(200);
    terminal.type_ctrl_c();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    const QByteArray out = process.readAllStandardOutput();
    const QString shown = terminal.output() + "\n--- stdout:\n" + QString::fromUtf8(out);
    QVERIFY2(process.exitCode() == 130, qPrintable(shown));
    QStringList outcomes;
    for (const QJsonValue &row : QJsonDocument::fromJson(out).array())
        outcomes << row["serial"].toString() + ": " + row["outcome"].toString() + " " + row["reason_code"].toString();
    // The relay was cut in its flash and counts as failed, the temperature module had not been
    // reached and counts as not started. Both rows come out as valid JSON although the run was
    // broken off.
    QCOMPARE_TEXT(outcomes, (QStringList{"4267201234: failed flash_cut", "3000123456: not_started stopped"}));
    QVERIFY2(terminal.output().contains("могут не работать"), qPrintable(shown));
    // The report is written after the cut as well and holds both devices, so the file can be used
    // to see what has to be repeated. Its error field speaks of the interruption.
    QFile report(QDir(cli.folder.base()).filePath("run.json"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(report.readAll()).object();
    QVERIFY2(saved.value("error").toString().contains("прервана"), qPrintable(shown));
    QCOMPARE(saved.value("rows").toArray().size(), 2);
#endif
}

void TestCli::progress_on_standard_error_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("no_color");
    // What the terminal shows of the flash's progress: a bar redrawn in place, lines, or nothing at all.
    QTest::addColumn<QString>("progress");
    QTest::newRow("a terminal gets the bar") << QStringList{} << false << "bar";
    QTest::newRow("NO_COLOR: lines, no bar") << QStringList{} << true << "lines";
    QTest::newRow("--quiet: only the result") << QStringList{"--quiet"} << false << "nothing";
}

void TestCli::progress_on_standard_error()
{
#ifdef Q_OS_WIN
    QSKIP("The terminal here is a pseudo-terminal");
#else
    QFETCH(QStringList, extra);
    QFETCH(bool, no_color);
    QFETCH(QString, progress);
    // Not const, because the environment is changed for one of the rows before the program starts.
    Installed cli;
    if (no_color)
        cli.environment.insert("NO_COLOR", "1");
    const QString firmware = cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    Terminal terminal;
    QProcess process;
    terminal.attach(process);
    cli.start(process, QStringList{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", firmware} + extra);
    QVERIFY(has_ended(process));
    // The process has ended, but its last output may still be on the way through the
    // pseudo-terminal. The short wait lets it arrive before the text is read.
    QTest::qWait(100);
    const QString shown = terminal.output();
    QVERIFY2(process.exitCode() == 0, qPrintable(shown));
    QVERIFY2(QString::fromUtf8(process.readAllStandardOutput()).contains("2.5.0"), qPrintable(shown));
    // A carriage return in front of the bar shows that it is redrawn in the same line. Lines, on
    // the other hand, are recognised by the final "100%", which the bar does not print in that
    // form.
    const bool bar = shown.contains(QRegularExpression("\\rПрошивка \\[#"));
    const bool lines = shown.contains("Прошивка: 100%");
    // Both forms are compared with what the row expects, so a terminal that got the bar and the
    // lines together would fail as well.
    QVERIFY2(bar == (progress == "bar"), qPrintable(shown));
    QVERIFY2(lines == (progress == "lines"), qPrintable(shown));
    if (progress == "nothing")
        QVERIFY2(shown.trimmed().isEmpty(), qPrintable(shown));
    else
        QVERIFY2(shown.contains("Поиск на порту"), qPrintable(shown));

    // Quiet or not, an error is said.
    const Installed without_tools(cabinet_bus(), false);
    // The same options are tried on an installation without tools. The error must be the very
    // first thing on standard error, with --quiet too, since a silent failure would leave the user
    // with nothing but an exit code.
    const Run failed = without_tools.run(QStringList{"scan", "--port", PORT, "--speed", "9600"} + extra);
    QCOMPARE(failed.exit_code, 3);
    QVERIFY2(failed.err.startsWith("Ошибка: не найдена утилита"), qPrintable(describe(failed)));
#endif
}

void TestCli::completion_scripts_data()
{
    QTest::addColumn<QString>("shell");
    // The shell that checks the script's syntax; empty: none here.
    QTest::addColumn<QStringList>("check");
    // These options make the shell read the script and report syntax errors without running it.
    // PowerShell has no such check here, and the unknown shell is there for its refusal.
    QTest::newRow("bash") << "bash" << QStringList{"bash", "-n"};
    QTest::newRow("zsh") << "zsh" << QStringList{"zsh", "-n"};
    QTest::newRow("fish") << "fish" << QStringList{"fish", "--no-execute"};
    QTest::newRow("powershell (printed, not installed)") << "powershell" << QStringList{};
    QTest::newRow("a shell it does not know") << "tcsh" << QStringList{};
}

void TestCli::completion_scripts()
{
    QFETCH(QString, shell);
    QFETCH(QStringList, check);
    const Installed cli(cabinet_bus(), false);
    const Run run = cli.run({"completion", shell});
    // The list of supported shells decides which path a row takes. The error for another name
    // lists the shells that can be given, so it has to be extended together with that list.
    if (!COMPLETION_SHELLS.contains(shell)) {
        QCOMPARE(run.exit_code, 2);
        QVERIFY2(run.err.contains("укажите оболочку: bash, zsh, fish, powershell"), qPrintable(describe(run)));
        return;
    }
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // Every command and every option it takes, from the table.
    for (const CommandSpec &command : command_table()) {
        // The names are searched for in the script as printed, so a command or option added to the
        // table but missing from the completion of one shell fails for that shell.
        QVERIFY2(run.out.contains(command.name), qPrintable(command.name));
        for (const QString &option : command.options + COMMON_OPTIONS)
            QVERIFY2(run.out.contains(option), qPrintable(command.name + " --" + option));
    }
#ifndef Q_OS_WIN
    if (check.isEmpty())
        return;
    // The raw bytes are saved and not the decoded text, so the shell checks exactly what a user
    // would redirect into a file.
    const QString script = cli.file("completion." + shell, run.out_bytes);
    QProcess syntax;
    syntax.start(check.first(), check.mid(1) << script);
    // A machine without zsh or fish skips the syntax check. The content of the script has been
    // checked before this point, so that part still counts.
    if (!syntax.waitForStarted())
        QSKIP("The shell is not installed here");
    QVERIFY(syntax.waitForFinished(30000));
    QVERIFY2(syntax.exitCode() == 0, syntax.readAllStandardError().constData());
    if (shell != "bash")
        return;
    // What bash offers after a command's option: the speeds of the list, the commands, the shells.
    QProcess offered;
    // Imitates what bash does when Tab is pressed. Each line is split into COMP_WORDS; read drops
    // a blank at the end, so an empty word is added for it, and COMP_CWORD is set to the last
    // index. For 'scan --speed ' that gives four words and index 3. The "bash" after the script
    // text becomes $0, which makes the file $1.
    offered.start("bash", {"-c", "source \"$1\"; for line in 'scan --speed ' 'se' 'completion z'; do "
                                 "read -r -a COMP_WORDS <<<\"ridozi-modbus-cli $line\"; "
                                 "[[ $line == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                 "_ridozi_modbus_cli; echo \"${COMPREPLY[*]}\"; done",
                           "bash", script});
    QVERIFY(offered.waitForFinished(30000));
    // One line per request: the speeds after --speed, the two commands that begin with "se", and
    // the one shell that begins with "z". The order of the offers is part of the comparison.
    QCOMPARE(QString::fromUtf8(offered.readAllStandardOutput()),
             QString("9600 19200 38400 57600 115200\nset-address set-speed\nzsh\n"));
#endif
}

void TestCli::a_time_limit_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QStringList>("arguments");
    // The relay's firmware after the run, and what standard error says.
    QTest::addColumn<QString>("version_after");
    QTest::addColumn<QString>("said");
    // What standard output holds: the rows of what the run found or wrote before its end.
    QTest::addColumn<QString>("printed");
    // The limit of 6 seconds is well inside a flash of 16 seconds, and late enough that the search
    // and the checks before the write are over by then. The two flash rows differ only in the
    // number of steps.
    const QStringList flash{"flash", "--port", PORT, "--speed", "9600", "--address", "12", "--file", "rzrelay6_2.5.0.wbfw",
                            "--timeout", "6s"};
    // The scanner pauses for 30 seconds after a device, so only a program that ends the scanner
    // can finish in time. The relay, found before the pause, is still printed.
    QTest::newRow("a search past the limit ends at once")
        << QJsonObject{{"scan_pause_ms", 30000}} << QStringList{"scan", "--port", PORT, "--speed", "9600", "--timeout", "1s"}
        << "2.4.1" << "Ошибка: время ожидания истекло" << "4267201234";
    // With 3 seconds per device the limit of 2 seconds falls within the first of several speeds.
    // The device already found there must not be lost together with the speeds that were not
    // searched.
    QTest::newRow("a search over every speed past the limit keeps what it found")
        << QJsonObject{{"scan_pause_ms", 3000}}
        << QStringList{"scan", "--port", PORT, "--all-speeds", "--timeout", "2s"} << "2.4.1" << "Ошибка: время ожидания истекло"
        << "4267201234";
    // 16000 ms in 80 steps are 200 ms per step, which is less than the 1000 ms set in the test
    // below. The flash is seen to be moving and may go on past the limit; the device gets 2.5.0,
    // but the run still fails because the time was exceeded.
    QTest::newRow("a flash that shows its progress is finished")
        << QJsonObject{{"scan_pause_ms", 0}, {"flash_duration_ms", 16000}, {"flash_steps", 80}} << flash << "2.5.0"
        << "Ошибка: время ожидания истекло" << "4267201234";
    // With a single step nothing is reported until the 16 seconds are over. At the limit the flash
    // has been silent for longer than 1000 ms and is ended, and the message warns about the
    // device.
    QTest::newRow("a flash that shows none is ended")
        << QJsonObject{{"scan_pause_ms", 0}, {"flash_duration_ms", 16000}, {"flash_steps", 1}} << flash << "2.4.1"
        << "Ошибка: время ожидания истекло; прошивка прервана: устройство может не работать" << "4267201234";
}

void TestCli::a_time_limit()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, version_after);
    QFETCH(QString, said);
    QFETCH(QString, printed);
    Installed cli(bus_of({device(4267201234, 12, 9600, "RZ-RELAY6", "rzrelay6", "2.4.1"),
                          device(1500000101, 13, 9600, "RZ-INPUT8", "rzinput8", "1.4.5")},
                         settings));
    cli.file("rzrelay6_2.5.0.wbfw", "relay image");
    // Shortens the time without progress after which a flash counts as stalled, so that the two
    // flash rows can be told apart within seconds.
    cli.environment.insert("RIDOZI_WRITE_STALL_MS", "1000");
    QElapsedTimer clock;
    clock.start();
    const Run run = cli.run(arguments);
    // The exit code is 1 in each row, also where the flash was completed, because the limit did
    // pass.
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(said), qPrintable(describe(run)));
    QVERIFY2(run.out.contains(printed), qPrintable(describe(run)));
    // The 30 s scan was not waited for; the limit falls within the 16 s flash, even on a slow machine.
    QVERIFY2(clock.elapsed() < 28000, qPrintable(describe(run)));
    // An ended flasher writes nothing later: past the time its flash would have taken, the device is as it was.
    if (version_after == "2.4.1" && arguments.first() == "flash")
        QTest::qWait(static_cast<int>(std::max<qint64>(0, 20000 - clock.elapsed())));
    // For a flash that was ended, the wait above runs to 20 seconds after the start, beyond the 16
    // seconds of the flash. Reading the version earlier could miss a flasher that was still alive
    // and would write at the end.
    QTRY_COMPARE_WITH_TIMEOUT(cli.folder.bus_device(4267201234).value("firmware_version").toString(), version_after, 10000);
}

// Runs the script printed in the README as a user would, on a line of new modules, so that the
// documentation cannot drift away from the program. The script itself is not repeated here; the
// test supplies its variables and checks what it leaves behind.
void TestCli::the_readme_commissioning_script()
{
#ifdef Q_OS_WIN
    QSKIP("The README's script is a POSIX shell script");
#else
    QFile readme(QStringLiteral(TEST_SOURCE_DIR) + "/../README.md");
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    // The block is found by the marker comment before it. The capture takes as little as possible,
    // so it ends at the first closing fence and not at the last one in the document, and the
    // option lets the dot match line breaks.
    const QRegularExpressionMatch block =
        QRegularExpression("<!-- commissioning script -->\\s*```sh\\n(.*?)```", QRegularExpression::DotMatchesEverythingOption)
            .match(text);
    QVERIFY2(block.hasMatch(), "README.md has no commissioning script block");

    // The new line of the script: three modules at address 1 at 19200, taking their addresses from 20.
    QJsonArray devices;
    // Factory-fresh modules cannot keep their settings through a flash: it moves each to 1 at 9600.
    for (qint64 serial : {1500000201, 1500000202, 1500000203}) {
        QJsonObject module = device(serial, 1, 19200, "RZ-INPUT8", "rzinput8", "1.4.5");
        // Such a module falls back to address 1 at 9600 during the flash. The script runs at
        // 19200, so it only succeeds if the update brings the module back each time.
        module.insert("register_131", false);
        devices.append(module);
    }
    const QJsonObject settings{{"scan_pause_ms", 0}, {"flash_duration_ms", 100}, {"flash_steps", 4},
                               {"standard_modbus_id", 1}, {"standard_baud_rate", 9600}};
    const Installed cli(bus_of(devices, settings));
    const QString firmware = QDir(cli.folder.base()).filePath("firmware");
    QDir().mkpath(firmware);
    cli.file("firmware/rzinput8_1.5.0.wbfw", "image");
    const QString script = cli.file("commission.sh", block.captured(1).toUtf8());

    QProcess shell;
    QProcessEnvironment environment = cli.environment;
    // The base folder comes first in PATH, so the script finds the program by its name, and finds
    // the copy that has the simulator beside it even if another one is installed on the machine.
    environment.insert("PATH", cli.folder.base() + ":" + environment.value("PATH"));
    environment.insert("PORT", PORT);
    environment.insert("SPEED", "19200");
    environment.insert("FIRST_ADDRESS", "20");
    environment.insert("FIRMWARE", firmware);
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(cli.folder.base());
    // With -e the shell stops at the first command that fails, so an exit code of 0 also says
    // something about the steps in the middle of the script, not just the last one.
    shell.start("sh", {"-e", script});
    QVERIFY(shell.waitForFinished(120000));
    const QString err = QString::fromUtf8(shell.readAllStandardError());
    QVERIFY2(shell.exitCode() == 0, qPrintable(err + QString::fromUtf8(shell.readAllStandardOutput())));
    // The modules must get 20, 21 and 22 in the order of their serial numbers, as they are listed
    // on the bus. The speed has to be 19200 again, although the flash moved the modules to 9600.
    int address = 20;
    for (qint64 serial : {1500000201, 1500000202, 1500000203}) {
        const QJsonObject module = cli.folder.bus_device(serial);
        QCOMPARE(module.value("firmware_version").toString(), QString("1.5.0"));
        QCOMPARE(module.value("modbus_id").toInt(), address++);
        QCOMPARE(module.value("baud_rate").toInt(), 19200);
    }
    // The record: the line after commissioning, and the update's report.
    QFile record(QDir(cli.folder.base()).filePath("line.csv"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = csv_rows(record.readAll());
    QCOMPARE(rows.size(), 4);
    // The last of the three devices: columns 1 to 3 are name, address and serial number, column 7
    // is the firmware version. As the file shows 22 and 1.5.0, it was written after both the
    // assignment and the update.
    QCOMPARE(rows[3].mid(1, 3), (QStringList{"RZ-INPUT8", "22", "1500000203"}));
    QCOMPARE(rows[3].at(7), QString("1.5.0"));
    QVERIFY(QFileInfo::exists(QDir(cli.folder.base()).filePath("update-report.csv")));
#endif
}

#if defined(RIDOZI_TEST_DOWNLOADS)
// Fetches from a local server that answers for one path, that of rzrelay6. The program is given
// the server's address, so the test needs no network outside the machine.
void TestCli::download()
{
    TestHttpServer http(TestHttpServer::Mode::Answer, "/fw/by-signature/rzrelay6/main/latest.wbfw", "relay image");
    QVERIFY(!http.base_url().isEmpty());
    const Installed cli;
    const QString folder = QDir(cli.folder.base()).filePath("downloads");
    const Run run = cli.run({"download", "--signature", "rzrelay6", "--to", folder, "--server", http.base_url(), "--format", "json"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // The file's place is taken from the program's own output, as a script would do, and the
    // content is then compared with what the server sent. A wrong path in the row would fail when
    // the file is opened.
    const QString file = QJsonDocument::fromJson(run.out_bytes).array().at(0).toObject().value("file").toString();
    QFile saved(file);
    QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(file));
    QCOMPARE(saved.readAll(), QByteArray("relay image"));

    // The server has nothing for this signature, so the download fails with exit code 1. The
    // folder is the same one and already holds the relay's file, which must not be taken for the
    // answer.
    const Run missing = cli.run({"download", "--signature", "rztemp4", "--to", folder, "--server", http.base_url()});
    QVERIFY2(missing.exit_code == 1, qPrintable(describe(missing)));

}

// What a server calls its latest firmware may or may not reveal the version. The rows cover a name
// in the header, a name in the address it redirects to, no name at all, and a name that belongs to
// another signature.
void TestCli::update_with_the_latest_firmware_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("redirect_to");
    QTest::addColumn<int>("exit_code");
    // The relay's report row: its file, version after, outcome code and reason code.
    QTest::addColumn<QStringList>("relay");
    const QByteArray latest = "/fw/by-signature/rzrelay6/main/latest.wbfw";
    // The server has the relay's firmware only: the temperature module is never done.
    QTest::newRow("the server names the version: the relay is updated, the run done in part")
        << QByteArray("Content-Disposition: attachment; filename=\"rzrelay6_2.5.0.wbfw\"\r\n") << QByteArray() << 5
        << QStringList{"rzrelay6_2.5.0.wbfw", "2.5.0", "updated", ""};
    // There is no header with a name, so the last part of the address that was redirected to,
    // rzrelay6_2.5.0.wbfw, has to provide the version.
    QTest::newRow("a redirect to a named file: the same")
        << QByteArray() << QByteArray("/files/rzrelay6_2.5.0.wbfw") << 5 << QStringList{"rzrelay6_2.5.0.wbfw", "2.5.0", "updated", ""};
    // Without a version the file is saved as rzrelay6_latest.wbfw. The simulated relay still
    // reports 2.4.1 after the flash, so there is no sign of an update, and the device is reported
    // as failed with version_unchanged.
    QTest::newRow("no version from the server: a flash that changed nothing is no update")
        << QByteArray() << QByteArray() << 1 << QStringList{"rzrelay6_latest.wbfw", "2.4.1", "failed", "version_unchanged"};
    // Another model's name from the server is no version of this one's.
    QTest::newRow("a name for another signature is not taken")
        << QByteArray("Content-Disposition: attachment; filename=rzrelay6e_3.0.0.wbfw\r\n") << QByteArray() << 1
        << QStringList{"rzrelay6_latest.wbfw", "2.4.1", "failed", "version_unchanged"};
}

void TestCli::update_with_the_latest_firmware()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, redirect_to);
    QFETCH(int, exit_code);
    QFETCH(QStringList, relay);
    TestHttpServer http(TestHttpServer::Mode::Answer, "/fw/by-signature/rzrelay6/main/latest.wbfw", "relay image", headers,
                        redirect_to);
    QVERIFY(!http.base_url().isEmpty());
    const Installed cli;
    const QString latest = QDir(cli.folder.base()).filePath("latest");
    const Run update = cli.run({"update", "--port", PORT, "--speed", "9600", "--latest", latest, "--server", http.base_url(),
                                "--format", "json"});
    QVERIFY2(update.exit_code == exit_code, qPrintable(describe(update)));
    // The file must be saved under the name that the row expects. That name also appears in the
    // report and is where the version comes from, so the three cannot disagree.
    QVERIFY2(QFileInfo::exists(QDir(latest).filePath(relay[0])), qPrintable(describe(update)));
    const QJsonArray rows = QJsonDocument::fromJson(update.out_bytes).array();
    QCOMPARE(rows.size(), 2);
    const QJsonObject row = rows.at(0).toObject();
    QCOMPARE(row.value("file").toString(), relay[0]);
    QCOMPARE(row.value("version_after").toString(), relay[1]);
    QCOMPARE(row.value("outcome").toString(), relay[2]);
    // An updated device has no reason code. Going through a variant turns null into an empty text,
    // which is what the rows for the updated relay contain.
    QCOMPARE(row.value("reason_code").toVariant().toString(), relay[3]);
    // The version in the report is compared with the one on the bus, in the failing rows as well,
    // where both must still be 2.4.1.
    QCOMPARE(cli.folder.bus_device(4267201234).value("firmware_version").toString(), relay[1]);
    // The server offers nothing for the temperature module. It is skipped with a reason of its
    // own, download_failed, and the failed download does not keep the relay from being treated.
    const QJsonObject temperature = rows.at(1).toObject();
    QCOMPARE(temperature.value("outcome").toString(), QString("skipped"));
    QCOMPARE(temperature.value("reason_code").toString(), QString("download_failed"));
}
#endif

// Creates a main function with a core application and no window system, so the tests themselves
// run on a machine without a display, like the program they check. The include after it holds the
// code that moc generates, which is needed here because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
