/*
 * Drives the log tab through its widgets and compares what the view, the saved file and the
 * message boxes show with what was logged. Messages enter through log_message(), are kept as
 * numbered lines in a LogRecord, and reach the tab's text view in batches, so checks after logging
 * poll, while checks after a click, a toggle or showing the tab look at once. Some tests put a
 * LogTab over a record of their own; others open the whole MainWindow to see the tab's title react
 * to failures. Port enumerator, log output and log path are shared by the process, so init() and
 * cleanup() set and reset them around each test.
 */
#include "testsupport.h"
#include "uisupport.h"

#include "core/log/log.h"
#include "core/app/log_record.h"
#include "core/platform/serial_port.h"
#include "main_window.h"
#include "ui/custom_message.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/log_tab.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace {
// Upper bound for the polling checks. They return as soon as their condition holds, so a large
// value costs time only when a test fails.
constexpr int WAIT_MS = 10000;

// A file that can't be opened reads the same as an empty one, so a caller that needs the file to
// exist has to check the size as well.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splitting an empty string would give one empty line; here an empty view counts as zero lines. A
// view holding a single empty line reads as zero lines too.
QStringList lines_of(const QString &text)
{
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The texts of the view's lines, each line's time stamp taken off; a line without one keeps a mark.
QStringList texts_of(const QStringList &lines)
{
    // The stamp is 23 characters and one space follows it: "2024-01-02T03:04:05.678 abc" gives
    // "abc".
    static const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} (.*)$)"));
    QStringList texts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = stamped.match(line);
        // Without the mark, a line that lost its stamp would still equal the expected message and
        // the comparison would pass.
        texts << (match.hasMatch() ? match.captured(1) : QStringLiteral("<no stamp> ") + line);
    }
    return texts;
}

// Turns messages into the lines they should occupy: {"a\nb", "c"} gives a, b, c, and an empty
// message gives one empty line. An empty list would also give one empty line, so pass at least one
// message.
QStringList split_messages(const QStringList &messages)
{
    return messages.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
}

// The log tab over a record of its own, shown on its own; the log captured, so no file is written.
struct TabFixture {
    // The small fixed size makes a few hundred lines overflow the view, which the scrolling tests
    // need. The tab is shown because a hidden one does not update its view.
    explicit TabFixture(int line_limit = LOG_RECORD_LINE_LIMIT)
        : record(line_limit)
    {
        tab.resize(700, 300);
        tab.show();
    }
    QPlainTextEdit *view() const { return child<QPlainTextEdit>(&tab, "txt_log"); }
    QScrollBar *bar() const { return view()->verticalScrollBar(); }
    QStringList shown() const { return lines_of(view()->toPlainText()); }
    QStringList shown_texts() const { return texts_of(shown()); }
    // The line at the top of the view.
    QString top_line() const { return view()->cursorForPosition(QPoint(0, 0)).block().text(); }
    // The scroll bar of a QPlainTextEdit counts lines, not pixels, so its value can be set to a
    // line's position directly.
    bool at_end() const { return bar()->value() == bar()->maximum(); }

    // Declaration order matters: the log is captured before the record and the tab exist, and on
    // destruction the tab goes before the record it was given.
    LogCapture capture;
    LogRecord record;
    LogTab tab{record};
};

// Receives what QDesktopServices is asked to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Invoked by its name through the meta-object, so it has to stay a slot called "open" that
    // takes a QUrl.
    void open(const QUrl &url) { urls << url; }
};
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the test
// of the same name, and init() and cleanup() run around every row.
class TestLogTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void lines_appear_in_order_with_their_stamps();
    void filter_keeps_problems_and_their_continuation_data();
    void filter_keeps_problems_and_their_continuation();
    void saving_writes_the_runs_lines_as_the_file_has_them();
    void a_failed_save_says_so();
    void follows_the_end_unless_scrolled_up();
    void keeps_the_newest_lines();
    void holds_the_records_lines_data();
    void holds_the_records_lines();
    void a_failure_box_marks_the_tab_until_it_is_opened_data();
    void a_failure_box_marks_the_tab_until_it_is_opened();
    void a_failed_search_points_to_its_lines();
    void opens_the_log_files_folder();
    void named_for_screen_readers();

private:
    std::unique_ptr<QTemporaryDir> scratch;
    // Null unless a test sent the log output to a file of its own; cleanup() closes it.
    std::FILE *output_ = nullptr;
};

void TestLogTab::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // One made-up port, so the results do not depend on what is plugged into the machine.
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
}

void TestLogTab::cleanup()
{
    SerialPortManager::set_enumerator({});
    // The log lets go of the stream before it is closed; the other way round it could write to a
    // closed FILE.
    set_log_output(nullptr);
    if (output_)
        std::fclose(output_);
    output_ = nullptr;
    // The path is cleared before the scratch folder is deleted, so that no later line is logged
    // into a removed folder.
    set_log_file_path(QString());
    scratch.reset();
}

void TestLogTab::lines_appear_in_order_with_their_stamps()
{
    TabFixture f;
    // Five messages that make eight lines (1 + 3 + 1 + 2 + 1), among them text outside ASCII and
    // an empty message at the end.
    const QStringList messages{"Работаем на: Linux", "+-----+\n| Порт: /dev/ttyUSB0\n+-----+",
                               "🔍 Сканирование сети...", "STDOUT: Found device (1)\n    modbus id: 4", ""};
    for (const QString &message : messages)
        log_message(message);
    // Lines come in batches, never while a message is logged.
    QVERIFY(f.shown().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), split_messages(messages), WAIT_MS);
    // Each line behind its message's stamp, as the log file has it.
    QCOMPARE(f.view()->toPlainText() + '\n', QString::fromUtf8(f.record.file_text()));
    const QStringList shown = f.shown();
    QCOMPARE(shown[1].left(24), shown[3].left(24));
    QVERIFY(f.view()->isReadOnly());
    // Fixed pitch as the eye sees it (fontconfig calls some monospace fonts "dual" for their wide glyphs).
    const QFontMetrics metrics(f.view()->font());
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));

    // A hidden tab leaves its view as it is, and catches up when it is shown.
    f.tab.hide();
    log_message(QStringLiteral("✅ Найдено устройств: 1"));
    // Several batch intervals pass with the event loop running, so a tab that still updated while
    // hidden would have shown the line by now.
    QTest::qWait(3 * int(LOG_VIEW_BATCH_INTERVAL_MS.count()));
    QCOMPARE(f.shown().size(), shown.size());
    f.tab.show();
    // No polling here: the missed lines have to be in the view by the time show() returns.
    QCOMPARE_TEXT(f.shown_texts().last(), QString("✅ Найдено устройств: 1"));

    // "Очистить" empties the view; the lines logged after it show.
    child<QPushButton>(&f.tab, "btn_clear_log")->click();
    QVERIFY(f.shown().isEmpty());
    log_message(QStringLiteral("после очистки"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), QStringList{"после очистки"}, WAIT_MS);
}

void TestLogTab::filter_keeps_problems_and_their_continuation_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("kept");
    // A problem starts with its mark in the first column. Lines after it that begin with a space
    // or a tab belong to it, and the first other line ends it, so "   под успехом" under a success
    // line is dropped.
    QTest::newRow("an error with the indented lines under it")
        << QStringList{"🔍 Сканирование сети...", "❌ Ошибка запуска процесса: порт занят",
                       "   Команда: scanner -d /dev/ttyUSB0", "\tподробность", "✅ Готово", "   под успехом"}
        << QStringList{"❌ Ошибка запуска процесса: порт занят", "   Команда: scanner -d /dev/ttyUSB0", "\tподробность"};
    QTest::newRow("warnings and time-outs")
        << QStringList{"⚠️ Предыдущая операция еще выполняется", "STDOUT: ok",
                       "⏰ Таймаут получения информации устройства 12", "   Серийный номер: 42", "📋 Таблица обновлена"}
        << QStringList{"⚠️ Предыдущая операция еще выполняется", "⏰ Таймаут получения информации устройства 12",
                       "   Серийный номер: 42"};
    // "STDOUT: x" ends the first problem, so "  x1" goes although it is indented; the empty line
    // does the same to "  b1".
    QTest::newRow("an unindented or empty line ends the continuation")
        << QStringList{"❌ A", "  a1", "STDOUT: x", "  x1", "⚠️ B", "", "  b1"} << QStringList{"❌ A", "  a1", "⚠️ B"};
    // Continuation is judged line by line, not by message: "далее" is dropped although it came in
    // the same message as the error.
    QTest::newRow("the lines of one message")
        << QStringList{"❌ Отсутствуют следующие утилиты:\n   - scanner: /opt/a\n   - flasher: /opt/b\nдалее"}
        << QStringList{"❌ Отсутствуют следующие утилиты:", "   - scanner: /opt/a", "   - flasher: /opt/b"};
    // The test logs the messages twice with a clear in between. The second round opens with an
    // indented line right after the first round's error, and it would be kept if clearing did not
    // also forget that error.
    QTest::newRow("\"Очистить\" ends an error's continuation")
        << QStringList{"   до ошибки", "❌ Ошибка: нет ответа", "   Адрес: 12"}
        << QStringList{"❌ Ошибка: нет ответа", "   Адрес: 12"};
    QTest::newRow("a mark inside a line does not count")
        << QStringList{"STDOUT: ❌ nope", "Команда: ⚠️", "   ❌ вложено под баннером"} << QStringList{};
}

void TestLogTab::filter_keeps_problems_and_their_continuation()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, kept);
    TabFixture f;
    auto *only_problems = child<QCheckBox>(&f.tab, "chb_problems_only");
    QCOMPARE_TEXT(only_problems->text(), QString("Только ошибки и предупреждения"));
    for (const QString &message : messages)
        log_message(message);
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), split_messages(messages), WAIT_MS);

    // Over the lines already shown, and over lines that come while it is on.
    only_problems->setChecked(true);
    // Toggling the filter rebuilds the view at once, so nothing is polled here.
    QCOMPARE_TEXT(f.shown_texts(), kept);
    child<QPushButton>(&f.tab, "btn_clear_log")->click();
    for (const QString &message : messages)
        log_message(message);
    // This closing line passes the filter, so the wait below can't end before the whole round has
    // arrived. Without it, a row that keeps nothing would match the still empty view immediately.
    log_message(QStringLiteral("⚠️ конец"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), QStringList(kept) << "⚠️ конец", WAIT_MS);
    // The lines hidden by the filter come back, so the filter affects only what is shown, not what
    // is kept.
    only_problems->setChecked(false);
    QCOMPARE_TEXT(f.shown_texts(), split_messages(messages) << "⚠️ конец");

    // An error in one batch, its continuation in the next.
    only_problems->setChecked(true);
    child<QPushButton>(&f.tab, "btn_clear_log")->click();
    log_message(QStringLiteral("❌ Ошибка: нет ответа"));
    // Waiting for the error to appear forces its continuation into a later batch, so the filter
    // has to remember across batches that a problem is still open.
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), QStringList{"❌ Ошибка: нет ответа"}, WAIT_MS);
    log_message(QStringLiteral("   Адрес: 12"));
    log_message(QStringLiteral("STDOUT: далее"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), (QStringList{"❌ Ошибка: нет ответа", "   Адрес: 12"}), WAIT_MS);
}

// The lines of this run since the window started keeping them (or since "Очистить"), whatever the filter shows,
// byte for byte as the log file got them.
void TestLogTab::saving_writes_the_runs_lines_as_the_file_has_them()
{
    const QString log_path = scratch->filePath("state/ridozi.log");
    // TabFixture does not fit here, since its capture keeps the log file from being written. The
    // ordinary output goes to a scratch file instead.
    output_ = std::fopen(QFile::encodeName(scratch->filePath("stdout")).constData(), "wb");
    set_log_output(output_);
    set_log_file_path(log_path);
    log_message(QStringLiteral("до начала записи"));
    // Byte offset where this run's part of the log file begins. The line before it was logged
    // while no record existed, so it must not turn up in the saved file.
    const qsizetype earlier = read_file(log_path).size();
    QVERIFY(earlier > 0);

    LogRecord record;
    LogTab tab(record);
    tab.show();
    QString proposed;
    // Captured by reference, so assigning a new path later changes what the chooser returns for
    // the second save.
    QString answer = scratch->filePath("saved.log");
    tab.set_save_file_chooser([&](const QString &suggested) {
        proposed = suggested;
        return answer;
    });
    for (const QString &message : QStringList{"🔍 Сканирование сети...", "❌ Ошибка: порт занят\n   Команда: scanner -b 9600",
                                              "STDERR: нет ответа\r", "✅ Готово 🎉"})
        log_message(message);
    // With the filter on, the view is left with the error and its indented line, while the save
    // must still write all five lines.
    child<QCheckBox>(&tab, "chb_problems_only")->setChecked(true);
    // Read before the click, because a successful save logs a line of its own, which is not part
    // of what it saved.
    const QByteArray this_run = read_file(log_path).mid(earlier);
    child<QPushButton>(&tab, "btn_save_log")->click();

    QVERIFY2(QFileInfo(proposed).fileName().startsWith("ridozi-modbus-tool-") && proposed.endsWith(".log"),
             qPrintable(proposed));
    QCOMPARE(read_file(answer), this_run);
    // Trimming removes the final line break; otherwise the last element would be an empty string
    // instead of the save's own line.
    const QStringList file_lines = lines_of(QString::fromUtf8(read_file(log_path)).trimmed());
    QCOMPARE_TEXT(texts_of(file_lines).last(), "💾 Журнал сохранён: " + answer + " (строк: 5)");

    // After "Очистить" only what came since; the log file keeps everything.
    child<QPushButton>(&tab, "btn_clear_log")->click();
    log_message(QStringLiteral("после очистки"));
    // Starts right behind the first run's bytes and so holds two lines: the note about the first
    // save, logged before the clear, and the new message. The last check skips the first of them
    // by cutting after its line break.
    const QByteArray after_clear = read_file(log_path).mid(earlier + this_run.size());
    answer = scratch->filePath("after-clear.log");
    child<QPushButton>(&tab, "btn_save_log")->click();
    QVERIFY(after_clear.endsWith(" после очистки\n"));
    QVERIFY(read_file(log_path).contains(this_run));
    QCOMPARE(read_file(answer), after_clear.mid(after_clear.indexOf('\n') + 1));
}

void TestLogTab::a_failed_save_says_so()
{
    TabFixture f;
    const QString folder = scratch->filePath("a-folder.log");
    // A folder standing at the chosen path makes opening it for writing fail, without depending on
    // file permissions.
    QVERIFY(QDir().mkpath(folder));
    f.tab.set_save_file_chooser([&](const QString &) { return folder; });
    log_message(QStringLiteral("строка"));
    BoxCatcher catcher;
    child<QPushButton>(&f.tab, "btn_save_log")->click();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка сохранения"));
    QVERIFY(catcher.boxes[0].text.startsWith("Не удалось сохранить журнал:\n\n" + folder + "\n\n"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Critical);
    QVERIFY(QFileInfo(folder).isDir());
    // The path is escaped because it contains dots. The reason after the colon is left open, and
    // the failure must be logged exactly once.
    QCOMPARE(f.capture.lines.filter(QRegularExpression("^❌ Не удалось сохранить журнал в " + QRegularExpression::escape(folder) + ": ")).size(), 1);

    // Cancelled: nothing written, nothing said.
    f.tab.set_save_file_chooser([](const QString &) { return QString(); });
    const qsizetype said = f.capture.lines.size();
    child<QPushButton>(&f.tab, "btn_save_log")->click();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(f.capture.lines.size(), said);
}

void TestLogTab::follows_the_end_unless_scrolled_up()
{
    TabFixture f;
    for (int i = 0; i < 300; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown().size(), 300, WAIT_MS);
    QVERIFY(f.bar()->maximum() > 0);
    QVERIFY(f.at_end());

    // Scrolled up, the view stays on the user's lines while more come.
    f.bar()->setValue(20);
    const QString top = f.top_line();
    // Lines are numbered from 0 and each takes one row, so scroll value 20 puts "строка 20" at the
    // top.
    QVERIFY2(top.endsWith(" строка 20"), qPrintable(top));
    for (int i = 300; i < 350; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown().size(), 350, WAIT_MS);
    QCOMPARE_TEXT(f.top_line(), top);
    QVERIFY(!f.at_end());

    // Back at the end, it follows again, also across a time hidden.
    f.bar()->setValue(f.bar()->maximum());
    log_message(QStringLiteral("строка 350"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shown().size(), 351, WAIT_MS);
    QVERIFY(f.at_end());
    f.tab.hide();
    for (int i = 351; i < 400; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    f.tab.show();
    // The lines must be there as soon as the tab is shown; the scroll position is given time to
    // settle.
    QCOMPARE(f.shown().size(), 400);
    QTRY_VERIFY_WITH_TIMEOUT(f.at_end(), WAIT_MS);
    QVERIFY2(f.shown().last().endsWith(" строка 399"), qPrintable(f.shown().last()));
}

// The newest LOG_RECORD_LINE_LIMIT lines: older ones leave the top, also under a user who scrolled up, and
// also when more than the limit came while the tab was hidden.
void TestLogTab::keeps_the_newest_lines()
{
    TabFixture f;
    // Pins the limit, so that a change of the constant is noticed here.
    QCOMPARE(LOG_RECORD_LINE_LIMIT, 20000);
    for (int i = 0; i < LOG_RECORD_LINE_LIMIT; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(f.view()->blockCount(), LOG_RECORD_LINE_LIMIT, WAIT_MS);
    f.bar()->setValue(100);
    // The view is exactly full now, holding 0 to 19999. The 50 lines that follow push out 0 to 49,
    // so the first becomes 50 and the last 20049, and the scroll value has to drop by 50 to keep
    // "строка 100" at the top.
    const QString top = f.top_line();
    QVERIFY2(top.endsWith(" строка 100"), qPrintable(top));

    for (int i = LOG_RECORD_LINE_LIMIT; i < LOG_RECORD_LINE_LIMIT + 50; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(f.view()->document()->firstBlock().text().endsWith(" строка 50"), WAIT_MS);
    QCOMPARE(f.view()->blockCount(), LOG_RECORD_LINE_LIMIT);
    QVERIFY(f.view()->document()->lastBlock().text().endsWith(QStringLiteral(" строка %1").arg(LOG_RECORD_LINE_LIMIT + 49)));
    QCOMPARE_TEXT(f.top_line(), top);

    f.tab.hide();
    // Ten more than the limit: none of the earlier lines survive, nor do "скрыто 0" to "скрыто 9",
    // so the view runs from 10 to 20009.
    for (int i = 0; i < LOG_RECORD_LINE_LIMIT + 10; ++i)
        log_message(QStringLiteral("скрыто %1").arg(i));
    f.tab.show();
    QCOMPARE(f.view()->blockCount(), LOG_RECORD_LINE_LIMIT);
    QVERIFY(f.view()->document()->firstBlock().text().endsWith(" скрыто 10"));
    QVERIFY(f.view()->document()->lastBlock().text().endsWith(QStringLiteral(" скрыто %1").arg(LOG_RECORD_LINE_LIMIT + 9)));
}

// One line of the record is one line of the view, whatever the tool printed, so the view drops from its top
// exactly the lines the record no longer keeps. A line's text is its message's up to a line break, or up to the
// carriage returns before more text (the flasher redraws its progress so).
void TestLogTab::holds_the_records_lines_data()
{
    QTest::addColumn<int>("line_limit");
    QTest::addColumn<QList<QStringList>>("batches");
    QTest::addColumn<bool>("hidden");
    // The view after each batch; while hidden, once it is shown after the last.
    QTest::addColumn<QList<QStringList>>("shown");

    // The first batch makes three lines, which fit the limit of 4. The second adds three more, its
    // "\r\r" counting as one break, so the oldest two of the six leave the top.
    const QList<QStringList> flash{
        {"Команда: flasher -J", "Прошивка: Sending data block 1 of 4\rSending data block 2 of 4"},
        {"Прошивка: Sending data block 3 of 4\rSending data block 4 of 4\r\rAll done!"}};
    const QStringList flashed{"Sending data block 2 of 4", "Прошивка: Sending data block 3 of 4",
                              "Sending data block 4 of 4", "All done!"};
    QTest::newRow("a flasher's progress redrawn with a lone carriage return, past the limit")
        << 4 << flash << false
        << QList<QStringList>{{"Команда: flasher -J", "Прошивка: Sending data block 1 of 4", "Sending data block 2 of 4"},
                              flashed};
    // While hidden, the view is compared once, after both batches, hence a single expected list.
    QTest::newRow("the same while the tab is hidden") << 4 << flash << true << QList<QStringList>{flashed};
    // A carriage return with no text after it on its line adds no line and is not shown. The
    // second batch brings the total to four lines, one over the limit of 3, so the first is
    // dropped.
    QTest::newRow("carriage returns before a line break or at a message's end")
        << 3 << QList<QStringList>{{"STDERR: нет ответа\r"}, {"STDERR: ошибка\r\r\nповтор", "далее"}} << false
        << QList<QStringList>{{"STDERR: нет ответа"}, {"STDERR: ошибка", "повтор", "далее"}};
    // Each separator appears as one space. If the view broke a line there, the first message alone
    // would fill three blocks, and removing one record line would no longer remove one view line.
    QTest::newRow("separators the view would break a line at")
        << 2 << QList<QStringList>{{"STDOUT: a\u2029b\u2028c", "STDOUT: d\uFDD0e"}, {"далее"}} << false
        << QList<QStringList>{{"STDOUT: a b c", "STDOUT: d e"}, {"STDOUT: d e", "далее"}};
}

void TestLogTab::holds_the_records_lines()
{
    QFETCH(int, line_limit);
    QFETCH(QList<QStringList>, batches);
    QFETCH(bool, hidden);
    QFETCH(QList<QStringList>, shown);
    TabFixture f(line_limit);
    if (hidden)
        f.tab.hide();
    for (qsizetype batch = 0; batch < batches.size(); ++batch) {
        for (const QString &message : batches[batch])
            log_message(message);
        // Waiting after each batch keeps the batches apart; a hidden tab receives them all before
        // it is shown.
        if (!hidden)
            QTRY_COMPARE_WITH_TIMEOUT(f.shown_texts(), shown[batch], WAIT_MS);
    }
    if (hidden) {
        f.tab.show();
        QCOMPARE_TEXT(f.shown_texts(), shown.last());
    }
    // The end number is exclusive, so the difference is the number of lines kept. An empty
    // document still has one block, so this holds only while the record has lines.
    QCOMPARE(qint64(f.view()->blockCount()), f.record.end_number() - f.record.first_number());

    // Built afresh, as when the filter changes, the view is the same.
    auto *only_problems = child<QCheckBox>(&f.tab, "chb_problems_only");
    only_problems->setChecked(true);
    only_problems->setChecked(false);
    QCOMPARE_TEXT(f.shown_texts(), shown.last());
}

void TestLogTab::a_failure_box_marks_the_tab_until_it_is_opened_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("log_tab_open");
    QTest::addColumn<bool>("marked");
    // The mark needs both an error box and a log tab that is not open; warnings and notices leave
    // the title alone.
    QTest::newRow("an error box") << int(QMessageBox::Critical) << false << true;
    QTest::newRow("an error box while the log is open") << int(QMessageBox::Critical) << true << false;
    QTest::newRow("a warning box") << int(QMessageBox::Warning) << false << false;
    QTest::newRow("a notice") << int(QMessageBox::Information) << false << false;
}

void TestLogTab::a_failure_box_marks_the_tab_until_it_is_opened()
{
    QFETCH(int, kind);
    QFETCH(bool, log_tab_open);
    QFETCH(bool, marked);
    ToolFolder folder;
    LogCapture log;
    MainWindow window;
    window.show();
    QTabWidget *tabs = window.tab_widget;
    const int index = tabs->indexOf(window.log_tab);
    QCOMPARE(index, 1);
    QCOMPARE_TEXT(tabs->tabText(index), QString("Журнал"));
    if (log_tab_open)
        tabs->setCurrentWidget(window.log_tab);

    const QString expected = marked ? QStringLiteral("Журнал •") : QStringLiteral("Журнал");
    BoxCatcher catcher;
    QString title_behind_the_box;
    // Read while the box is up, so the mark has to be set before the user dismisses it, not
    // afterwards.
    catcher.on_box = [&](const BoxCatcher::Box &) { title_behind_the_box = tabs->tabText(index); };
    if (kind == QMessageBox::Critical)
        CustomMessageBox::critical(&window, "Ошибка операции", "Текст");
    else if (kind == QMessageBox::Warning)
        CustomMessageBox::warning(&window, "Предупреждение", "Текст");
    else
        CustomMessageBox::information(&window, "Смена адреса", "Текст");
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE_TEXT(title_behind_the_box, expected);
    QCOMPARE_TEXT(tabs->tabText(index), expected);

    // Opening the tab takes the mark away; leaving it does not bring it back.
    tabs->setCurrentWidget(window.device_search_tab);
    QCOMPARE_TEXT(tabs->tabText(index), expected);
    tabs->setCurrentWidget(window.log_tab);
    QCOMPARE_TEXT(tabs->tabText(index), QString("Журнал"));
    tabs->setCurrentWidget(window.device_search_tab);
    QCOMPARE_TEXT(tabs->tabText(index), QString("Журнал"));
}

// A search whose scanner is missing: the error box, the mark behind it, and the tool's failure in the tab.
void TestLogTab::a_failed_search_points_to_its_lines()
{
    ToolFolder folder;
    // Created before the window, so that the lines the window logs while it is being built are
    // captured as well; the first of them is checked below.
    LogCapture log;
    MainWindow window;
    window.show();
    BoxCatcher catcher;
    QString title_behind_the_box;
    catcher.on_box = [&](const BoxCatcher::Box &) { title_behind_the_box = window.tab_widget->tabText(1); };
    child<QPushButton>(window.device_search_tab, "btn_search")->click();
    // The failure is reported after the click has returned, so the box has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(catcher.boxes.size(), 1, WAIT_MS);
    QCOMPARE_TEXT(catcher.boxes[0].title, QString("Ошибка запуска утилиты"));
    QCOMPARE_TEXT(title_behind_the_box, QString("Журнал •"));
    // A screen reader gets the mark as words, not as a bare bullet, and the plain name returns
    // once the tab is opened.
    QCOMPARE(window.tab_widget->tabBar()->accessibleTabName(1), QString("Журнал, есть новые ошибки"));

    window.tab_widget->setCurrentWidget(window.log_tab);
    QCOMPARE_TEXT(window.tab_widget->tabText(1), QString("Журнал"));
    QCOMPARE(window.tab_widget->tabBar()->accessibleTabName(1), QString("Журнал"));
    // Everything the window logged, from its first line ("❌ Отсутствуют следующие утилиты:") on.
    auto *view = child<QPlainTextEdit>(window.log_tab, "txt_log");
    QTRY_COMPARE_WITH_TIMEOUT(texts_of(lines_of(view->toPlainText())), split_messages(log.lines), WAIT_MS);
    QVERIFY(log.lines.first().startsWith("❌ Отсутствуют следующие утилиты:"));
    child<QCheckBox>(window.log_tab, "chb_problems_only")->setChecked(true);
    const QStringList problems = texts_of(lines_of(view->toPlainText()));
    // Exactly one match: the launch failure may not be logged a second time on its way to the box.
    QVERIFY2(problems.filter(QRegularExpression("^❌ Ошибка запуска")).size() == 1, qPrintable(problems.join('\n')));
}

void TestLogTab::opens_the_log_files_folder()
{
    const QString log_path = scratch->filePath("state/ridozi-modbus-tool/ridozi.log");
    set_log_file_path(log_path);
    TabFixture f;
    UrlCatcher opened;
    // The handler takes over "file" addresses, so no file manager opens. It is removed right after
    // the click because the catcher is a local object that must not be called once it is gone.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    child<QPushButton>(&f.tab, "btn_open_log_folder")->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls.size(), 1);
    // The folder is opened, not the log file inside it.
    QCOMPARE(opened.urls[0], QUrl::fromLocalFile(scratch->filePath("state/ridozi-modbus-tool")));
}

void TestLogTab::named_for_screen_readers()
{
    ToolFolder folder;
    LogCapture log;
    MainWindow window;
    window.show();
    window.tab_widget->setCurrentWidget(window.log_tab);
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(window.tab_widget->tabBar());
    QVERIFY(bar && bar->childCount() >= 2);
    QCOMPARE_TEXT(bar->child(1)->text(QAccessible::Name), QString("Журнал"));
    const QStringList captions{"Только ошибки и предупреждения", "Сохранить журнал...", "Открыть папку журнала",
                               "Очистить"};
    for (const char *name : {"chb_problems_only", "btn_save_log", "btn_open_log_folder", "btn_clear_log"}) {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(child(window.log_tab, name));
        QVERIFY(button);
        // The object name is passed as the failure message, so a failing run says which control
        // has the wrong name.
        QVERIFY2(captions.contains(button->text(QAccessible::Name)), name);
    }

    // The view is read as text: its name, and the lines through the text interface.
    log_message(QStringLiteral("✅ Готово"));
    auto *view = child<QPlainTextEdit>(window.log_tab, "txt_log");
    // Only the end is compared, since the window has logged lines of its own before this one.
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().endsWith(" ✅ Готово"), WAIT_MS);
    QAccessibleInterface *text = QAccessible::queryAccessibleInterface(view);
    QVERIFY(text);
    QCOMPARE_TEXT(text->text(QAccessible::Name), QString("Журнал"));
    QVERIFY(text->state().readOnly);
    QAccessibleTextInterface *content = text->textInterface();
    QVERIFY(content);
    QCOMPARE_TEXT(content->text(0, content->characterCount()), view->toPlainText());
}

// Supplies main() with the application object that widgets need. The .moc include below is
// required because classes with Q_OBJECT are defined in this source file rather than in a header.
QTEST_MAIN(TestLogTab)
#include "tst_log_tab.moc"
