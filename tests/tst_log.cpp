/*
 * Qt tests that log messages through log_message and compare byte for byte what reaches the output
 * stream, the log file, its ".1" copy, a sink and a LogRecord. The log's path, size limit, sink
 * and output are settings shared by the whole process, so init gives a test a fresh scratch folder
 * and cleanup puts the settings back. A typical test sets up an OutputCapture and a path under the
 * scratch folder, creates a LogRecord if it needs one, logs, then reads the files back. The
 * helpers at the top build the expected bytes, or a pattern where time stamps make exact bytes
 * unknowable.
 */
#include "testsupport.h"

#include "core/log/log.h"
#include "core/app/log_record.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// Prepares a log file's surroundings in a scratch folder and gives the file's path.
using LogPlace = std::function<QString(const QString &scratch)>;
// Both types travel through test data columns, which store values as QVariant; the macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(LogPlace)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// Matches a stamp such as "2025-03-14T10:02:31.517 " with its trailing space, 24 characters in
// all. It holds no capture group of its own, so the patterns built around it can count on their
// own groups.
const QString STAMP = QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");

// Standard output of the log, caught in a scratch file while the object lives.
class OutputCapture
{
public:
    // Opened in binary mode, so line breaks are not translated on any platform and the caught
    // bytes can be compared exactly.
    explicit OutputCapture(const QString &path)
        : path_(path)
        , stream_(std::fopen(QFile::encodeName(path).constData(), "wb"))
    {
        set_log_output(stream_);
    }
    ~OutputCapture()
    {
        // The log must let go of the stream before it is closed, or a later message would be
        // written to a closed FILE.
        set_log_output(nullptr);
        if (stream_)
            std::fclose(stream_);
    }
    // A copy would close the same stream a second time.
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    // Reads the file through a second handle while stream_ is still open. Nothing here flushes the
    // stream, so a test sees a message only if the log has already flushed it.
    QByteArray bytes() const
    {
        QFile file(path_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList lines() const
    {
        QStringList result = QString::fromUtf8(bytes()).split(QLatin1Char('\n'));
        // The break that ends the last line leaves one empty piece after the split, and just that
        // one is dropped: "a\n\n" gives "a" and an empty line, while an empty file gives no lines.
        if (result.last().isEmpty())
            result.removeLast();
        return result;
    }

private:
    QString path_;
    std::FILE *stream_;
};

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check leaves this helper only: the test is marked as failed, but its caller runs on.
void write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// One line break is added per message whatever the message ends in, so "x\n" becomes "x\n\n".
QByteArray as_lines(const QStringList &messages)
{
    QByteArray result;
    for (const QString &message : messages)
        result += message.toUtf8() + '\n';
    return result;
}

// The messages of a log file, each line's time stamp taken off; a line without one is kept with a mark.
QStringList stamped_messages(const QString &path)
{
    const QRegularExpression stamped(QLatin1Char('^') + STAMP + QStringLiteral("(.*)$"));
    QStringList messages = QString::fromUtf8(read_file(path)).split(QLatin1Char('\n'));
    if (messages.last().isEmpty())
        messages.removeLast();
    for (QString &line : messages) {
        // STAMP has no groups, so group 1 is the text after the stamp. The mark on an unstamped
        // line makes the later comparison fail with the offending line in view.
        const QRegularExpressionMatch match = stamped.match(line);
        line = match.hasMatch() ? match.captured(1) : QStringLiteral("<no stamp> ") + line;
    }
    return messages;
}

// Whether the file holds exactly these messages, in order, every line of each behind one and the same time stamp.
bool holds_stamped(const QByteArray &content, const QStringList &messages)
{
    // For the single message "a\nb" the pattern becomes \A(stamp)a\n\g{-1}b\n\z. The two anchors
    // leave no room for extra bytes before or after, and an empty list matches empty content
    // alone.
    QString pattern = QStringLiteral("\\A");
    for (const QString &message : messages) {
        // A message ending in a line break yields an empty last piece, so the file must hold a
        // line made of the stamp alone.
        const QStringList lines = message.split(QLatin1Char('\n'));
        // The group is opened anew for each message, so different messages may carry different
        // stamps. Escaping is needed because the texts contain characters such as "+", "|" and
        // "(".
        pattern += QLatin1Char('(') + STAMP + QLatin1Char(')') + QRegularExpression::escape(lines.first())
            + QStringLiteral("\\n");
        // \g{-1}: the stamp this message's first line got.
        for (const QString &line : lines.mid(1))
            pattern += QStringLiteral("\\g{-1}") + QRegularExpression::escape(line) + QStringLiteral("\\n");
    }
    pattern += QStringLiteral("\\z");
    return QRegularExpression(pattern).match(QString::fromUtf8(content)).hasMatch();
}

// arg replaces every %1 in the text, so all the lines of a multi-line message carry the same
// number.
QStringList numbered(const QString &text, int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result << text.arg(i);
    return result;
}

void log_all(const QStringList &messages)
{
    for (const QString &message : messages)
        log_message(message);
}

// Sets an environment variable, or unsets it, until the object goes.
class EnvironmentValue
{
public:
    // The old value is read in the initialisers, before the body changes the variable. The name is
    // kept as a bare pointer and must outlive the object; the callers pass string literals.
    EnvironmentValue(const char *name, std::optional<QByteArray> value)
        : name_(name)
        , was_set_(qEnvironmentVariableIsSet(name))
        , saved_(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvironmentValue()
    {
        // Whether the variable existed is remembered apart from its value, because a variable that
        // was unset must not come back as an empty one.
        if (was_set_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *name_;
    bool was_set_;
    QByteArray saved_;
};
} // namespace

// Qt Test runs the private slots by name: a slot ending in _data supplies the rows for the slot it
// is named after, and init and cleanup run around each row, not once per function.
class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void file_receives_every_line_data();
    void file_receives_every_line();
    void a_new_start_appends();
    void moves_to_the_older_copy_past_the_limit_data();
    void moves_to_the_older_copy_past_the_limit();
    void an_earlier_start_counts_toward_the_limit_data();
    void an_earlier_start_counts_toward_the_limit();
    void a_sink_keeps_the_file_untouched();
    void unwritable_file_changes_nothing_else_data();
    void unwritable_file_changes_nothing_else();
    void record_keeps_the_newest_lines();
    void record_keeps_the_files_lines_data();
    void record_keeps_the_files_lines();
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS) // the XDG state folder belongs to Linux; the others have a fixed place.
    void state_folder_resolution_data();
    void state_folder_resolution();
#endif

private:
    // Usable only between init and cleanup, since scratch is null outside them.
    QString scratch_path(const QString &name) const { return QDir(scratch->path()).filePath(name); }
    std::unique_ptr<QTemporaryDir> scratch;
};

void TestLog::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    // When this check fails, Qt Test skips the test function, so no test runs without its folder.
    QVERIFY(scratch->isValid());
}

// Runs after a failed test too, so a check that returns early cannot leak its settings into the
// next row. The path is reset before the folder goes, so the log no longer points into a deleted
// place.
void TestLog::cleanup()
{
    set_log_sink({});
    set_log_output(nullptr);
    set_log_file_size_limit(LOG_FILE_SIZE_LIMIT);
    set_log_file_path(QString());
    scratch.reset();
}

void TestLog::file_receives_every_line_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("plain") << QStringList{"first", "second", "third"};
    QTest::newRow("cyrillic and emoji") << QStringList{
        "✅ Найдено устройств: 2", "❌ Устройства не найдены", "⚠️ Предупреждение: некоторые утилиты не найдены",
        "🗑️ Удаляем устройство", "🎉 Обновление прошивки полностью завершено!"};
    QTest::newRow("blank and padded lines")
        << QStringList{"", "   Команда: /opt/tools/scanner -d /dev/ttyUSB0", "  * Скорость    : 9600   ", "\t"};
    QTest::newRow("a message with line breaks")
        << QStringList{"\n📁 Для macOS утилиты должны лежать в:\n   /Applications", "после"};
    QTest::newRow("a banner as one message")
        << QStringList{"+----------------+\n| Порт: /dev/ttyUSB0\n| Скорость: 9600\n+----------------+",
                       "🔍 Сканирование сети..."};
    QTest::newRow("a message ending in a line break") << QStringList{"STDOUT: Found device (12)\n", "далее"};
    QTest::newRow("only line breaks") << QStringList{"\n\n", "конец"};
    // Lines are split at "\n" alone here, so the carriage return must survive at the end of the
    // first line.
    QTest::newRow("a carriage return stays inside its line") << QStringList{"STDERR: ошибка\r\nповтор"};
}

void TestLog::file_receives_every_line()
{
    QFETCH(QStringList, messages);
    // Neither folder exists yet: the log has to create the whole chain before it can write.
    const QString path = scratch_path(QStringLiteral("missing/folder/ridozi.log"));
    OutputCapture output(scratch_path(QStringLiteral("stdout")));
    set_log_file_path(path);
    QCOMPARE(log_file_path(), path);
    // Created before the first message, because the record is expected to hold the whole run.
    LogRecord record;
    log_all(messages);

    // Standard output gets the messages alone, with no time stamp and nothing added.
    QCOMPARE(output.bytes(), as_lines(messages));
    const QByteArray content = read_file(path);
    QVERIFY2(holds_stamped(content, messages), content.constData());
    // The window's record of the run, as the file has it, byte for byte.
    QCOMPARE(record.file_text(), content);
}

// The file is expected to be the earlier bytes unchanged, followed by one stamped message per
// start.
void TestLog::a_new_start_appends()
{
    const QString path = scratch_path(QStringLiteral("ridozi.log"));
    const QByteArray earlier = "2024-01-01T00:00:00.000 старая строка\n";
    write_file(path, earlier);
    OutputCapture output(scratch_path(QStringLiteral("stdout")));

    set_log_file_path(path);
    log_message(QStringLiteral("первый запуск ✅"));
    // Setting the same path again stands in for a restart of the program within one process.
    set_log_file_path(path);
    log_message(QStringLiteral("второй запуск 🔍"));

    const QByteArray content = read_file(path);
    QVERIFY2(content.startsWith(earlier), content.constData());
    QVERIFY2(holds_stamped(content.mid(earlier.size()), {"первый запуск ✅", "второй запуск 🔍"}),
             content.constData());
}

void TestLog::moves_to_the_older_copy_past_the_limit_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("lines_per_message");
    QTest::newRow("one line each") << QStringLiteral("✅ строка %1") << 1;
    // The stamps of continuation lines count toward the limit too.
    QTest::newRow("three lines each") << QStringLiteral("✅ строка %1\n   адрес %1\n   скорость %1") << 3;
}

// Logs far more than two files can hold, then checks what is left. With one line each, a message
// from number 10 on takes 24 bytes of stamp, 19 of text and a line break, 44 in all: six make 264
// and a seventh would reach 308, past the limit of 300. The 40 messages should thus end with 30 to
// 35 in the older copy and 36 to 39 in the current file.
void TestLog::moves_to_the_older_copy_past_the_limit()
{
    QFETCH(QString, message);
    QFETCH(int, lines_per_message);
    const qint64 limit = 300;
    const QString path = scratch_path(QStringLiteral("ridozi.log"));
    const QString older = path + QStringLiteral(".1");
    const QStringList messages = numbered(message, 40);
    // Joining and splitting again flattens the messages into single lines, 40 or 120 of them, to
    // compare with lines read from the files.
    const QStringList all_lines = messages.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
    OutputCapture output(scratch_path(QStringLiteral("stdout")));
    set_log_file_path(path);
    set_log_file_size_limit(limit);
    log_all(messages);

    QCOMPARE(output.bytes(), as_lines(messages));
    // The name filter leaves out the captured output, which lies in the same folder. An exact list
    // also rules out a second older copy.
    QCOMPARE(QDir(scratch->path()).entryList({QStringLiteral("ridozi.log*")}, QDir::Files),
             QStringList({"ridozi.log", "ridozi.log.1"}));
    const QStringList current_lines = stamped_messages(path);
    const QStringList older_lines = stamped_messages(older);
    QVERIFY(!current_lines.isEmpty());
    QVERIFY(!older_lines.isEmpty());
    QVERIFY(QFileInfo(path).size() <= limit);
    QVERIFY(QFileInfo(older).size() <= limit);
    // The older copy was replaced more than once: the two files hold the newest lines, in order, none lost,
    // and a message is never cut between the two.
    const QStringList kept = older_lines + current_lines;
    // Fewer lines kept than logged shows that some were dropped; the comparison below shows that
    // they were the oldest ones.
    QVERIFY(kept.size() < all_lines.size());
    QCOMPARE(older_lines.size() % lines_per_message, 0);
    QCOMPARE(current_lines.size() % lines_per_message, 0);
    QCOMPARE_TEXT(kept, all_lines.mid(all_lines.size() - kept.size()));
    // The file was moved only when the next message would not fit.
    const QByteArray current = read_file(path);
    // Each pass steps just past the next line break, so after lines_per_message passes this is the
    // size in bytes of the current file's first message, the one that caused the move.
    qsizetype first_message_end = 0;
    for (int i = 0; i < lines_per_message; ++i)
        first_message_end = current.indexOf('\n', first_message_end) + 1;
    QVERIFY(QFileInfo(older).size() + first_message_end > limit);
}

void TestLog::an_earlier_start_counts_toward_the_limit_data()
{
    QTest::addColumn<qint64>("limit"); // 0: the program's own limit
    QTest::addColumn<qint64>("slack"); // room left once the new line is in
    QTest::addColumn<bool>("older_blocked");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("room left") << qint64(1000) << qint64(500) << false << "appended";
    QTest::newRow("the new line fills the file exactly") << qint64(1000) << qint64(0) << false << "appended";
    QTest::newRow("one byte too many") << qint64(1000) << qint64(-1) << false << "moved";
    // The earlier content alone comes to 1847 bytes here, so the file is over its limit before
    // anything is logged.
    QTest::newRow("no room left") << qint64(1000) << qint64(-900) << false << "moved";
    QTest::newRow("1 MiB by default, filled exactly") << qint64(0) << qint64(0) << false << "appended";
    QTest::newRow("1 MiB by default, one byte too many") << qint64(0) << qint64(-1) << false << "moved";
    // Appending would grow the file past its limit for good: it starts over instead.
    QTest::newRow("older copy cannot be made") << qint64(1000) << qint64(-1) << true << "started over";
}

// Fills the file to a chosen size before the log first sees it, so the outcome depends on whether
// the log counts bytes it did not write itself.
void TestLog::an_earlier_start_counts_toward_the_limit()
{
    QFETCH(qint64, limit);
    QFETCH(qint64, slack);
    QFETCH(bool, older_blocked);
    QFETCH(QString, outcome);
    const QString path = scratch_path(QStringLiteral("ridozi.log"));
    const QString older = path + QStringLiteral(".1");
    const QString message = QStringLiteral("🔄 новая строка");
    // Size of the new line in the file: 24 bytes of stamp, 28 of text in UTF-8 and the line break,
    // 53 in all. The date is a sample, used for its length.
    const qint64 record = QByteArray("2025-03-14T10:02:31.517 ").size() + message.toUtf8().size() + 1;
    const qint64 effective_limit = limit > 0 ? limit : LOG_FILE_SIZE_LIMIT;
    // Pins the constant to the size that the default rows promise in their names.
    QCOMPARE(LOG_FILE_SIZE_LIMIT, qint64(1048576));
    // Sized so that adding the new line leaves exactly the slack. With a limit of 1000 and slack 0
    // it is 947 bytes, and 947 + 53 fills the file; with slack -1 it is 948, one byte too many.
    const QByteArray earlier = QByteArray(effective_limit - record - slack - 1, 'x') + '\n';
    // Differs from the earlier content, so the older copy shows whether it was replaced or left
    // alone.
    const QByteArray oldest = "самая старая строка\n";
    write_file(path, earlier);
    if (older_blocked) {
        // A folder that is not empty cannot be replaced by the file.
        QVERIFY(QDir().mkpath(older + QStringLiteral("/kept")));
    } else {
        write_file(older, oldest);
    }
    OutputCapture output(scratch_path(QStringLiteral("stdout")));

    set_log_file_path(path);
    // With 0 the limit is not touched, so the row runs on the default that cleanup restores.
    if (limit > 0)
        set_log_file_size_limit(limit);
    log_message(message);

    const QByteArray content = read_file(path);
    if (outcome == "moved") {
        // The file must move whole, taking the place of the oldest content, and the new message
        // must start a fresh file.
        QCOMPARE(read_file(older), earlier);
        QVERIFY(holds_stamped(content, {message}));
    } else if (outcome == "started over") {
        // The folder still blocks the older copy, so the earlier content is given up and the new
        // message stands alone.
        QVERIFY(QFileInfo(older).isDir());
        QVERIFY(holds_stamped(content, {message}));
    } else {
        QCOMPARE(read_file(older), oldest);
        QVERIFY(content.startsWith(earlier));
        QVERIFY(holds_stamped(content.mid(earlier.size()), {message}));
        QCOMPARE(QFileInfo(path).size(), effective_limit - slack);
    }
}

// While a sink is set, messages go to it and to the record, but neither to the file nor to
// standard output.
void TestLog::a_sink_keeps_the_file_untouched()
{
    const QString path = scratch_path(QStringLiteral("folder/ridozi.log"));
    OutputCapture output(scratch_path(QStringLiteral("stdout")));
    set_log_file_path(path);
    QStringList captured;
    // The sink holds a reference to a local list, so it has to be removed before the list goes out
    // of scope.
    set_log_sink([&captured](const QString &line) { captured << line; });
    LogRecord record;
    log_message(QStringLiteral("в приёмник"));
    set_log_sink({});

    QCOMPARE_TEXT(captured, QStringList{"в приёмник"});
    // The window shows what a test or a picture program captures.
    QVERIFY(holds_stamped(record.file_text(), {"в приёмник"}));
    // Even the folder must be absent: setting a path creates nothing while messages go to a sink.
    QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    QVERIFY(output.bytes().isEmpty());

    // With the sink gone, the path set earlier takes effect without being set again.
    log_message(QStringLiteral("в файл"));
    QVERIFY(holds_stamped(read_file(path), {"в файл"}));
}

void TestLog::unwritable_file_changes_nothing_else_data()
{
    // The column holds a function, not a path, because the data slot runs before init has made the
    // scratch folder. The test calls it once the folder exists.
    QTest::addColumn<LogPlace>("place");
    QTest::newRow("a folder in the file's place") << LogPlace([](const QString &scratch) {
        const QString path = scratch + QStringLiteral("/ridozi.log");
        QDir().mkpath(path);
        return path;
    });
    // The parent of the wanted folder is a plain file, so the folder cannot be created.
    QTest::newRow("a file in the folder's place") << LogPlace([](const QString &scratch) {
        write_file(scratch + QStringLiteral("/state"), "не папка\n");
        return scratch + QStringLiteral("/state/ridozi-modbus-tool/ridozi.log");
    });
#ifndef Q_OS_WIN // Windows folders take no permission bits (their access lists do not follow them), and there is no /dev/full.
    QTest::newRow("no write permission on the folder") << LogPlace([](const QString &scratch) {
        const QString folder = scratch + QStringLiteral("/read-only");
        QDir().mkpath(folder);
        QFile(folder).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        return folder + QStringLiteral("/ridozi.log");
    });
    // This device opens normally and fails on writing, which covers a failure later than the one
    // on opening.
    QTest::newRow("a full device") << LogPlace([](const QString &) { return QStringLiteral("/dev/full"); });
#endif
}

// A log file that cannot be written must cost one warning and nothing else: the messages still
// reach standard output and the record, in order and unchanged.
void TestLog::unwritable_file_changes_nothing_else()
{
    QFETCH(LogPlace, place);
#ifdef Q_OS_UNIX
    if (QByteArray(QTest::currentDataTag()).startsWith("no write permission") && geteuid() == 0)
        QSKIP("permissions do not bind root");
#endif
    if (QByteArray(QTest::currentDataTag()) == "a full device" && !QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const QString path = place(scratch->path());
    const QStringList messages{"Работаем на: Linux", "✅ Все утилиты найдены", "🔍 Сканирование сети...",
                               "⚠️ Предыдущая операция ещё не завершена", "STDOUT: Found device"};
    OutputCapture output(scratch_path(QStringLiteral("stdout")));
    set_log_file_path(path);
    LogRecord record;
    log_all(messages);

    // Exactly one line more than the messages, wherever it falls: the warning that names the file.
    QStringList lines = output.lines();
    // The window has the warning too, where standard output has it: there is no console to read it in.
    QStringList recorded;
    for (const LogLine &line : record.lines_from(0))
        recorded << line.text;
    QCOMPARE_TEXT(recorded, lines);
    QCOMPARE(lines.size(), messages.size() + 1);
    // Finds the warning as the first line that differs from the messages. The size check above
    // keeps the index valid: if all the messages match, it stops at the one extra line at the end.
    int warning = 0;
    while (warning < messages.size() && lines.at(warning) == messages.at(warning))
        ++warning;
    QVERIFY2(lines.at(warning).startsWith(QStringLiteral("⚠️ ")), qPrintable(lines.at(warning)));
    QVERIFY2(lines.at(warning).contains(QDir::toNativeSeparators(path)), qPrintable(lines.at(warning)));
    // With the warning taken out, the rest must equal the messages exactly.
    lines.removeAt(warning);
    QCOMPARE_TEXT(lines, messages);
    // The failure must not make the log forget or replace its path.
    QCOMPARE(log_file_path(), path);
}

// The newest lines, numbered on across what was dropped and cleared; a message is split into its lines.
void TestLog::record_keeps_the_newest_lines()
{
    // A sink that discards its input keeps thousands of lines out of the file and the output,
    // while the record still hears them.
    set_log_sink([](const QString &) {});
    LogRecord record;
    {
        // A record that is gone hears nothing more.
        LogRecord gone;
        log_message(QStringLiteral("первая"));
    }
    // Numbers start at 0 and end_number is one past the newest line, so one logged line gives 0
    // and 1.
    QCOMPARE(record.first_number(), 0);
    QCOMPARE(record.end_number(), 1);
    // Starts at 1 because the first message already took a place: the record ends exactly full
    // with nothing dropped, and the text "строка i" sits at number i.
    for (int i = 1; i < LOG_RECORD_LINE_LIMIT; ++i)
        log_message(QStringLiteral("строка %1").arg(i));
    QCOMPARE(record.lines_from(0).size(), LOG_RECORD_LINE_LIMIT);
    QCOMPARE_TEXT(record.lines_from(0).first().text, QString("первая"));

    // The two clock readings enclose the logging, so the stamp can be checked without knowing its
    // exact value.
    const QDateTime before = QDateTime::currentDateTime();
    log_message(QStringLiteral("❌ Ошибка\n   подробность\nконец"));
    const QDateTime after = QDateTime::currentDateTime();
    const QList<LogLine> kept = record.lines_from(0);
    QCOMPARE(kept.size(), LOG_RECORD_LINE_LIMIT);
    // Three new lines in a full record push out numbers 0, 1 and 2.
    QCOMPARE(record.first_number(), 3);
    QCOMPARE(record.end_number(), LOG_RECORD_LINE_LIMIT + 3);
    QCOMPARE_TEXT(kept.first().text, QString("строка 3"));
    QCOMPARE(kept.first().number, 3);
    const QList<LogLine> newest = record.lines_from(record.end_number() - 3);
    QCOMPARE(newest.size(), 3);
    QCOMPARE_TEXT(newest[1].text, QString("   подробность"));
    // The three lines are numbered from the limit to the limit + 2, so the middle one has the
    // limit + 1.
    QCOMPARE(newest[1].number, LOG_RECORD_LINE_LIMIT + 1);
    // One message, one stamp for all its lines: the local time it was logged at.
    QCOMPARE(newest[0].stamp, newest[2].stamp);
    const QDateTime stamped = QDateTime::fromString(newest[0].stamp, Qt::ISODateWithMs);
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(newest[0].stamp));
    // Turning the parsed time back into text pins the stamp's format, not just its value.
    QCOMPARE(newest[0].stamp, stamped.toString(Qt::ISODateWithMs));

    record.clear();
    QVERIFY(record.lines_from(0).isEmpty());
    QVERIFY(record.file_text().isEmpty());
    log_message(QStringLiteral("после очистки"));
    // Clearing drops the lines but not the count, so a number is never given out twice and the
    // next line goes on at the limit + 3.
    QCOMPARE(record.first_number(), LOG_RECORD_LINE_LIMIT + 3);
    QCOMPARE(record.lines_from(0).size(), 1);
    QCOMPARE(record.lines_from(0).first().number, LOG_RECORD_LINE_LIMIT + 3);
}

// The record's lines are the log file's, so its limit counts what the file and the log tab show as lines: the
// flasher redraws its progress with a lone carriage return, which ends a line there as a line break does.
void TestLog::record_keeps_the_files_lines_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("line_limit");
    QTest::addColumn<QStringList>("kept");
    // The messages make 1 + 3 + 2 = 6 lines and the limit of 4 drops the first two. The doubled
    // carriage return ends one line, with no empty line between.
    QTest::newRow("a flasher's progress redrawn with a lone carriage return, past the limit")
        << QStringList{"⚡ Прошиваем с текущими настройками (-J)",
                       "Прошивка: Sending data block 1 of 4\rSending data block 2 of 4\rSending data block 3 of 4",
                       "Прошивка: Sending data block 4 of 4\r\rAll done!"}
        << 4
        << QStringList{"Sending data block 2 of 4", "Sending data block 3 of 4", "Прошивка: Sending data block 4 of 4",
                       "All done!"};
    // Four lines come out of this: the first keeps both carriage returns that stand before its
    // line break, and the limit of 3 then drops it.
    QTest::newRow("carriage returns before a line break or at a message's end stay in their line")
        << QStringList{"STDERR: ошибка\r\r\nповтор\rснова\r", "далее"} << 3
        << QStringList{"повтор", "снова\r", "далее"};
}

void TestLog::record_keeps_the_files_lines()
{
    QFETCH(QStringList, messages);
    QFETCH(int, line_limit);
    QFETCH(QStringList, kept);
    const QString path = scratch_path(QStringLiteral("ridozi.log"));
    OutputCapture output(scratch_path(QStringLiteral("stdout")));
    set_log_file_path(path);
    // The small limit applies to the record alone; the file keeps all the lines.
    LogRecord record(line_limit);
    log_all(messages);

    QStringList texts;
    for (const LogLine &line : record.lines_from(0))
        texts << line.text;
    QCOMPARE_TEXT(texts, kept);
    // The file's newest lines, each behind its stamp; the file has as many lines as the record has numbered.
    const QByteArray content = read_file(path);
    // The record may have dropped older lines, so its text is compared with the end of the file,
    // not the whole.
    QVERIFY2(content.endsWith(record.file_text()), content.constData());
    // end_number counts dropped lines too, so it must equal the number of line breaks in the file:
    // 6 in the first row, 4 in the second.
    QCOMPARE(qint64(content.count('\n')), record.end_number());
    // Standard output gets the messages as they were, for a terminal to redraw.
    QCOMPARE(output.bytes(), as_lines(messages));
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
void TestLog::state_folder_resolution_data()
{
    // An optional without a value means that the variable is unset, which is a case apart from an
    // empty one.
    QTest::addColumn<std::optional<QByteArray>>("state_home");
    QTest::addColumn<QString>("expected");
    const QString in_home = QStringLiteral("/home/tester/.local/state/ridozi-modbus-tool/ridozi-modbus-tool.log");
    const QString in_state = QStringLiteral("/var/tmp/state/ridozi-modbus-tool/ridozi-modbus-tool.log");
    QTest::newRow("absolute") << std::optional<QByteArray>("/var/tmp/state") << in_state;
    // The doubled and trailing slashes must be tidied away, giving the same path as the row above.
    QTest::newRow("absolute, untidy") << std::optional<QByteArray>("/var/tmp//state/") << in_state;
    QTest::newRow("empty") << std::optional<QByteArray>("") << in_home;
    // A state folder that is not absolute is ignored, and the path falls back to .local/state
    // under the home folder.
    QTest::newRow("relative") << std::optional<QByteArray>("state") << in_home;
    QTest::newRow("relative to the current folder") << std::optional<QByteArray>("./state") << in_home;
    // Qt reserves paths starting with ":/" for resources and counts them as absolute, so a bare
    // QDir test for an absolute path would let this one through.
    QTest::newRow("resource-like") << std::optional<QByteArray>(":/state") << in_home;
    QTest::newRow("unset") << std::optional<QByteArray>() << in_home;
}

void TestLog::state_folder_resolution()
{
    QFETCH(std::optional<QByteArray>, state_home);
    QFETCH(QString, expected);
    // Both variables are set before the path is reset and read, so the result does not depend on
    // the account running the test. No message is logged, and the expected folders need not exist.
    const EnvironmentValue home("HOME", QByteArray("/home/tester"));
    const EnvironmentValue state("XDG_STATE_HOME", state_home);
    set_log_file_path(QString());
    QCOMPARE(log_file_path(), expected);
}
#endif

// The tests need no window, so they run on a QCoreApplication and without a display. The moc file
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
