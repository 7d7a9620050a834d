/*
 * Qt Test cases for running external tools and reading what they print. The decoding tests feed
 * raw bytes straight to the decoder and compare the text, while the process tests start a small
 * child program and check what is reported, in which order, and how stops, failed starts and
 * restarts behave. Most process tests wire an Events recorder or pass callbacks before the child
 * can report, then let a QTRY macro turn the event loop until an exit code or flag appears.
 * Comparing earlier would see nothing, because signals and callbacks arrive through that loop.
 * Checks that something does not happen wait a fixed time first.
 */
#include "testsupport.h"

#include "core/platform/system_info.h"
#include "core/process/operation_manager.h"
#include "core/process/process_manager.h"
#include "sync_run.h"
#include "core/process/tool_process_group.h"
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// The path is fixed at build time. The argument after it in a command picks the child's behaviour,
// such as "hex" with the bytes to print or "sleep" with a duration.
const QString CHILD = QStringLiteral(TEST_CHILD_PROGRAM);

// What one runner reported, in order of arrival.
struct Events {
    // One entry per notification across all three signals. The chunk lists alone could not show
    // whether output came before the finish.
    QStringList order;
    // Chunks are kept apart rather than joined, so a test can check where one delivery ends and
    // the next begins.
    QStringList stdout_chunks;
    QStringList stderr_chunks;
    // Stays empty until the finish signal, so it doubles as the wait condition. A plain int could
    // not tell "not finished" from exit code 0.
    std::optional<int> exit_code;

    // Call once per runner and before the start: a second call would record every notification
    // twice. The lambdas hold a pointer to this object, so it must stay in place while the runner
    // can still emit.
    void wire(ProcessManager &runner)
    {
        QObject::connect(&runner, &ProcessManager::on_stdout, &runner,
                         [this](const QString &text) { stdout_chunks << text; order << "stdout"; });
        QObject::connect(&runner, &ProcessManager::on_stderr, &runner,
                         [this](const QString &text) { stderr_chunks << text; order << "stderr"; });
        QObject::connect(&runner, &ProcessManager::on_finished, &runner,
                         [this](int code, QProcess::ExitStatus) { exit_code = code; order << "finished"; });
    }
};
} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which fill the rows for
// the slot of the same name. A slot declared under a platform condition needs its definition under
// the same condition.
class TestProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void decode_by_system_data();
    void decode_by_system();
#ifndef Q_OS_WIN // Windows' 1251 decoder accepts 0x98.
    void strict_cp1251_refuses_0x98();
#endif
    void blank_output_reaches_no_callback();
    void blank_output_leads_the_next_chunk();
    void output_before_exit_arrives_before_finish();
    void standard_error_in_member_mode_only();
    void failed_start_data();
    void failed_start();
    void stop_terminates();
    void stop_kills_a_program_that_ignores_termination();
    void release_ends_a_program_that_ignores_termination();
    void stop_then_new_start_leaves_new_program_alone();
    void stop_when_not_running_does_nothing();
    void new_start_inside_a_nested_loop_of_a_finish_notification();
    void guard_refuses_while_running();
#ifndef Q_OS_WIN // Qt on Windows has started a program when start() returns: none is ever seen still starting.
    void guard_not_busy_while_starting();
#endif
    void sync_run_reports_time_out_and_exit_code();
    void tools_run_apart_from_the_terminal_data();
    void tools_run_apart_from_the_terminal();
#ifdef Q_OS_WIN
    void tools_start_in_a_process_group_of_their_own();
#endif
};

void TestProcessRunner::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An optional keeps "locale unknown" apart from any real name. QFETCH must name exactly this
    // type, since Qt Test aborts on a column type mismatch.
    QTest::addColumn<std::optional<QString>>("locale");
    QTest::addColumn<QString>("expected");

    // Raw output bytes from tests/data/decode; a missing file fails the test.
    const auto sample = [](const char *name) {
        QFile file(QStringLiteral(TEST_SOURCE_DIR "/data/decode/") + name);
        // QVERIFY cannot be used in a lambda that returns a value, because it expands to a bare
        // return. qFail only records the failure, so the code goes on and the row gets empty
        // bytes.
        if (!file.open(QIODevice::ReadOnly))
            QTest::qFail(qPrintable("cannot read " + file.fileName()), __FILE__, __LINE__);
        return file.readAll();
    };
    const std::optional<QString> utf8("UTF-8");
    const std::optional<QString> no_locale;

    const QByteArray cyrillic_utf8 = sample("utf8_cyrillic.bin"); // "привет"
    QTest::newRow("empty") << QByteArray() << utf8 << QString();
    QTest::newRow("utf-8 Cyrillic, locale UTF-8") << cyrillic_utf8 << utf8 << QString("привет");
    QTest::newRow("utf-8 Cyrillic, locale cp1251") << cyrillic_utf8 << std::optional<QString>("cp1251") << QString("привет");
    QTest::newRow("utf-8 Cyrillic, locale unknown") << cyrillic_utf8 << no_locale << QString("привет");
    QTest::newRow("utf-8 scanner line with a Cyrillic model") << sample("utf8_scanner_line.bin") << utf8
                                                              << QString("Found device (1) serial 100 [64] model: Реле RZ-RELAY6\n");
    QTest::newRow("ASCII line with CRLF, locale unknown") << sample("ascii_block_line.bin") << no_locale
                                                          << QString("Sending data block 3 of 12\r\n");
    QTest::newRow("byte order mark alone is no text") << sample("utf8_bom_only.bin") << utf8 << QString();
    QTest::newRow("byte order mark before text is dropped") << sample("utf8_bom_text.bin") << no_locale
                                                            << QString("Found device (1)\n");
    // On Windows the OEM page comes first even when the locale names the ANSI one.
    const QString block_line_read = read_here("Блок данных 1 из 3", "┴ыюъ фрээ√ї 1 шч 3");
    // read_here takes the reading expected outside Windows first and the Windows one second. Byte
    // 0xC1, for example, is "Б" in code page 1251 and "┴" in 866.
    QTest::newRow("cp1251 block line, locale cp1251") << sample("cp1251_block_line.bin") << std::optional<QString>("cp1251")
                                                      << block_line_read;
    // The same bytes are not valid UTF-8, so a UTF-8 locale ends at the same code page reading as
    // the row before.
    QTest::newRow("cp1251 block line, locale UTF-8") << sample("cp1251_block_line.bin") << utf8 << block_line_read;
    // "Шар" in code page 866: 0x98 is undefined in code page 1251.
    QTest::newRow("cp866 with 0x98") << sample("cp866_with_0x98.bin") << utf8 << QString("Шар RZ-RELAY6");
    // "мир" in code page 866 is valid code page 1251 too: which reading wins is the order's.
    QTest::newRow("cp866 without 0x98") << QByteArray::fromHex("aca8e0") << utf8
                                        << read_here("\u00ac\u0401\u0430", "мир");
    // "п" and the first byte of "р": UTF-8 fails as a whole.
    QTest::newRow("utf-8 cut inside a character") << sample("utf8_cut_sequence.bin") << utf8
                                                  << read_here("\u0420\u0457\u0421", "\u2568\u2510\u2564");
    // A locale name outside the list is tried first: UTF-8 "пр" read as code page 1252.
    QTest::newRow("locale cp1252 goes first") << sample("utf8_cyrillic_short.bin") << std::optional<QString>("cp1252")
                                              << QString("\u00d0\u00bf\u00d1\u20ac");
    QTest::newRow("unknown locale encoding is skipped") << cyrillic_utf8 << std::optional<QString>("no-such-charset")
                                                        << QString("привет");
#ifndef Q_OS_WIN // Windows has no TSCII code page; these rows guard the iconv buffer.
    // One TSCII byte gives up to twelve bytes of UTF-8: more than a buffer sized for four per byte holds.
    const std::optional<QString> tscii("TSCII");
    // Each expected group is three code points of three UTF-8 bytes, so the six groups need 54
    // bytes of output.
    QTest::newRow("TSCII, long characters only") << sample("tscii_long_characters.bin") << tscii
                                                 << QString("க்ஷ").repeated(6);
    // Found by fuzzing: a conversion resumed after its buffer filled up lost text here.
    QTest::newRow("TSCII, long characters after short ones")
        << sample("tscii_long_characters_found.bin") << tscii
        << QString("௲நு") + QString("ர்").repeated(19) + QString("வூட்ந௲நு௯");
#endif
}

void TestProcessRunner::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<QString>, locale);
    QFETCH(QString, expected);
    // Without a third argument the decoder uses the list of the system the test runs on, which is
    // why some expected values above differ by platform.
    QCOMPARE_TEXT(decode_process_output(bytes, locale), expected);
}

// A tool's Russian error line in either code page: Windows consoles write the OEM page (866), so Windows
// tries it before the ANSI page (1251); Linux and macOS keep 1251 first. Bytes encoded apart from Qt.
void TestProcessRunner::decode_by_system_data()
{
    // The names must match what get_current_os() returns, because decode_by_system compares the
    // two to decide on its second check.
    QTest::addColumn<QString>("os");
    QTest::addColumn<std::optional<QString>>("locale");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    const std::optional<QString> russian_windows("cp1251");
    const std::optional<QString> utf8("UTF-8");
    const QByteArray cp866_line = QByteArray::fromHex("8ee8a8a1aaa03a20afaee0e220434f4d3320a7a0adefe2");
    const QByteArray cp1251_line = QByteArray::fromHex("cef8e8e1eae020eef2eaf0fbf2e8ff20efeef0f2e020434f4d33");
    const QString cp866_text("Ошибка: порт COM3 занят");
    const QString cp1251_text("Ошибка открытия порта COM3");

    // The locale names 1251, yet 866 has to win: 0x8E is "О" in 866 and "Ћ" in 1251.
    QTest::newRow("Windows: a cp866 line reads right") << "windows" << russian_windows << cp866_line << cp866_text;
    QTest::newRow("Windows: UTF-8 still comes first") << "windows" << russian_windows << cp1251_text.toUtf8() << cp1251_text;
    QTest::newRow("Windows: a cp866 line with 0x98") << "windows" << russian_windows << QByteArray::fromHex("98a0e0") << QString("Шар");
    // The price of the OEM page first: 866 takes every byte, so an ANSI line comes out as 866 letters.
    QTest::newRow("Windows: a cp1251 line reads as cp866") << "windows" << russian_windows << cp1251_line
                                                           << QString("╬°шсър юЄъЁ√Єш  "
                                                                      "яюЁЄр COM3");
    QTest::newRow("Linux: a cp1251 line reads right") << "linux" << utf8 << cp1251_line << cp1251_text;
    QTest::newRow("macOS: a cp1251 line reads right") << "mac" << utf8 << cp1251_line << cp1251_text;
    // Every byte of this line is defined in 1251, so the wrong reading is accepted. A0 turns into
    // a no-break space and AD into a soft hyphen, so the expected text holds characters that are
    // lost if it is retyped by hand.
    QTest::newRow("Linux: a cp866 line without 0x98 reads as cp1251")
        << "linux" << utf8 << cp866_line
        << QString("ЋиЁЎЄ : Ї®ав COM3 § ­пв");
#ifndef Q_OS_WIN // Linux's own 1251 decoder refuses 0x98; Windows' accepts it, so Linux's order cannot be replayed there.
    QTest::newRow("Linux: a cp866 line with 0x98") << "linux" << utf8 << QByteArray::fromHex("98a0e0") << QString("Шар");
#endif
}

void TestProcessRunner::decode_by_system()
{
    QFETCH(QString, os);
    QFETCH(std::optional<QString>, locale);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    // Passing the list explicitly replays another system's order on whichever system runs the
    // test.
    QCOMPARE_TEXT(decode_process_output(bytes, locale, output_encoding_candidates(os)), expected);
    // On that system itself the plain decoding takes the same list.
    if (os == get_current_os())
        QCOMPARE_TEXT(decode_process_output(bytes, locale), expected);
}

#ifndef Q_OS_WIN
void TestProcessRunner::strict_cp1251_refuses_0x98()
{
    // Refusal means no value at all, not a replacement character. The rows above that expect "Шар"
    // outside Windows need it to get past 1251 to 866.
    QVERIFY(!decode_strict(QByteArray("\x98", 1), "cp1251").has_value());
    QVERIFY(!decode_strict(QByteArray("\x98", 1), "windows-1251").has_value());
    const std::optional<QString> cp866 = decode_strict(QByteArray("\x98", 1), "cp866");
    QVERIFY(cp866.has_value());
    QCOMPARE_TEXT(*cp866, "Ш");
}
#endif

void TestProcessRunner::blank_output_reaches_no_callback()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    // The bytes are space, LF, CR, LF, space. Blank output is held back for text to follow, and as
    // none does, it is dropped at exit instead of being reported.
    QVERIFY(runner.start_process({CHILD, "hex", "200a0d0a20"}));
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 5000);
    QCOMPARE(events.order, QStringList{"finished"});
}

void TestProcessRunner::blank_output_leads_the_next_chunk()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    // The doubled backslash hands the child a literal \n to expand. The lone newline is held and
    // put in front of "Found", while the last blank piece has no text after it and never arrives.
    QVERIFY(runner.start_process({CHILD, "pieces", "model: A", "\\n", "Found", " \\n"}));
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 5000);
    QCOMPARE(events.stdout_chunks.join(QString()), QString("model: A\nFound"));
    QCOMPARE(events.stdout_chunks, (QStringList{"model: A", "\nFound"}));
}

void TestProcessRunner::output_before_exit_arrives_before_finish()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "last-words"}));
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 5000);
    QCOMPARE(events.order, (QStringList{"stdout", "finished"}));
    QCOMPARE(events.stdout_chunks, QStringList{"last words\n"});
    QCOMPARE(*events.exit_code, 3);
    QVERIFY(!runner.is_running());

    // The same in the callback mode.
    QStringList order;
    // The runner is reused after its first program ended. A local list keeps these entries apart
    // from those the wired recorder already holds.
    QVERIFY(runner.start_process_async({CHILD, "last-words"}, [&](const QString &) { order << "stdout"; },
                                       [&](int, QProcess::ExitStatus) { order << "finished"; }));
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"stdout", "finished"}), 5000);
}

void TestProcessRunner::standard_error_in_member_mode_only()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "stderr", "boom", "4"}));
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 5000);
    QCOMPARE(events.stderr_chunks, QStringList{"boom"});
    QCOMPARE(*events.exit_code, 4);

    bool finished = false;
    // The output callback is left empty on purpose: a caller interested in the finish alone may do
    // so.
    QVERIFY(runner.start_process_async({CHILD, "stderr", "boom", "0"}, {}, [&](int, QProcess::ExitStatus) { finished = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
    // Still the one chunk from the first run; standard error of a callback-mode run is not passed
    // to the signal.
    QCOMPARE(events.stderr_chunks.size(), 1);
}

void TestProcessRunner::failed_start_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("missing file") << "/nonexistent/tool";
    QTest::newRow("no run bit") << "no-exec";
    // failed_start turns this into a command list with no elements, not a list holding one empty
    // string.
    QTest::newRow("empty command") << "";
}

void TestProcessRunner::failed_start()
{
    QFETCH(QString, program);
    QTemporaryDir dir;
    if (program == "no-exec") {
        program = dir.filePath("tool");
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho hi\n");
        file.close();
        // The content is a working shell script, so on Unix the missing run permission is the one
        // thing that can make the start fail.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    const QStringList command = program.isEmpty() ? QStringList() : QStringList{program};

    for (bool async_mode : {false, true}) {
        // Made afresh for each mode, so the single line expected below belongs to this start
        // alone.
        LogCapture log;
        ProcessManager runner;
        Events events;
        events.wire(runner);
        bool async_called = false;
        const bool started = async_mode
            ? runner.start_process_async(command, [&](const QString &) { async_called = true; },
                                         [&](int, QProcess::ExitStatus) { async_called = true; })
            : runner.start_process(command);
        QVERIFY(!started);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().startsWith(async_mode ? "❌ Ошибка запуска асинхронного процесса: "
                                                        : "❌ Ошибка запуска процесса: "));
        // A failed start is reported by the return value and the log only. The wait gives a late
        // notification from the event loop time to show up and fail the test.
        QTest::qWait(200);
        QVERIFY(events.order.isEmpty());
        QVERIFY(!async_called);
        QVERIFY(!runner.is_running());
    }
}

void TestProcessRunner::stop_terminates()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "sleep", "30000"}));
    QVERIFY(runner.is_running());
    // Started before the stop, so time spent blocking inside stop_process would count too.
    QElapsedTimer clock;
    clock.start();
    // The grace is longer than the 3000 ms limit below. A child that ended only through the kill
    // after the grace would therefore fail the test.
    runner.stop_process(5000);
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 3000);
    QVERIFY(clock.elapsed() < 3000);
    // Qt reports a process ended by a signal or a kill as a crash. The process object is still
    // reachable after its finish.
    QCOMPARE(runner.process()->exitStatus(), QProcess::CrashExit);
}

void TestProcessRunner::stop_kills_a_program_that_ignores_termination()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "ignore-term"}));
    // Waiting for "ready" makes sure the child already ignores termination; an earlier request
    // could end it and prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(events.stdout_chunks, QStringList{"ready\n"}, 5000);
#ifdef Q_OS_WIN
    // A console program has no window to close: the kill comes at once, not after the grace.
    QElapsedTimer clock;
    clock.start();
    runner.stop_process(5000);
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 3000);
    QVERIFY(clock.elapsed() < 3000);
#else
    // At 150 ms, half of the grace, the child must still run. The kill at about 300 ms then has to
    // end it.
    runner.stop_process(300);
    QTest::qWait(150);
    QVERIFY(runner.is_running());
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 3000);
#endif
    QVERIFY(!runner.is_running());
}

// The jobs' own end of a tool: it never outlives the grace, and on Windows no grace is waited at all.
void TestProcessRunner::release_ends_a_program_that_ignores_termination()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "ignore-term"}));
    QTRY_COMPARE_WITH_TIMEOUT(events.stdout_chunks, QStringList{"ready\n"}, 5000);
    // A QPointer turns null when its object is deleted, so the deletion can be checked after the
    // runner has let go of it.
    const QPointer<const QProcess> process = runner.process();
    constexpr std::chrono::milliseconds grace{1500};
    QElapsedTimer clock;
    clock.start();
    // This call blocks until the program is gone, so the clock around it measures the whole wait.
    runner.terminate_and_release(grace);
    const qint64 waited_ms = clock.elapsed();
    // Deleted only once the kill has ended it; nothing is told about it.
    QVERIFY(process.isNull());
    QVERIFY(runner.process() == nullptr);
#ifdef Q_OS_WIN
    QVERIFY2(waited_ms < grace.count(), qPrintable(QString::number(waited_ms)));
#else
    // The lower bound shows that the full grace was given, the upper one that the kill took effect
    // before its own wait ran out.
    QVERIFY2(waited_ms >= grace.count() && waited_ms < (grace + KILLED_PROCESS_WAIT_MS).count(),
             qPrintable(QString::number(waited_ms)));
#endif
    QTest::qWait(100);
    QVERIFY(!events.exit_code.has_value());
}

void TestProcessRunner::stop_then_new_start_leaves_new_program_alone()
{
    ProcessManager runner;
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "ignore-term"}));
    QTRY_VERIFY_WITH_TIMEOUT(!events.stdout_chunks.isEmpty(), 5000);
    // Saved now, because after the next start process() returns the new object.
    const qint64 old_pid = runner.process()->processId();
    runner.stop_process(200);
    QVERIFY(runner.start_process({CHILD, "ignore-term"}));
    QVERIFY(runner.process()->processId() != old_pid);
    // Three times the 200 ms grace, so the old program's kill is due within this wait. Aimed at
    // the runner's current process instead of the old one, it would end the new program.
    QTest::qWait(600);
    QVERIFY(runner.is_running());
    // The released program's end does not reach the new start's callbacks.
    QVERIFY(!events.exit_code.has_value());
}

void TestProcessRunner::stop_when_not_running_does_nothing()
{
    ProcessManager runner;
    // No process has been started yet here; the later call with a grace of 0 covers a process that
    // has already finished. Neither may add a notification.
    runner.stop_process();
    QVERIFY(!runner.is_running());
    Events events;
    events.wire(runner);
    QVERIFY(runner.start_process({CHILD, "hex", "41"}));
    QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 5000);
    runner.stop_process(0);
    QTest::qWait(50);
    QCOMPARE(events.order, (QStringList{"stdout", "finished"}));
}

// A message box shown from a finish callback runs a nested event loop; a start from there
// releases the process whose notification is still on the stack.
void TestProcessRunner::new_start_inside_a_nested_loop_of_a_finish_notification()
{
    ProcessManager runner;
    bool second_started = false;
    bool second_finished = false;
    bool first_alive_until_its_notification_returned = false;
    QVERIFY(runner.start_process_async({CHILD, "hex", "41"}, {}, [&](int, QProcess::ExitStatus) {
        const QPointer<const QProcess> first = runner.process();
        QEventLoop nested;
        // The zero timer fires only once the nested loop runs, which puts the second start inside
        // the first program's finish callback.
        QTimer::singleShot(0, &nested, [&] {
            second_started = runner.start_process_async({CHILD, "sleep", "50"}, {},
                                                        [&](int, QProcess::ExitStatus) { second_finished = true; });
        });
        // 400 ms leaves the second program, which sleeps 50 ms, time to finish while the first
        // notification is still on the stack.
        QTimer::singleShot(400, &nested, &QEventLoop::quit);
        nested.exec();
        // The second condition keeps the check meaningful: the runner must have moved on to
        // another process while the first object still exists.
        first_alive_until_its_notification_returned = !first.isNull() && first != runner.process();
    }));
    QTRY_VERIFY_WITH_TIMEOUT(second_finished, 5000);
    QVERIFY(second_started);
    QVERIFY(first_alive_until_its_notification_returned);
}

void TestProcessRunner::guard_refuses_while_running()
{
    OperationManager guard;
    bool first_finished = false;
    QVERIFY(guard.execute_operation_async({CHILD, "sleep", "400"}, {}, [&](int, QProcess::ExitStatus) { first_finished = true; }));
    {
        LogCapture log;
        // The refusal must leave the running operation untouched, which the wait for
        // first_finished below confirms. After that finish the guard accepts a start again.
        QVERIFY(!guard.execute_operation_async({CHILD, "sleep", "10"}));
        QCOMPARE_TEXT(log.lines, QStringList{"⚠️ Предыдущая операция еще выполняется"});
    }
    QTRY_VERIFY_WITH_TIMEOUT(first_finished, 5000);
    bool second_finished = false;
    QVERIFY(guard.execute_operation_async({CHILD, "sleep", "10"}, {}, [&](int, QProcess::ExitStatus) { second_finished = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(second_finished, 5000);
}

#ifndef Q_OS_WIN
void TestProcessRunner::guard_not_busy_while_starting()
{
    // The guard is busy exactly while its runner runs a tool.
    ProcessManager guard;
    auto *starting = new QProcess;
    starting->start(CHILD, {"sleep", "2000"});
    // On Unix the state changes to running only when Qt handles the child's start notification. No
    // event loop has run since start(), so it is still Starting.
    QCOMPARE(starting->state(), QProcess::Starting);
    guard.set_process(starting);
    QVERIFY(!guard.is_running());
    // A start now replaces the object that was only starting.
    bool finished = false;
    QVERIFY(guard.start_process_async({CHILD, "hex", "41"}, {}, [&](int, QProcess::ExitStatus) { finished = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
}
#endif

void TestProcessRunner::sync_run_reports_time_out_and_exit_code()
{
    const SyncRunResult done = run_process_sync({CHILD, "stderr", "bad", "7"}, std::chrono::milliseconds(5000));
    QVERIFY(done.started);
    QVERIFY(!done.timed_out);
    QCOMPARE(done.exit_code, 7);
    // The synchronous run hands back raw bytes, not decoded text.
    QCOMPARE(done.standard_error, QByteArray("bad"));

    QElapsedTimer clock;
    clock.start();
    // The child would sleep far longer than the 200 ms limit. The 5000 ms bound covers giving up
    // on it as well, with room for a slow machine.
    const SyncRunResult late = run_process_sync({CHILD, "sleep", "30000"}, std::chrono::milliseconds(200));
    QVERIFY(late.timed_out);
    QVERIFY(clock.elapsed() < 5000);

    // A program that cannot start is told apart from a time-out by the started flag, with the
    // reason in the error text.
    const SyncRunResult missing = run_process_sync({"/nonexistent/tool"}, std::chrono::milliseconds(200));
    QVERIFY(!missing.started);
    QVERIFY(!missing.error.isEmpty());
}

void TestProcessRunner::tools_run_apart_from_the_terminal_data()
{
    QTest::addColumn<bool>("to_the_end");
    QTest::newRow("the process runner") << false;
    QTest::newRow("a run to the end") << true;
}

// Ctrl+C, a hang-up or a console's close must reach the program alone, which decides whether a write is cut.
void TestProcessRunner::tools_run_apart_from_the_terminal()
{
    QFETCH(bool, to_the_end);
    QTemporaryDir dir;
#ifdef Q_OS_WIN
    const QString tool = dir.filePath("tool.exe");
#else
    const QString tool = dir.filePath("tool");
#endif
    const QString note = dir.filePath("group");
    write_stand_in(tool, "group " + note);
    if (to_the_end) {
        QVERIFY(run_process_sync({tool}, std::chrono::milliseconds(10000)).started);
    } else {
        ProcessManager runner;
        Events events;
        events.wire(runner);
        QVERIFY(runner.start_process({tool}));
        // The note can be read only after the program has ended, and the runner must live until
        // then.
        QTRY_VERIFY_WITH_TIMEOUT(events.exit_code.has_value(), 10000);
    }
    QFile file(note);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().trimmed(), QByteArray("own"));
}

#ifdef Q_OS_WIN
void TestProcessRunner::tools_start_in_a_process_group_of_their_own()
{
    const quint32 flags = apart_creation_flags(CREATE_UNICODE_ENVIRONMENT);
    // The flag passed in has to survive: without it Windows would misread a Unicode environment
    // block. Comparing the whole value also catches an unexpected extra flag.
    QCOMPARE(flags, quint32(CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW));
}
#endif

// Creates the application object that the event loop, timers and process notifications need. The
// moc output is included below because the Q_OBJECT class is declared in a source file, not in a
// header.
QTEST_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
