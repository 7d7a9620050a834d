#include "testsupport.h"
#include "uisupport.h"
#include "helpers/http_server.h"

#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace std::chrono_literals;

namespace {
// The simulator's JSON and one expected log line spell this port out again, so a change here has
// to be repeated there.
const QString PORT = "/dev/ttyUSB0";
// Also written out in the simulator's JSON; the simulator test finds the flashed device and its
// table row by this number.
const qint64 SERIAL = 4267201234;
// Start of the log lines that without_icon_lines drops before a test asserts that nothing was
// logged.
const QString ICON_LINE = "Путь к файлу иконки: ";
// The head that every expected download error shares. download_failures cuts it off by its length
// to get the part that the log repeats.
const QString DOWNLOAD_FAILED = "Не удалось скачать прошивку:\n\n";

// An empty optional means a signature that was never read, which the update treats like "N/A" or
// an empty string. Address 12, which the expected commands and log lines contain, is not set here
// and so comes from test_device.
DeviceRecord device(const std::optional<QString> &signature, const QString &baud_rate = "9600")
{
    return test_device({{&DeviceRecord::signature, signature}, {&DeviceRecord::baud_rate, baud_rate}});
}

QString tool(const ToolFolder &folder, const QString &tool_id)
{
    return QDir(folder.tools()).filePath(tool_file_name(tool_id, get_current_os()));
}

// A stand-in that first writes its arguments, one a line, to args_file.
void write_recording_tool(const QString &path, const QString &args_file, const QString &steps)
{
    // The args step goes first so that the arguments are on disk even when the later steps exit
    // with an error or crash.
    write_stand_in(path, "args " + args_file + "\n" + steps);
}

// Reads back what a recording tool wrote. A file that cannot be opened gives an empty list, so a
// tool that never ran shows up as a plain mismatch in the comparison.
QStringList read_lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Text that ends in a newline splits into one empty string too many: "a\nb\n" gives "a", "b",
    // "". Just that one is dropped, so an empty argument before it would still be seen. An empty
    // file ends up as an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

#if defined(RIDOZI_TEST_DOWNLOADS)
// Returns an empty array when the file cannot be opened; the contents expected by the callers are
// not empty, so a missing file fails their comparison.
QByteArray read_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
#endif

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY needs a function that returns void. Truncate matters when the target exists already,
    // as a shorter text would otherwise keep the old tail.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The first expected line that does not appear after the previous one; empty when all do.
QString missing_in_order(const QStringList &lines, const QStringList &expected)
{
    // Position from which the next expected line is searched. Unrelated log lines in between are
    // allowed; only the order counts.
    qsizetype from = 0;
    for (const QString &line : expected) {
        const qsizetype at = lines.indexOf(line, from);
        if (at < 0)
            return line;
        // Going one past the match means a line expected twice must be logged twice. With lines A,
        // B, A and expected A, A, the first search ends at 0, the second starts at 1 and finds 2;
        // with lines A, B the second A is returned as missing.
        from = at + 1;
    }
    return {};
}

// Lets a test assert an empty log although the icon path may be logged when a box is shown.
QStringList without_icon_lines(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (!line.startsWith(ICON_LINE))
            kept << line;
    }
    return kept;
}

// The log with the time each line arrived.
struct TimedLog {
    TimedLog()
    {
        // Started before the sink is set, so that a line arriving at once already gets a valid
        // time.
        clock.start();
        // The sink holds this object's address, so a TimedLog must stay where it was built until
        // its destructor has replaced the sink.
        set_log_sink([this](const QString &line) {
            lines << line;
            times << clock.elapsed();
        });
    }
    // Puts an empty sink in place before the lists go away; otherwise a later log line would be
    // written into a destroyed object.
    ~TimedLog() { set_log_sink({}); }
    // Milliseconds from construction to the first line equal to the given one, or -1 when it was
    // not logged. The tests subtract two of these times to measure a delay.
    qint64 time_of(const QString &line) const
    {
        const qsizetype at = lines.indexOf(line);
        // The sink appends to both lists for every line, so an index into one is valid in the
        // other.
        return at < 0 ? -1 : times[at];
    }
    QElapsedTimer clock;
    QStringList lines;
    QList<qint64> times;
};

using Panel = PanelFixture;

// Restores PATH when it goes.
struct PathOverride {
    // The old value is read in the initializer, before the body overwrites the variable. A process
    // started while this object lives inherits the new PATH.
    explicit PathOverride(const QString &path)
        : saved(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    ~PathOverride() { qputenv("PATH", saved); }
    QByteArray saved;
};
} // namespace

// QtTest runs the private slots as tests and calls a slot once for each row that the slot of the
// same name with _data added.
class TestFirmware : public QObject
{
    Q_OBJECT

private slots:
    void flash_progress_parse_data();
    void flash_progress_parse();
    void update_validation_data();
    void update_validation();
    void firmware_file_choice_data();
    void firmware_file_choice();
    void flashing_mode_follows_the_check_data();
    void flashing_mode_follows_the_check();
    void flash_progress_reaches_the_bar();
    void successful_update_holds_the_panel_until_the_box_closes();
    void failed_update_shows_the_error_then_resets_data();
    void failed_update_shows_the_error_then_resets();
    void update_against_the_simulator_data();
    void update_against_the_simulator();
    void download_refused_data();
    void download_refused();
#if defined(RIDOZI_TEST_DOWNLOADS) // a local HTTP server and curl
    // These declarations and their definitions further down stand under the same macro and have to
    // stay that way, or a slot would be declared without a body.
    void download_success_data();
    void download_success();
    void download_failures_data();
    void download_failures();
#endif
};

// ---------------------------------------------------------------- progress parsing

void TestFirmware::flash_progress_parse_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("expected"); // -1: no progress in the output
    // The flasher's output from tests/data/flash_progress; a missing file fails the test.
    const auto sample = [](const char *name) {
        // TEST_SOURCE_DIR comes from the build as a string literal and is joined to the folder at
        // compile time, so the samples are found whatever the working directory is.
        QFile file(QStringLiteral(TEST_SOURCE_DIR "/data/flash_progress/") + name);
        if (!file.open(QIODevice::ReadOnly))
            QTest::qFail(qPrintable("cannot read " + file.fileName()), __FILE__, __LINE__);
        return QString::fromUtf8(file.readAll());
    };
    QTest::newRow("english block line") << sample("english_block.txt") << 25;
    QTest::newRow("russian block line") << sample("russian_block.txt") << 33;
    QTest::newRow("russian session: block line before the completion word") << sample("russian_session.txt") << 25;
    // Taking the ratio first gives a double just under 0.29, and times 100 just under 29, so
    // cutting off the fraction leaves 28. 57 of 100 gives 56 in the same way. A parser that rounds
    // or multiplies first would fail these two rows.
    QTest::newRow("block ratio truncated, 29 of 100") << "Sending data block 29 of 100" << 28;
    QTest::newRow("block ratio truncated, 57 of 100") << "Sending data block 57 of 100" << 56;
    QTest::newRow("bare percent") << "45%" << 45;
    QTest::newRow("progress percent") << sample("progress_percent.txt") << 45;
    // The parser reports 125 as it is and does not cap it at 100; keeping such a value off the bar
    // is checked in flash_progress_reaches_the_bar.
    QTest::newRow("bracket count past the total") << sample("bracket_past_total.txt") << 125;
    // Counts too long for a double: their ratio is no number.
    QTest::newRow("bracket counts too long for a double") << sample("bracket_huge_counts.txt") << -1;
    QTest::newRow("block counts too long, then a percent") << sample("block_huge_counts_then_percent.txt") << 45;
    // 99999999999 / 1 as a percentage is 9999999999900, far beyond the range of an int, so the
    // result has to be no progress and not a wrapped number.
    QTest::newRow("bracket count absurdly past the total") << "[99999999999/1]" << -1;
    QTest::newRow("block count absurdly past the total") << "Блок данных 99999999999 из 1" << -1;
    // A block line without a usable ratio does not end the search: the percent on the next line
    // still counts.
    QTest::newRow("absurd block count, then a percent") << "Sending data block 99999999999 of 1\n60%" << 60;
    QTest::newRow("zero total falls through to a percent") << sample("zero_total_percent.txt") << 40;
    // A total of 0 must neither divide nor count as 0 or 100 percent; with no percent to fall back
    // on there is no progress.
    QTest::newRow("zero total and nothing else") << "Sending data block 1 of 0" << -1;
    // 2 of 4 gives 50. The later 3 of 4, which would be 75, is ignored within one piece of output.
    QTest::newRow("two block lines: the first counts") << "Sending data block 2 of 4\nSending data block 3 of 4" << 50;
    // A block line outranks a percent in the same output: 1 of 4 gives 25, not 90.
    QTest::newRow("block line before a progress percent") << "Sending data block 1 of 4\nProgress: 90%" << 25;
    QTest::newRow("completion word alone") << "Completed" << 100;
    QTest::newRow("flasher's last line") << sample("all_done.txt") << 100;
    QTest::newRow("nothing known") << "Erasing flash..." << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestFirmware::flash_progress_parse()
{
    QFETCH(QString, output);
    QFETCH(int, expected);
    const std::optional<int> progress = parse_flash_progress(output);
    // No row expects a negative progress, so -1 can stand for the empty optional in the table.
    QCOMPARE(progress.value_or(-1), expected);
}

// ---------------------------------------------------------------- update: checks before anything starts

void TestFirmware::update_validation_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<std::optional<QString>>("signature");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title"); // empty: the update starts
    QTest::addColumn<QString>("text");
    const QString no_device = "Не выбрано устройство";
    const QString no_device_text = "Пожалуйста, выберите устройство для обновления прошивки.";
    const QString no_file = "Не выбран файл прошивки";
    const QString no_file_text = "Пожалуйста, выберите файл прошивки для обновления.";
    // The mismatch box carries the same title as the box for a missing file, so the text is what
    // tells the two apart.
    const QString mismatch = "Данный файл прошивки не подходит к данному устройству.\n\nСигнатура выбранного устройства: rzrelay6";
    const std::optional<QString> sig = QString("rzrelay6");
    // The selection is checked first: both rows without one get the device message, whether or not
    // a file is set.
    QTest::newRow("no row selected, file given") << false << sig << "/fw/rzrelay6_2.5.0.wbfw" << no_device << no_device_text;
    QTest::newRow("no row selected, no file") << false << sig << "" << no_device << no_device_text;
    QTest::newRow("no file, before the signature") << true << sig << "" << no_file << no_file_text;
    QTest::newRow("signature missing from the file name") << true << sig << "/fw/rztemp4_1.0.0.wbfw" << no_file << mismatch;
    // The signature is looked for in the file name alone; a folder of that name does not make
    // latest.wbfw fit.
    QTest::newRow("signature only in the folder name") << true << sig << "/fw/rzrelay6/latest.wbfw" << no_file << mismatch;
    // The comparison is case-sensitive, so RZRELAY6 does not match rzrelay6.
    QTest::newRow("signature in another case") << true << sig << "/fw/RZRELAY6_2.5.0.wbfw" << no_file << mismatch;
    QTest::newRow("signature in the file name") << true << sig << "/fw/rzrelay6_2.5.0.wbfw" << "" << "";
    // With no usable signature there is nothing to compare, so the file is accepted. The next two
    // rows do the same for an unread and for an empty one.
    QTest::newRow("signature N/A takes any file") << true << std::optional<QString>("N/A") << "/fw/any.wbfw" << "" << "";
    QTest::newRow("unread signature takes any file") << true << std::optional<QString>() << "/fw/any.wbfw" << "" << "";
    QTest::newRow("empty signature takes any file") << true << std::optional<QString>("") << "/fw/any.wbfw" << "" << "";
}

void TestFirmware::update_validation()
{
    QFETCH(bool, selected);
    QFETCH(std::optional<QString>, signature);
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, text);
    ToolFolder folder;
    BoxCatcher boxes;
    Panel p;
    if (selected)
        p.select(device(signature));
    else
        p.panel.session().add_device(device(signature));
    // Confirms the premise of the row: a device that was only added leaves the table without a
    // current row, which is what "no row selected" relies on.
    QCOMPARE(p.table()->currentIndex().row(), selected ? 0 : -1);
    p.update()->set_firmware_file(file);
    LogCapture log;

    child<QPushButton>(p.update(), "btn_update_firmware")->click();
    let_jobs_begin();

    if (title.isEmpty()) {
        // Banner, held panel, then the register check; the test ends before the flasher's turn.
        QVERIFY(boxes.boxes.isEmpty());
        // The banner has to open the log, so the first two lines are compared by position and the
        // rest merely by presence.
        QCOMPARE_TEXT(log.lines.mid(0, 2), (QStringList{"+------------------------------------------+", " Обновление прошивки:"}));
        QVERIFY(log.contains("  * Файл: " + file));
        QVERIFY(log.contains("🔧 Начинаем обновление прошивки..."));
        QVERIFY(p.held());
        QVERIFY(p.update_busy("Обновление..."));
        return;
    }
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, title);
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(without_icon_lines(log.lines), QStringList());
    // A refused update must leave the panel usable: nothing held and the buttons back in their
    // idle state.
    QVERIFY(p.released());
    QVERIFY(p.update_idle());
}

// ---------------------------------------------------------------- update: file choice

void TestFirmware::firmware_file_choice_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("chosen"); // empty: dialog cancelled
    QTest::addColumn<QString>("label");  // empty: the label keeps its state
    // Cancelling is an empty path from the chooser: the earlier file stays set, nothing is logged
    // and the label is untouched.
    QTest::newRow("cancelled") << true << "rzrelay6" << "" << "";
    QTest::newRow("compatible file") << true << "rzrelay6" << "/fw/rzrelay6_2.5.0.wbfw" << "✅ Прошивка совместима";
    QTest::newRow("incompatible file") << true << "rzrelay6" << "/fw/rztemp4_1.0.0.wbfw" << "❌ Прошивка несовместима с rzrelay6";
    // With no row selected, as with the signature "N/A" below, the file is still taken, but there
    // is nothing to judge it by and the label keeps its old text.
    QTest::newRow("no row selected") << false << "rzrelay6" << "/fw/rztemp4_1.0.0.wbfw" << "";
    QTest::newRow("signature N/A") << true << "N/A" << "/fw/rztemp4_1.0.0.wbfw" << "";
}

void TestFirmware::firmware_file_choice()
{
    QFETCH(bool, selected);
    QFETCH(QString, signature);
    QFETCH(QString, chosen);
    QFETCH(QString, label);
    Panel p;
    if (selected)
        p.select(device(signature));
    else
        p.panel.session().add_device(device(signature));
    // Set before the label is prepared, so that anything this call writes to the label is
    // overwritten by "earlier".
    p.update()->set_firmware_file("/fw/previous.wbfw");
    // A state of the label that a wrong hide or rewrite would show.
    child<QLabel>(p.update(), "lbl_compatibility")->setText("earlier");
    child<QLabel>(p.update(), "lbl_compatibility")->show();
    int asked = 0;
    // Takes the place of the file dialog and counts its calls; one click must ask exactly once.
    p.panel.set_firmware_file_chooser([&] {
        ++asked;
        return chosen;
    });
    LogCapture log;

    child<QPushButton>(p.update(), "btn_select_firmware")->click();

    QCOMPARE(asked, 1);
    // Holds for every row, as the label was shown beforehand and no choice, cancelled or not, may
    // hide it.
    QVERIFY(!child<QLabel>(p.update(), "lbl_compatibility")->isHidden());
    if (chosen.isEmpty()) {
        QCOMPARE(p.update()->get_firmware_file(), QString("/fw/previous.wbfw"));
        QCOMPARE(log.lines, QStringList());
        QCOMPARE(child<QLabel>(p.update(), "lbl_compatibility")->text(), QString("earlier"));
        return;
    }
    QCOMPARE(p.update()->get_firmware_file(), chosen);
    QCOMPARE_TEXT(log.lines, QStringList{"✅ Выбран файл прошивки: " + chosen});
    QCOMPARE(child<QLabel>(p.update(), "lbl_compatibility")->text(), label.isEmpty() ? QString("earlier") : label);
}

// ---------------------------------------------------------------- update: the flow

void TestFirmware::flashing_mode_follows_the_check_data()
{
    QTest::addColumn<QString>("check_steps"); // empty: no Modbus client in the tools folder
    // True when an address change is still running at the moment of the click, so that the check
    // is turned away.
    QTest::addColumn<bool>("guard_busy");
    QTest::addColumn<QStringList>("outcome");
    QTest::addColumn<QString>("mode");
    const QString supported = "✅ Устройство поддерживает -J, используем текущую скорость";
    const QString unsupported = "❌ Устройство НЕ поддерживает -J, используем стандартные настройки (-j)";
    const QString not_started = "❌ Не удалось запустить проверку поддержки -J";
    QTest::newRow("check exits 0: current settings") << "exit 0" << false << QStringList{supported} << "-J";
    QTest::newRow("check exits 1: standard settings") << "exit 1" << false << QStringList{unsupported} << "-j";
    // A check that dies without an exit code counts as "not supported", the same as exit 1, and
    // flashing goes on with -j.
    QTest::newRow("check killed: standard settings") << "crash" << false << QStringList{unsupported} << "-j";
    // The refusal comes first in the log and the failed start after it. The last line of this list
    // also serves as the start of the delay measured in the test.
    QTest::newRow("check refused while another operation runs")
        << "exit 0" << true << QStringList{"⚠️ Предыдущая операция еще выполняется", not_started} << "-j";
    QTest::newRow("check cannot start: no Modbus client") << "" << false << QStringList{not_started} << "-j";
}

void TestFirmware::flashing_mode_follows_the_check()
{
    QFETCH(QString, check_steps);
    QFETCH(bool, guard_busy);
    QFETCH(QStringList, outcome);
    QFETCH(QString, mode);
    ToolFolder folder;
    const QString check_args = folder.base() + "/check_args";
    const QString flash_args = folder.base() + "/flash_args";
    if (!check_steps.isEmpty())
        write_recording_tool(tool(folder, TOOL_MODBUS_CLIENT), check_args, check_steps);
    write_recording_tool(tool(folder, TOOL_FLASHER), flash_args, "exit 0");
    const QString file = folder.base() + "/rzrelay6_2.5.0.wbfw";
    // A busy guard: an address change whose scanner ends well before the flasher's turn comes.
    const std::chrono::milliseconds flash_start_delay = guard_busy ? 1500ms : 300ms;
    if (guard_busy)
        write_stand_in(tool(folder, TOOL_SCANNER), "sleep 300");
    BoxCatcher boxes;
    Panel p;
    p.timings.flash_start_delay = flash_start_delay;
    // The changed delay is handed to the panel here, before the click that starts the flow.
    p.apply_timings();
    p.select(device(QString("rzrelay6")));
    p.update()->set_firmware_file(file);
    if (guard_busy) {
        p.request_address(13);
        let_jobs_begin();
        // Without this check a scanner that had already ended would turn the busy row into the
        // ordinary one, and the failure would be hard to read.
        QVERIFY(!p.idle());
    }
    TimedLog log;
    // The flasher's arguments as the update left them: once its box is closed, the details query runs it too.
    QStringList flashed_with;
    // Called for every box, and in the busy row the address change brings one of its own, so the
    // title decides when the arguments are read.
    boxes.on_box = [&](const BoxCatcher::Box &box) {
        if (box.title == QString("Обновление прошивки"))
            flashed_with = read_lines(flash_args);
    };

    child<QPushButton>(p.update(), "btn_update_firmware")->click();

    // Searches by title and not by position, because the order of the two boxes in the busy row is
    // not fixed here. It returns a copy, or nothing while the box has not come.
    const auto update_box = [&]() -> std::optional<BoxCatcher::Box> {
        for (const BoxCatcher::Box &box : boxes.boxes) {
            if (box.title == QString("Обновление прошивки"))
                return box;
        }
        return std::nullopt;
    };
    QTRY_VERIFY_WITH_TIMEOUT(update_box().has_value(), 10000);
    QCOMPARE(boxes.boxes.size(), guard_busy ? 2 : 1);
    const QStringList check_command{tool(folder, TOOL_MODBUS_CLIENT), "--debug", "-mrtu", "-b", "9600", "-pnone",
                                    "-s2", PORT, "-a", "12", "-t0x03", "-r131"};
    // Differs between the rows only in the last argument, -J or -j, which is the choice under
    // test.
    const QStringList flash_command{tool(folder, TOOL_FLASHER), "-d", PORT, "-b", "9600", "-f", file, "-a", "12", mode};
    QStringList expected{"🔧 Начинаем обновление прошивки...", "🔍 Проверяем поддержку -J: " + check_command.join(' ')};
    expected += outcome;
    expected += {mode == "-J" ? "⚡ Прошиваем с текущими настройками (-J)" : "🔄 Прошиваем со стандартными настройками (-j)",
                 "Команда: " + flash_command.join(' '), "✅ Прошивка успешно завершена!",
                 "🎉 Обновление прошивки полностью завершено!"};
    const QString missing = missing_in_order(log.lines, expected);
    QVERIFY2(missing.isEmpty(), qPrintable("missing: " + missing + "\n" + log.lines.join('\n')));
    QCOMPARE(flashed_with, flash_command.mid(1));
    // The client was able to run only when it was installed and the guard was free. In the busy
    // row it is installed too, and the missing file proves that the refused check never started
    // it.
    if (!check_steps.isEmpty() && !guard_busy)
        QCOMPARE(read_lines(check_args), check_command.mid(1));
    else
        QVERIFY(!QFile::exists(check_args));

    // Time from the outcome of the check to the flasher's command. With a delay of 300 ms it has
    // to lie from 295 to 2499: 5 ms of slack for timer rounding, the rest for a slow machine.
    const qint64 waited = log.time_of("Команда: " + flash_command.join(' ')) - log.time_of(outcome.last());
    QVERIFY2(waited >= flash_start_delay.count() - 5 && waited < flash_start_delay.count() + 2200,
             qPrintable(QString::number(waited)));
    QVERIFY(p.released());
}

void TestFirmware::flash_progress_reaches_the_bar()
{
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_MODBUS_CLIENT), "exit 0");
    // The pauses keep the lines in separate pieces of output. Two block lines read together would
    // yield only the first, and 50 would be lost. The spaces around Erasing must not reach the
    // log.
    write_stand_in(tool(folder, TOOL_FLASHER), "say   Erasing  \nsleep 200\n"
                                               "say Sending data block 1 of 4\nsleep 200\n"
                                               "say Sending data block 2 of 4\nsleep 200\n"
                                               "say [5/4]\nsleep 200\n"
                                               "say Progress: 75%\nsleep 200");
    BoxCatcher boxes;
    Panel p;
    p.select(device(QString("rzrelay6")));
    p.update()->set_firmware_file(folder.base() + "/rzrelay6_2.5.0.wbfw");
    QList<int> values;
    // valueChanged is emitted only when the value really changes, so the list holds no repeats and
    // a value the bar ignored leaves no entry.
    QObject::connect(child<QProgressBar>(p.update(), "progress_update"), &QProgressBar::valueChanged, [&](int value) { values << value; });
    LogCapture log;

    child<QPushButton>(p.update(), "btn_update_firmware")->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    // 125 leaves the bar where it was; the end brings 100, the reset 0.
    QCOMPARE(values, (QList<int>{25, 50, 75, 100, 0}));
    const QString missing = missing_in_order(log.lines, {"Прошивка: Erasing", "Прошивка: Sending data block 1 of 4",
                                                         "Прошивка: Sending data block 2 of 4", "Прошивка: [5/4]",
                                                         "Прошивка: Progress: 75%", "✅ Прошивка успешно завершена!"});
    QVERIFY2(missing.isEmpty(), qPrintable("missing: " + missing + "\n" + log.lines.join('\n')));
}

void TestFirmware::successful_update_holds_the_panel_until_the_box_closes()
{
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_MODBUS_CLIENT), "exit 0");
    // The flasher stops reporting at 1 of 2, so the 100 seen behind the box has to come from the
    // successful end and not from its output.
    write_stand_in(tool(folder, TOOL_FLASHER), "sleep 300\nsay Sending data block 1 of 2");
    BoxCatcher boxes;
    Panel p;
    p.timings.flash_completion_delay = 300ms;
    p.apply_timings();
    p.select(device(QString("rzrelay6")));
    p.update()->set_firmware_file(folder.base() + "/rzrelay6_2.5.0.wbfw");
    // Both start with values the checks reject, so a callback that never ran cannot pass.
    bool held_behind_box = false;
    int bar_behind_box = -1;
    // Samples the panel while the box is open. This state is gone once the test goes on, since
    // closing the box releases the panel and resets the bar.
    boxes.on_box = [&](const BoxCatcher::Box &) {
        held_behind_box = p.held() && p.update_busy("Обновление...");
        bar_behind_box = child<QProgressBar>(p.update(), "progress_update")->value();
    };
    TimedLog log;

    child<QPushButton>(p.update(), "btn_update_firmware")->click();
    // Checked straight after the click, with no event loop in between: the panel has to be held
    // before any tool runs.
    QVERIFY(p.held());
    QVERIFY(p.update_busy("Обновление..."));

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Обновление прошивки"));
    QCOMPARE_TEXT(boxes.boxes[0].text, QString("Прошивка успешно обновлена!"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Information);
    QVERIFY(held_behind_box);
    QCOMPARE(bar_behind_box, 100);
    QVERIFY(p.released());
    QVERIFY(p.update_idle());
    // The time between these two lines is the completion delay set to 300 ms above, with the same
    // 5 ms of slack below it.
    const qint64 waited = log.time_of("🎉 Обновление прошивки полностью завершено!") - log.time_of("✅ Прошивка успешно завершена!");
    QVERIFY2(waited >= 295 && waited < 2500, qPrintable(QString::number(waited)));
}

void TestFirmware::failed_update_shows_the_error_then_resets_data()
{
    QTest::addColumn<QString>("flasher_steps"); // empty: no flasher in the tools folder
    QTest::addColumn<QString>("log_line");
    QTest::addColumn<QString>("message");
    // The exit code has to appear in both the log line and the box, and the progress made before
    // it must not survive the failure.
    QTest::newRow("flasher exits with code 3 after some progress")
        << "say Progress: 50%\nsleep 200\nexit 3" << "❌ Ошибка прошивки (код: 3)" << "Ошибка прошивки (код: 3)";
    QTest::newRow("flasher cannot start") << "" << "❌ Не удалось запустить процесс прошивки"
                                          << "Не удалось запустить процесс прошивки";
}

void TestFirmware::failed_update_shows_the_error_then_resets()
{
    QFETCH(QString, flasher_steps);
    QFETCH(QString, log_line);
    QFETCH(QString, message);
    ToolFolder folder;
    write_stand_in(tool(folder, TOOL_MODBUS_CLIENT), "exit 0");
    if (!flasher_steps.isEmpty())
        write_stand_in(tool(folder, TOOL_FLASHER), flasher_steps);
    BoxCatcher boxes;
    Panel p;
    p.select(device(QString("rzrelay6")));
    p.update()->set_firmware_file(folder.base() + "/rzrelay6_2.5.0.wbfw");
    QList<int> values;
    QObject::connect(child<QProgressBar>(p.update(), "progress_update"), &QProgressBar::valueChanged, [&](int value) { values << value; });
    bool held_behind_box = false;
    int bar_behind_box = -1;
    boxes.on_box = [&](const BoxCatcher::Box &) {
        // The panel stays held until the error box is closed, as it does after a success.
        held_behind_box = p.held();
        bar_behind_box = child<QProgressBar>(p.update(), "progress_update")->value();
    };
    LogCapture log;

    child<QPushButton>(p.update(), "btn_update_firmware")->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 10000);
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Ошибка операции"));
    QCOMPARE_TEXT(boxes.boxes[0].text, "Упс, произошла ошибка:\n\n" + message + "\n\nПожалуйста, обратитесь в поддержку.");
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(held_behind_box);
    // Here the bar is reset before the box opens; after a success it still shows 100 behind the
    // box and is reset later.
    QCOMPARE(bar_behind_box, 0);
    // Proves that the 0 behind the box is a real reset and not a bar that never moved. Without a
    // flasher there is no progress to look for.
    if (!flasher_steps.isEmpty())
        QVERIFY(values.contains(50));
    QVERIFY(log.contains(log_line));
    QVERIFY(!log.contains("✅ Прошивка успешно завершена!"));
    QVERIFY(p.released());
    QVERIFY(p.update_idle());
    // No completion comes later.
    QTest::qWait(100);
    QCOMPARE(boxes.boxes.size(), 1);
}

void TestFirmware::update_against_the_simulator_data()
{
    QTest::addColumn<bool>("register_131");
    QTest::addColumn<QString>("progress_form");
    QTest::addColumn<QString>("flash_line");
    QTest::addColumn<int>("address_after");
    QTest::addColumn<int>("speed_after");
    // What the row shows once the device has been asked again; moved to the standard address and speed,
    // it no longer answers where the row says it is.
    QTest::addColumn<QString>("version_after");
    // The speed stays at 19200 and the address at 12, so the row still points at the device and
    // the query afterwards reads 2.5.0.
    QTest::newRow("register 131 answered: settings kept")
        << true << "english" << "⚡ Прошиваем с текущими настройками (-J)" << 12 << 19200 << "2.5.0";
    // The device ends at address 1 and 9600 while the row keeps 12 and 19200, so the query
    // afterwards gets no answer and the version becomes N/A.
    QTest::newRow("register 131 refused: standard address and speed")
        << false << "russian" << "🔄 Прошиваем со стандартными настройками (-j)" << 1 << 9600 << "N/A";
    QTest::newRow("register 131 answered, percent progress lines")
        << true << "percent" << "⚡ Прошиваем с текущими настройками (-J)" << 12 << 19200 << "2.5.0";
}

void TestFirmware::update_against_the_simulator()
{
    QFETCH(bool, register_131);
    QFETCH(QString, progress_form);
    QFETCH(QString, flash_line);
    QFETCH(int, address_after);
    QFETCH(int, speed_after);
    QFETCH(QString, version_after);
    ToolFolder folder;
    // The device here has to match the selected row: port, serial, address 12, speed 19200. The
    // standard address and speed are the ones the table expects after -j. %1 stands outside quotes
    // because it becomes a JSON boolean, while %2 is a string.
    folder.install_simulator(QString(R"({
      "settings": {"flash_duration_ms": 400, "flash_steps": 4, "standard_modbus_id": 1, "standard_baud_rate": 9600},
      "ports": [{"name": "/dev/ttyUSB0", "devices": [
        {"serial": 4267201234, "modbus_id": 12, "baud_rate": 19200, "model": "RZ-RELAY6",
         "bootloader_version": "1.2.0", "firmware_version": "2.4.1", "firmware_signature": "rzrelay6",
         "register_131": %1, "progress_form": "%2"}]}]})")
                                 .arg(register_131 ? "true" : "false", progress_form)
                                 .toUtf8());
    // The expected version 2.5.0 is the one in this name; the contents written below carry none.
    const QString file = folder.base() + "/rzrelay6_2.5.0.wbfw";
    write_bytes(file, "image");
    BoxCatcher boxes;
    Panel p;
    p.select(device(QString("rzrelay6"), "19200"));
    p.update()->set_firmware_file(file);
    QList<int> values;
    QObject::connect(child<QProgressBar>(p.update(), "progress_update"), &QProgressBar::valueChanged, [&](int value) { values << value; });
    LogCapture log;

    child<QPushButton>(p.update(), "btn_update_firmware")->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 15000);
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Обновление прошивки"));
    // The window does not go looking for a device the standard settings moved: its notice says where to look.
    const QString moved = "\n\nУстройство прошито со стандартными настройками: теперь оно может отвечать по другому адресу "
                          "и на другой скорости. Найдите его поиском с отметкой «Все скорости».";
    // The extra notice belongs to the standard settings alone; when the settings were kept, the
    // text must end after the first sentence.
    QCOMPARE_TEXT(boxes.boxes[0].text, "Прошивка успешно обновлена!" + (register_131 ? QString() : moved));
    QVERIFY(log.contains(flash_line));
    // Read from the simulator's own state, so this shows what reached the device and not what the
    // window believes.
    const QJsonObject flashed = folder.bus_device(SERIAL);
    QCOMPARE(flashed.value("firmware_file").toString(), QString("rzrelay6_2.5.0.wbfw"));
    QCOMPARE(flashed.value("firmware_version").toString(), QString("2.5.0"));
    QCOMPARE(flashed.value("modbus_id").toInt(), address_after);
    QCOMPARE(flashed.value("baud_rate").toInt(), speed_after);
    // The bar climbed through intermediate values before the end and the reset.
    QVERIFY(values.size() >= 3);
    QCOMPARE(values.mid(values.size() - 2), (QList<int>{100, 0}));
    // Everything before the final 100 and 0: from 25, 50, 75, 100, 0 this leaves 25, 50, 75, which
    // has to rise from a first value strictly between 0 and 100.
    const QList<int> climb = values.mid(0, values.size() - 2);
    QStringList seen;
    for (int value : values)
        seen << QString::number(value);
    QVERIFY2(std::is_sorted(climb.begin(), climb.end()) && climb.first() > 0 && climb.first() < 100,
             qPrintable(seen.join(',')));

    // Once the box is closed the device is asked again, and its row and the groups show what it runs now.
    const auto answered = [&] {
        // Either result of the query ends the wait, since after -j an error is the expected one;
        // the version shown tells which it was. Both prefixes name device 12, as the query uses
        // the address in the row even when the device has moved.
        return std::any_of(log.lines.cbegin(), log.lines.cend(), [](const QString &line) {
            return line.startsWith("✅ Устройство 12: ") || line.startsWith("❌ Ошибка получения информации устройства 12: ");
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    QVERIFY(log.contains("🔍 Получаем информацию для устройства 12 на порту /dev/ttyUSB0"));
    // Found by port and serial, not by a fixed index, so the check does not depend on where the
    // row stands.
    const int row = p.row_of(PORT, QString::number(SERIAL));
    QCOMPARE_TEXT(p.cell(row, COLUMN_FIRMWARE), version_after);
    QCOMPARE_TEXT(child<QLineEdit>(&p.panel, "le_firmware")->text(), version_after);
}

// ---------------------------------------------------------------- download

void TestFirmware::download_refused_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    const QString unusable = "Сигнатура недоступна";
    const QString unusable_text = "Сигнатура прошивки не доступна для выбранного устройства.";
    QTest::newRow("no row selected") << false << "rzrelay6" << "Не выбрано устройство"
                                     << "Пожалуйста, выберите устройство для скачивания прошивки.";
    // An empty signature or "N/A" lets the update take any file, but a download needs it for the
    // request path and the file name, so here it is refused.
    QTest::newRow("empty signature") << true << "" << unusable << unusable_text;
    QTest::newRow("signature N/A") << true << "N/A" << unusable << unusable_text;
    // The signature becomes part of a file name, and a slash or backslash in it could lead out of
    // the chosen folder.
    QTest::newRow("signature with a slash") << true << "rz/relay6" << unusable << unusable_text;
    QTest::newRow("signature with a backslash") << true << "rz\\relay6" << unusable << unusable_text;
    QTest::newRow("signature .") << true << "." << unusable << unusable_text;
    QTest::newRow("signature ..") << true << ".." << unusable << unusable_text;
#ifdef Q_OS_WIN
    // Windows: "rz:relay6" would name a stream of a file "rz" in the chosen folder.
    QTest::newRow("signature naming a stream") << true << "rz:relay6" << unusable << unusable_text;
    QTest::newRow("signature with a reserved character") << true << "rz?relay6" << unusable << unusable_text;
    QTest::newRow("signature with a trailing dot") << true << "rzrelay6." << unusable << unusable_text;
#endif
}

void TestFirmware::download_refused()
{
    QFETCH(bool, selected);
    QFETCH(QString, signature);
    QFETCH(QString, title);
    QFETCH(QString, text);
    BoxCatcher boxes;
    Panel p;
    if (selected)
        p.select(device(signature));
    else
        p.panel.session().add_device(device(signature));
    int asked = 0;
    // Must never be called: a refusal has to come before the user is asked for a folder. The
    // counter is checked after the wait below.
    p.update()->set_download_folder_chooser([&] {
        ++asked;
        return QString();
    });
    LogCapture log;

    child<QPushButton>(p.update(), "btn_download_firmware")->click();

    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].title, title);
    QCOMPARE(boxes.boxes[0].text, text);
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
    // The refusal is immediate, so the buttons are idle again without waiting for a job.
    QVERIFY(p.update_idle());
    // Past the start delay nothing has been asked or run.
    QTest::qWait(100);
    QCOMPARE(asked, 0);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(without_icon_lines(log.lines), QStringList());
}

#if defined(RIDOZI_TEST_DOWNLOADS)
void TestFirmware::download_success_data()
{
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("request_path");
    QTest::addColumn<bool>("trailing_slash");
    QTest::addColumn<bool>("older_download");
    QTest::newRow("plain signature") << "rzrelay6" << "/fw/by-signature/rzrelay6/main/latest.wbfw" << false << false;
    // Left as they are, ? would start a query, # a fragment and % an escape, so they have to be
    // sent as %3F, %23 and %25. The file on disk keeps the plain signature.
    QTest::newRow("? # % percent-encoded in the path")
        << "rz?a#b%c" << "/fw/by-signature/rz%3Fa%23b%25c/main/latest.wbfw" << false << false;
    // A folder given as "dir/" must still yield "dir/rzrelay6_latest.wbfw" with one slash in the
    // box, the log and the chosen file, and the file already there is overwritten.
    QTest::newRow("folder with a trailing slash, older download replaced")
        << "rzrelay6" << "/fw/by-signature/rzrelay6/main/latest.wbfw" << true << true;
}

void TestFirmware::download_success()
{
    QFETCH(QString, signature);
    QFETCH(QString, request_path);
    QFETCH(bool, trailing_slash);
    QFETCH(bool, older_download);
    // The length is given because of the zero byte, at which the text would otherwise end. The
    // literal is split after \x7f because F is a hex digit and would be read as part of the
    // escape. That makes 12 bytes.
    const QByteArray body("\x7f" "FW\0\x01\xfe image", 12);
    TestHttpServer server(TestHttpServer::Mode::Answer, request_path.toLatin1(), body);
    QVERIFY(!server.base_url().isEmpty());
    QTemporaryDir downloads;
    const QString target = downloads.path() + "/" + signature + "_latest.wbfw";
    if (older_download)
        write_bytes(target, "older image");
    BoxCatcher boxes;
    Panel p;
    p.session.set_firmware_server(server.base_url());
    p.select(device(signature));
    QString caption_while_choosing;
    p.update()->set_download_folder_chooser([&] {
        // Read inside the chooser to show that the buttons are already busy while the user picks a
        // folder.
        caption_while_choosing = child<QPushButton>(p.update(), "btn_update_firmware")->text();
        return downloads.path() + (trailing_slash ? "/" : "");
    });
    LogCapture log;

    child<QPushButton>(p.update(), "btn_download_firmware")->click();
    QVERIFY(p.update_busy("Скачивание..."));

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 15000);
    QCOMPARE_TEXT(caption_while_choosing, QString("Скачивание..."));
    // Exactly one request with the encoded path; a retry or a second request would fail here.
    QCOMPARE(server.request_paths(), QStringList{request_path});
    QCOMPARE(read_bytes(target), body);
    // Once the download is done, no partial file may remain next to the target.
    QVERIFY(!QFile::exists(target + ".part"));
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Скачивание прошивки"));
    QCOMPARE_TEXT(boxes.boxes[0].text, "Прошивка успешно скачана!\n\n" + target);
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
    // The downloaded file becomes the chosen firmware, and since its name starts with the
    // signature, the label calls it compatible.
    QCOMPARE(p.update()->get_firmware_file(), target);
    QCOMPARE_TEXT(child<QLabel>(p.update(), "lbl_compatibility")->text(), QString("✅ Прошивка совместима"));
    QVERIFY(!child<QLabel>(p.update(), "lbl_compatibility")->isHidden());
    QVERIFY(p.update_idle());
    const QString done = "✅ Прошивка успешно скачана: " + target;
    // The closing line is listed twice because it is logged twice; the count below makes sure
    // there is no third.
    const QString missing = missing_in_order(log.lines, {"🔍 Начинаем скачивание прошивки для сигнатуры: " + signature,
                                                         "📥 Скачиваем прошивку: " + server.base_url() + request_path,
                                                         "💾 Сохраняем в: " + target, done, done});
    QVERIFY2(missing.isEmpty(), qPrintable("missing: " + missing + "\n" + log.lines.join('\n')));
    QCOMPARE(log.lines.count(done), 2);
}

void TestFirmware::download_failures_data()
{
    QTest::addColumn<QString>("failure");
    // False where part of the message is worded by the system: then the text has to start as given
    // and go on with something more.
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QString>("text_start");
    QTest::addColumn<QString>("text_end");
    // How many requests the server must have seen: 0 when the download stops before curl runs,
    // otherwise 1.
    QTest::addColumn<int>("requests");
    QTest::newRow("folder choice cancelled") << "cancel" << true << DOWNLOAD_FAILED + "Отменено пользователем" << "" << 0;
    // curl's error line alone: no progress table before it.
    QTest::newRow("server answers 404")
        << "404" << true
        << DOWNLOAD_FAILED + "Ошибка скачивания: curl: (22) The requested URL returned error: 404" << "" << 1;
    QTest::newRow("connection closed mid-body")
        << "cut" << true
        << DOWNLOAD_FAILED + "Ошибка скачивания: curl: (18) transfer closed with 1000 bytes remaining to read" << ""
        << 1;
    QTest::newRow("server never answers") << "hang" << true << DOWNLOAD_FAILED + "Таймаут при скачивании прошивки" << ""
                                          << 1;
    // The start error's wording is the system's.
    QTest::newRow("no curl on the search path") << "no curl" << false << DOWNLOAD_FAILED + "Ошибка при скачивании: " << ""
                                                << 0;
}

void TestFirmware::download_failures()
{
    QFETCH(QString, failure);
    QFETCH(bool, exact);
    QFETCH(QString, text_start);
    QFETCH(QString, text_end);
    QFETCH(int, requests);
    const TestHttpServer::Mode mode = failure == "hang" ? TestHttpServer::Mode::Hang
        : failure == "cut"                              ? TestHttpServer::Mode::Truncate
                                                        : TestHttpServer::Mode::Answer;
    // Only the "cut" row asks for a path the server knows. In the "404" row the server offers a
    // different signature, so the request for rzrelay6 is answered with an error.
    const QByteArray served = failure == "cut" ? "/fw/by-signature/rzrelay6/main/latest.wbfw" : "/fw/by-signature/other/main/latest.wbfw";
    TestHttpServer server(mode, served, QByteArray(4096, 'x'));
    QVERIFY(!server.base_url().isEmpty());
    QTemporaryDir downloads;
    // Stays empty and becomes the whole PATH in the "no curl" row, so that curl cannot be found
    // there.
    QTemporaryDir empty_path;
    const QString target = downloads.path() + "/rzrelay6_latest.wbfw";
    // An earlier download that each failure has to leave byte for byte as it was. The length, 12,
    // is given because of the zero byte inside.
    const QByteArray kept("kept\0\xff image", 12);
    write_bytes(target, kept);
    BoxCatcher boxes;
    Panel p;
    p.session.set_firmware_server(server.base_url());
    // Short enough for the "hang" row to end quickly.
    p.timings.download_timeout = 500ms;
    p.apply_timings();
    p.select(device(QString("rzrelay6")));
    p.update()->set_firmware_file("/fw/previous.wbfw");
    p.update()->set_download_folder_chooser([&] { return failure == "cancel" ? QString() : downloads.path(); });
    // Holds an override in the "no curl" row only. As a local object it also restores PATH when a
    // failed check leaves the test early.
    std::optional<PathOverride> path;
    if (failure == "no curl")
        path.emplace(empty_path.path());
    LogCapture log;
    QElapsedTimer clock;
    clock.start();

    child<QPushButton>(p.update(), "btn_download_firmware")->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.boxes.size(), 1, 15000);
    // Restores PATH as soon as the box has come, so the remaining checks run with the usual
    // environment.
    path.reset();
    QVERIFY(clock.elapsed() < 10000);
    const QString text = boxes.boxes[0].text;
    QCOMPARE_TEXT(boxes.boxes[0].title, QString("Ошибка скачивания"));
    QCOMPARE(boxes.boxes[0].icon, QMessageBox::Warning);
    if (exact)
        QCOMPARE(text, text_start);
    else
        QVERIFY2(text.startsWith(text_start) && text.size() > text_start.size() && text.endsWith(text_end),
                 qPrintable(text));
    // The log repeats the message without the shared head, so what remains after cutting off its
    // length must follow the log's own prefix.
    QVERIFY(log.contains("❌ Ошибка скачивания: " + text.mid(DOWNLOAD_FAILED.size())));
    QCOMPARE(server.request_paths().size(), requests);
    QCOMPARE(read_bytes(target), kept);
    QVERIFY(!QFile::exists(target + ".part"));
    // A failed download must not replace the firmware chosen before it.
    QCOMPARE(p.update()->get_firmware_file(), QString("/fw/previous.wbfw"));
    QVERIFY(p.update_idle());
}
#endif

// The include below brings in the code that moc generates for TestFirmware, needed here because a
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestFirmware)
#include "tst_firmware.moc"
