/*
 * Checks how the device list leaves the program: as CSV bytes, as a dated file name, as a file
 * saved on disk and as a row of tab-separated text. A test with a "_data" partner runs once per
 * row which that partner adds, fetching the columns by name. CSV output goes through read_csv, a
 * reader independent of the writer, after the byte order mark has been checked and cut off. The
 * save tests work in a fresh scratch folder and compare folder_listing with what should be there,
 * so a leftover temporary file fails them.
 */
#include "testsupport.h"

#include "core/app/constants.h"
#include "core/devices/device_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Prepares the surroundings of a save in a scratch folder and gives the path to save to.
using SavePlace = std::function<QString(const QString &scratch)>;
// Qt keeps test columns as QVariant, so both types must be known to its meta-type system before
// addColumn and QFETCH can use them. The macro specialises a Qt template and therefore stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(SavePlace)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// Three bytes that the CSV must begin with. The tests check for them first and then skip
// BOM.size() bytes before decoding, so the mark cannot end up in the first header.
const QByteArray BOM = QByteArrayLiteral("\xEF\xBB\xBF");

// A strict reader of RFC 4180 text: every record ends with CRLF, a quote may appear only in a quoted field,
// doubled. Absent when the text breaks any of these rules.
std::optional<QList<QStringList>> read_csv(const QString &text)
{
    QList<QStringList> records;
    QStringList record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    // One turn reads a field and the separator after it. The loop ends normally just after a CRLF,
    // so text without a final line end is refused, while empty text gives an empty list of
    // records.
    while (i < n) {
        QString field;
        if (text[i] == u'"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;
                if (text[i] == u'"') {
                    // The pair test must come before the closing test. For the four characters
                    // """" the first opens the field, the middle two add one quote and the last
                    // closes it, which gives a single quote.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += u'"';
                        i += 2;
                        continue;
                    }
                    // The closing quote is skipped and the field ends. Whatever follows must still
                    // pass the separator check below, so "a"b is refused.
                    ++i;
                    break;
                }
                field += text[i++];
            }
        } else {
            // Stopping at a lone CR or LF as well leaves it to the separator check, which accepts
            // the two as a pair and nothing else.
            while (i < n && text[i] != u',' && text[i] != u'\r' && text[i] != u'\n') {
                if (text[i] == u'"')
                    return std::nullopt;
                field += text[i++];
            }
        }
        // An empty field is added too, so ",N/A," keeps three cells.
        record << field;
        if (i < n && text[i] == u',') {
            ++i;
            // After a final comma one more field is due but the text is over. Without this check
            // the loop would end and drop the unfinished record silently.
            if (i == n)
                return std::nullopt;
        } else if (i + 1 < n && text[i] == u'\r' && text[i + 1] == u'\n') {
            i += 2;
            records << record;
            record.clear();
        } else {
            return std::nullopt;
        }
    }
    return records;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // WriteOnly truncates what was there. A short write counts as failure because the written
    // length must equal the content's.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Every entry under a folder, hidden ones included, with the sizes of files.
QStringList folder_listing(const QString &folder)
{
    QStringList listing;
    // Hidden and system entries are included so that a leftover temporary file shows up. Sorting
    // by name makes two listings comparable as plain lists.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A folder gets a slash, a file its size, and inner entries carry the folder's name in
        // front. A four-byte kept.txt in devices.csv/inner gives "devices.csv/",
        // "devices.csv/inner/" and "devices.csv/inner/kept.txt 4".
        listing << entry.fileName() + (entry.isDir() ? QStringLiteral("/") : QStringLiteral(" %1").arg(entry.size()));
        if (entry.isDir())
            for (const QString &inner : folder_listing(entry.filePath()))
                listing << entry.fileName() + QLatin1Char('/') + inner;
    }
    return listing;
}

// Nine cells a row, in the order of TABLE_HEADERS. The first row needs no change on its way to
// CSV; the other two mix quotes, commas, line breaks, an empty cell and leading signs.
const QList<QStringList> SAMPLE_TABLE{
    {"1", "RZ-RELAY6", "12", "4267201234", "/dev/ttyUSB0", "9600", "1.2.0", "2.4.1", "rzrelay6"},
    {"2", "Датчик \"Климат\", ревизия B", "13", "4267201235", "/dev/ttyUSB0", "9600", "N/A", "=1+1", ""},
    {"3", "RZ-MSW3\nвторая строка", "-14", "@x", "/dev/ttyUSB0", "115200", "\tt", "\rr", "a\r\nb"},
};
} // namespace

class TestDeviceList : public QObject
{
    Q_OBJECT

private slots:
    void csv_cells_read_back_data();
    void csv_cells_read_back();
    void csv_holds_the_whole_table();
    void csv_of_an_empty_table_holds_the_headers();
    void file_name_data();
    void file_name();
    void failed_save_leaves_nothing_data();
    void failed_save_leaves_nothing();
    void successful_save_data();
    void successful_save();
    void tab_separated_row_data();
    void tab_separated_row();
};

void TestDeviceList::csv_cells_read_back_data()
{
    // "read_back" differs from "cells" just where an apostrophe is put in front, and "record" is
    // the exact line without its CRLF.
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QStringList>("read_back");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("plain device texts are written as they are")
        << QStringList{"1", "RZ-RELAY6", "12", "1.2.0"} << QStringList{"1", "RZ-RELAY6", "12", "1.2.0"}
        << QByteArray("1,RZ-RELAY6,12,1.2.0");
    QTest::newRow("a comma in a cell is quoted") << QStringList{"RZ-MSW3, rev. B", "x"}
                                                  << QStringList{"RZ-MSW3, rev. B", "x"}
                                                  << QByteArray("\"RZ-MSW3, rev. B\",x");
    QTest::newRow("a quote in a cell is doubled inside quotes")
        << QStringList{"Датчик \"Климат\"", "\""} << QStringList{"Датчик \"Климат\"", "\""}
        << QString("\"Датчик \"\"Климат\"\"\",\"\"\"\"").toUtf8();
    QTest::newRow("line breaks stay inside the quoted cell")
        << QStringList{"строка 1\nстрока 2", "a\r\nb", "c\rd"} << QStringList{"строка 1\nстрока 2", "a\r\nb", "c\rd"}
        << QString("\"строка 1\nстрока 2\",\"a\r\nb\",\"c\rd\"").toUtf8();
    QTest::newRow("Cyrillic is written as UTF-8") << QStringList{"Реле 6 каналов", "№ 5"}
                                                  << QStringList{"Реле 6 каналов", "№ 5"}
                                                  << QString("Реле 6 каналов,№ 5").toUtf8();
    // The apostrophe becomes part of the cell before quoting, so it stands inside the outer
    // quotes.
    QTest::newRow("a leading equals sign is kept from running as a formula")
        << QStringList{"=HYPERLINK(\"http://x\")"} << QStringList{"'=HYPERLINK(\"http://x\")"}
        << QByteArray("\"'=HYPERLINK(\"\"http://x\"\")\"");
    QTest::newRow("leading plus, minus and at signs are kept from running as formulas")
        << QStringList{"+1", "-14", "@SUM(A1)"} << QStringList{"'+1", "'-14", "'@SUM(A1)"}
        << QByteArray("'+1,'-14,'@SUM(A1)");
    // A tab does not call for quotes, so this record stays bare, unlike the carriage return in the
    // next row.
    QTest::newRow("a leading tab is kept from running as a formula") << QStringList{"\t=1"} << QStringList{"'\t=1"}
                                                                     << QByteArray("'\t=1");
    QTest::newRow("a leading carriage return is kept from running as a formula and quoted")
        << QStringList{"\r=1"} << QStringList{"'\r=1"} << QByteArray("\"'\r=1\"");
    // It is the first character that decides: "1+1" stays as it is while "+1" gets an apostrophe.
    QTest::newRow("signs inside a cell are left alone") << QStringList{"1.2-3", "a=b", "x@y", "1+1"}
                                                        << QStringList{"1.2-3", "a=b", "x@y", "1+1"}
                                                        << QByteArray("1.2-3,a=b,x@y,1+1");
    QTest::newRow("empty cells keep their places") << QStringList{"", "N/A", ""} << QStringList{"", "N/A", ""}
                                                   << QByteArray(",N/A,");
}

void TestDeviceList::csv_cells_read_back()
{
    QFETCH(QStringList, cells);
    QFETCH(QStringList, read_back);
    QFETCH(QByteArray, record);

    const QByteArray csv = device_list_csv(TABLE_HEADERS, {cells});
    QVERIFY(csv.startsWith(BOM));
    const std::optional<QList<QStringList>> records = read_csv(QString::fromUtf8(csv.mid(BOM.size())));
    QVERIFY2(records, csv.constData());
    // The header record and the single row; a line break taken for a record end would give more.
    QCOMPARE(records->size(), 2);
    QCOMPARE_TEXT(records->at(0), TABLE_HEADERS);
    QCOMPARE_TEXT(records->at(1), read_back);
    // Reading back would also accept needless quotes, so the bytes are compared too. The CRLF in
    // front makes sure that the whole last record matches and not merely its tail.
    QVERIFY2(csv.endsWith("\r\n" + record + "\r\n"), csv.constData());
}

void TestDeviceList::csv_holds_the_whole_table()
{
    const QByteArray csv = device_list_csv(TABLE_HEADERS, SAMPLE_TABLE);
    // The names are spelled out here instead of taken from TABLE_HEADERS, so a change to that
    // constant fails the test.
    QVERIFY(csv.startsWith(BOM + QString("№,Устройство,Адрес,Серийный номер,Порт,Скорость,Версия загрузчика,"
                                         "Версия прошивки,Сигнатура прошивки\r\n")
                                     .toUtf8()));
    const std::optional<QList<QStringList>> records = read_csv(QString::fromUtf8(csv.mid(BOM.size())));
    QVERIFY2(records, csv.constData());
    QCOMPARE(records->size(), SAMPLE_TABLE.size() + 1);
    QCOMPARE_TEXT(records->at(1), SAMPLE_TABLE[0]);
    // "=1+1" comes back with its apostrophe, and the empty last cell still counts as the ninth.
    QCOMPARE_TEXT(records->at(2), (QStringList{"2", "Датчик \"Климат\", ревизия B", "13", "4267201235", "/dev/ttyUSB0",
                                               "9600", "N/A", "'=1+1", ""}));
    // A negative number such as -14 gets the apostrophe as well, since the rule looks at the
    // leading sign and not at the meaning.
    QCOMPARE_TEXT(records->at(3), (QStringList{"3", "RZ-MSW3\nвторая строка", "'-14", "'@x", "/dev/ttyUSB0", "115200",
                                               "'\tt", "'\rr", "a\r\nb"}));
}

void TestDeviceList::csv_of_an_empty_table_holds_the_headers()
{
    QCOMPARE_TEXT(device_list_csv({"№", "Адрес"}, {}), BOM + QString("№,Адрес\r\n").toUtf8());
}

void TestDeviceList::file_name_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("name");
    // Seconds are dropped, not rounded: 09:05:59 gives 0905.
    QTest::newRow("small numbers get leading zeros")
        << QDateTime(QDate(2025, 3, 4), QTime(9, 5, 59)) << "ridozi-devices-2025-03-04-0905.csv";
    QTest::newRow("afternoon hours count to 23")
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 1)) << "ridozi-devices-2025-12-31-2359.csv";
    QTest::newRow("midnight is hour 00") << QDateTime(QDate(2026, 1, 1), QTime(0, 0)) << "ridozi-devices-2026-01-01-0000.csv";
}

void TestDeviceList::file_name()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, name);
    QCOMPARE(device_list_file_name(when), name);
}

void TestDeviceList::failed_save_leaves_nothing_data()
{
    // The column holds functions because the scratch folder does not exist until the test itself
    // runs.
    QTest::addColumn<SavePlace>("place");
    QTest::newRow("a folder that does not exist")
        << SavePlace([](const QString &scratch) { return scratch + "/missing/devices.csv"; });
    QTest::newRow("a folder in the file's place") << SavePlace([](const QString &scratch) {
        // The folder is given content so that the listing after the save shows whether that
        // survived.
        QDir(scratch).mkpath("devices.csv/inner");
        write_file(scratch + "/devices.csv/inner/kept.txt", "kept");
        return scratch + "/devices.csv";
    });
    QTest::newRow("a file in the folder's place") << SavePlace([](const QString &scratch) {
        write_file(scratch + "/exports", "not a folder");
        return scratch + "/exports/devices.csv";
    });
    // The name has 304 characters, above the usual limit of 255.
    QTest::newRow("a name longer than the file system allows")
        << SavePlace([](const QString &scratch) { return scratch + "/" + QString(300, QLatin1Char('d')) + ".csv"; });
}

void TestDeviceList::failed_save_leaves_nothing()
{
    QFETCH(SavePlace, place);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = place(scratch.path());
    const bool was_folder = QFileInfo(path).isDir();
    // Taken after place() has set the scene, so that its folders and files belong to the expected
    // state.
    const QStringList before = folder_listing(scratch.path());

    // The result is absent on success and holds the reason on failure; a blank reason is not
    // accepted.
    const std::optional<QString> reason = save_file_atomically(path, device_list_csv(TABLE_HEADERS, SAMPLE_TABLE));
    QVERIFY(reason);
    QVERIFY(!reason->trimmed().isEmpty());
    QCOMPARE(QFileInfo(path).isDir(), was_folder);
    QVERIFY(!QFileInfo(path).isFile());
    QCOMPARE(folder_listing(scratch.path()), before);
}

void TestDeviceList::successful_save_data()
{
    QTest::addColumn<std::optional<QByteArray>>("existing");
    QTest::newRow("a new file is created") << std::optional<QByteArray>();
    // 4096 bytes are more than the sample table takes, so an old tail left behind would show in
    // the comparison.
    QTest::newRow("a longer existing file is replaced whole") << std::optional<QByteArray>(QByteArray(4096, 'x'));
    QTest::newRow("a shorter existing file is replaced whole") << std::optional<QByteArray>(QByteArray("old"));
}

void TestDeviceList::successful_save()
{
    QFETCH(std::optional<QByteArray>, existing);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath("Список устройств.csv");
    if (existing) {
        QVERIFY(write_file(path, *existing));
        // This is mode 0640, which differs from the 0644 that a new file gets under a mask of 022,
        // so lost permissions are noticed.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    const QByteArray csv = device_list_csv(TABLE_HEADERS, SAMPLE_TABLE);

    const std::optional<QString> reason = save_file_atomically(path, csv);
    QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
    QCOMPARE(read_file(path), csv);
    // A single entry of the right size also proves that no temporary file stayed beside it.
    QCOMPARE_TEXT(folder_listing(scratch.path()), QStringList{QStringLiteral("Список устройств.csv %1").arg(csv.size())});
#ifdef Q_OS_UNIX
    // A replaced file keeps its permissions; a new one gets the usual ones, not a private temporary file's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The 0777 drops the file type bits. With a mask of 022 a new file must have 0666 & ~022 =
    // 0644.
    QCOMPARE(info.st_mode & 0777, existing ? mode_t(0640) : mode_t(0666 & ~mask));
#endif
}

void TestDeviceList::tab_separated_row_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("row");
    QTest::newRow("cells are joined by tabs") << QStringList{"1", "RZ-RELAY6", "12", "Порт 1"} << "1\tRZ-RELAY6\t12\tПорт 1";
    QTest::newRow("a tab inside a cell becomes a space") << QStringList{"a\tb", "c"} << "a b\tc";
    // CRLF counts as one break and gives one space, while two line feeds give two: "g\n\nh"
    // becomes "g  h".
    QTest::newRow("each line break inside a cell becomes one space")
        << QStringList{"a\nb", "c\r\nd", "e\rf", "g\n\nh"} << "a b\tc d\te f\tg  h";
    QTest::newRow("empty cells keep their places") << QStringList{"", "N/A", ""} << "\tN/A\t";
    QTest::newRow("a single cell has no tab") << QStringList{"4267201234"} << "4267201234";
}

void TestDeviceList::tab_separated_row()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, row);
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE_TEXT(::tab_separated_row(cells), row);
}

QTEST_GUILESS_MAIN(TestDeviceList)
#include "tst_device_list.moc"
