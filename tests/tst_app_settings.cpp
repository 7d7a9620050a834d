/*
 * Checks what AppSettings returns, writes and logs for files that are new, hand-edited, damaged or
 * impossible to write. Tests that look at saving put one AppSettings object in an inner scope, so
 * that it is destroyed before the disk or a second object on the same path is examined. The
 * captured log is part of the result: it stays empty when all is well and holds a limited number
 * of warnings otherwise. Each test gets its own scratch folder, while the per-user folder is
 * shared by the whole run.
 */
#include "testsupport.h"

#include "core/app/app_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

// Prepares what lies at a settings file's place in a scratch folder and gives the file's path.
using SettingsPlace = std::function<QString(const QString &scratch)>;
// Lets the type travel in a QVariant, which is how test data columns are stored. It has to come
// before the first addColumn that uses it.
Q_DECLARE_METATYPE(SettingsPlace)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
bool write_file(const QString &path, const QByteArray &content)
{
    // A short write counts as failure too. The file is closed when `file` goes out of scope,
    // before anyone reads it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An empty path means that the file could not be made; tests check for it before going on.
QString file_with(const QString &scratch, const QByteArray &content)
{
    const QString path = scratch + QStringLiteral("/settings.ini");
    return write_file(path, content) ? path : QString();
}

// Captures the content by value, because the returned function is run later, in the test itself,
// when the data slot has already returned.
SettingsPlace file_holding(const QByteArray &content)
{
    return [content](const QString &scratch) { return file_with(scratch, content); };
}

// Makes settings.ini itself a folder. The folder inside keeps it from being empty, so it cannot be
// removed as an empty folder to make room for a file.
QString folder_in_place(const QString &scratch)
{
    const QString path = scratch + QStringLiteral("/settings.ini");
    return QDir().mkpath(path + QStringLiteral("/inner")) ? path : QString();
}

// Puts a plain file where the parent folder would have to be. The folder then cannot be created
// whatever rights the user has, which changed permissions would not ensure for an administrator.
QString file_in_folder_place(const QString &scratch)
{
    return write_file(scratch + QStringLiteral("/config"), "a file") ? scratch + QStringLiteral("/config/settings.ini")
                                                                     : QString();
}

// A PNG header: a file of quite another kind at the settings file's place.
const QByteArray GARBAGE = QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\xff\xfe");

// Port and speed tell "not set" apart from empty text by nullopt; folders and geometry are simply
// empty.
void verify_defaults(const AppSettings &settings)
{
    QCOMPARE(settings.last_port(), std::nullopt);
    QCOMPARE(settings.last_baud_rate(), std::nullopt);
    QCOMPARE(settings.firmware_folder(), QString());
    QCOMPARE(settings.download_folder(), QString());
    QCOMPARE(settings.save_folder(), QString());
    QCOMPARE(settings.window_geometry(), QByteArray());
}

// Every log line is a warning naming the file.
void verify_warnings(const QStringList &lines, const QString &path)
{
    // An empty list passes, so callers check the number of lines separately.
    for (const QString &line : lines) {
        QVERIFY2(line.startsWith(QStringLiteral("⚠️ ")), qPrintable(line));
        // Messages show the path with the system's own separators, so the path is converted before
        // it is searched for.
        QVERIFY2(line.contains(QDir::toNativeSeparators(path)), qPrintable(line));
    }
}

// One value for each setting. A default-made Values is empty throughout, and writing it clears
// everything.
struct Values {
    QString port;
    QString baud_rate;
    QString firmware_folder;
    QString download_folder;
    QString save_folder;
    QByteArray geometry;
};

void set_all(AppSettings &settings, const Values &values)
{
    settings.set_last_port(values.port);
    settings.set_last_baud_rate(values.baud_rate);
    settings.set_firmware_folder(values.firmware_folder);
    settings.set_download_folder(values.download_folder);
    settings.set_save_folder(values.save_folder);
    settings.set_window_geometry(values.geometry);
}

void verify_all(const AppSettings &settings, const Values &values)
{
    // Expects a set value, so it does not fit empty ones: an empty port reads back as nullopt, not
    // as an empty string. Use verify_defaults after clearing.
    QCOMPARE(settings.last_port(), std::optional<QString>(values.port));
    QCOMPARE(settings.last_baud_rate(), std::optional<QString>(values.baud_rate));
    QCOMPARE_TEXT(settings.firmware_folder(), values.firmware_folder);
    QCOMPARE_TEXT(settings.download_folder(), values.download_folder);
    QCOMPARE_TEXT(settings.save_folder(), values.save_folder);
    QCOMPARE(settings.window_geometry(), values.geometry);
}

// Includes the zero byte, line breaks, quotes and bytes above 127, to show that geometry is kept
// as raw data and not as text. The counter is an int because a char cannot reach 256.
QByteArray every_byte()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

const Values SAMPLE{"/dev/ttyUSB1", "19200", "/home/u/fw", "/home/u/downloads", "/home/u/lists", QByteArray("\x01\xd9\xd0\xcb")};
} // namespace
// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// used at global scope.
Q_DECLARE_METATYPE(Values)

class TestAppSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, and init and cleanup around every test and every data row.
    // No row sees files left by another in the scratch folder.
    void initTestCase();
    void init();
    void cleanup();
    void a_first_run_gives_defaults_and_writes_nothing();
    void values_survive_a_second_instance_data();
    void values_survive_a_second_instance();
    void empty_values_are_forgotten();
    void hand_written_file_is_read_data();
    void hand_written_file_is_read();
    void stored_speed_data();
    void stored_speed();
    void unreadable_file_gives_defaults_data();
    void unreadable_file_gives_defaults();
    void a_damaged_file_is_replaced_by_the_next_change();
    void unwritable_place_data();
    void unwritable_place();
#ifdef Q_OS_LINUX // XDG_CONFIG_HOME is a Linux convention; the others keep settings in a fixed place.
    void default_place_follows_xdg_config_home();
#endif

private:
    QString scratch_path(const QString &name) const { return QDir(scratch->path()).filePath(name); }
    // A pointer, so that the folder can be replaced for each test. config_home stays for the whole
    // run, since the per-user folder cannot be moved once it is in use.
    std::unique_ptr<QTemporaryDir> scratch;
    QTemporaryDir config_home;
};

// QSettings fixes the per-user folder at its first use in the process, so it is set before any.
void TestAppSettings::initTestCase()
{
    QVERIFY(config_home.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_home.path()));
}

void TestAppSettings::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
}

void TestAppSettings::cleanup()
{
    // Deletes the folder with everything in it. The settings objects are locals of the tests, so
    // they are gone by now.
    scratch.reset();
}

void TestAppSettings::a_first_run_gives_defaults_and_writes_nothing()
{
    LogCapture log;
    // Neither the file nor its folder exists. Reading defaults must not create them, not even when
    // the object is destroyed.
    const QString path = scratch_path(QStringLiteral("new/settings.ini"));
    {
        AppSettings settings(path);
        QCOMPARE(settings.file_path(), path);
        verify_defaults(settings);
    }
    QVERIFY(!QFileInfo::exists(scratch_path(QStringLiteral("new"))));
    QCOMPARE(log.lines, QStringList());
}

void TestAppSettings::values_survive_a_second_instance_data()
{
    QTest::addColumn<Values>("values");
    QTest::newRow("usual values") << SAMPLE;
    // These characters have a meaning of their own in an INI file, so they come back intact only
    // if they are quoted or escaped on writing.
    QTest::newRow("texts with commas, quotes, equals signs, semicolons and Cyrillic")
        << Values{"/dev/serial/by-id/usb-1a86_USB2.0-Ser_-if00-port0", "115200", "/home/u/Прошивки, новые",
                  "C:\\Users\\u\\Загрузки\\\"x\"", "/home/u/a=b;c #d", every_byte()};
    // Spaces at either end of a value are lost on reading unless the value is quoted.
    QTest::newRow("a Windows port and paths with spaces")
        << Values{"COM3", "9600", "D:/Мои файлы/fw", " /leading space", "trailing space ", QByteArray("[window]\n")};
}

void TestAppSettings::values_survive_a_second_instance()
{
    QFETCH(Values, values);
    LogCapture log;
    // The two folders do not exist yet; saving has to create them.
    const QString path = scratch_path(QStringLiteral("config/ridozi/settings.ini"));
    {
        AppSettings first(path);
        // There is no sync() here: the values have to be on disk once `first` is destroyed.
        set_all(first, values);
        verify_all(first, values);
    }
    QVERIFY(QFileInfo(path).isFile());
    AppSettings second(path);
    verify_all(second, values);
    QCOMPARE(log.lines, QStringList());
}

void TestAppSettings::empty_values_are_forgotten()
{
    const QString path = scratch_path(QStringLiteral("settings.ini"));
    {
        AppSettings first(path);
        set_all(first, SAMPLE);
    }
    {
        AppSettings second(path);
        // Clearing has to reach the disk as well. `second` shows that the values are gone in
        // memory, `third` that they are gone from the file.
        set_all(second, Values{});
        verify_defaults(second);
    }
    AppSettings third(path);
    verify_defaults(third);
}

void TestAppSettings::hand_written_file_is_read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("with a byte-order mark and Windows line ends")
        << QByteArray("\xEF\xBB\xBF[search]\r\nport=/dev/ttyUSB1\r\nbaud_rate=57600\r\n");
    QTest::newRow("with comments, blank lines and spaces around the equals sign")
        << QByteArray("; last search\n# by hand\n\n[search]\nport = /dev/ttyUSB1\n  baud_rate = 57600\n");
    // A backslash at the end of a line joins it to the next: /dev/tty and USB1 read as
    // /dev/ttyUSB1.
    QTest::newRow("with a value continued on the next line")
        << QByteArray("[search]\nport=/dev/tty\\\nUSB1\nbaud_rate=57600\n");
}

void TestAppSettings::hand_written_file_is_read()
{
    QFETCH(QByteArray, content);
    LogCapture log;
    const QString path = file_with(scratch->path(), content);
    QVERIFY(!path.isEmpty());
    AppSettings settings(path);
    QCOMPARE(settings.last_port(), std::optional<QString>("/dev/ttyUSB1"));
    QCOMPARE(settings.last_baud_rate(), std::optional<QString>("57600"));
    QCOMPARE(log.lines, QStringList());
}

void TestAppSettings::stored_speed_data()
{
    // Only a whole number above zero counts as a speed. It need not be a usual one: 250000 is
    // taken.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::optional<QString>>("speed");
    QTest::newRow("a usual speed is taken") << QByteArray("115200") << std::optional<QString>("115200");
    QTest::newRow("an unusual whole number is taken") << QByteArray("250000") << std::optional<QString>("250000");
    QTest::newRow("a word is forgotten") << QByteArray("fast") << std::optional<QString>();
    QTest::newRow("zero is forgotten") << QByteArray("0") << std::optional<QString>();
    QTest::newRow("a negative number is forgotten") << QByteArray("-9600") << std::optional<QString>();
    QTest::newRow("a number with a unit is forgotten") << QByteArray("9600 baud") << std::optional<QString>();
    // QSettings splits a value at an unquoted comma, so this one arrives as a list and not as
    // text.
    QTest::newRow("a list is forgotten") << QByteArray("9600, 19200") << std::optional<QString>();
    QTest::newRow("an empty value is forgotten") << QByteArray("") << std::optional<QString>();
}

// The file may be edited by hand; the port beside the speed shows that the file itself was read.
void TestAppSettings::stored_speed()
{
    QFETCH(QByteArray, text);
    QFETCH(std::optional<QString>, speed);
    LogCapture log;
    const QString path = file_with(scratch->path(), "[search]\nport=/dev/ttyUSB1\nbaud_rate=" + text + "\n");
    QVERIFY(!path.isEmpty());
    AppSettings settings(path);
    QCOMPARE(settings.last_port(), std::optional<QString>("/dev/ttyUSB1"));
    QCOMPARE(settings.last_baud_rate(), speed);
    // An unusable speed is dropped without a warning: the log stays empty for every row.
    QCOMPARE(log.lines, QStringList());
}

void TestAppSettings::unreadable_file_gives_defaults_data()
{
    QTest::addColumn<SettingsPlace>("place");
    // Text the warning must contain. When it is empty, only the number and form of the warnings
    // are checked.
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder in the file's place") << SettingsPlace(folder_in_place) << QString();
    QTest::newRow("bytes of another kind of file") << file_holding(GARBAGE) << QStringLiteral("файл повреждён");
    QTest::newRow("text that holds no settings")
        << file_holding(QString("Это не файл настроек.\nport /dev/ttyUSB1\n").toUtf8()) << QStringLiteral("файл повреждён");
    // The port line is sound, but the unclosed [folders makes the whole file count as damaged, so
    // the port is not taken either.
    QTest::newRow("a damaged file with a readable port in it")
        << file_holding("[search]\nport=/dev/ttyUSB1\n[folders\nfirmware=/home/u/fw\n") << QStringLiteral("файл повреждён");
}

void TestAppSettings::unreadable_file_gives_defaults()
{
    QFETCH(SettingsPlace, place);
    QFETCH(QString, reason);
    LogCapture log;
    const QString path = place(scratch->path());
    QVERIFY(!path.isEmpty());
    {
        AppSettings settings(path);
        verify_defaults(settings);
        // Reading again and calling sync() must not repeat the warning: one line is expected for
        // the life of the object.
        verify_defaults(settings);
        settings.sync();
        verify_defaults(settings);
    }
    QCOMPARE(log.lines.size(), 1);
    verify_warnings(log.lines, path);
    if (!reason.isEmpty())
        QVERIFY2(log.lines.first().contains(reason), qPrintable(log.lines.first()));
}

void TestAppSettings::a_damaged_file_is_replaced_by_the_next_change()
{
    LogCapture log;
    const QString path = file_with(scratch->path(), "[search]\nport=/dev/ttyUSB1\n[folders\nfirmware=/home/u/fw\n");
    QVERIFY(!path.isEmpty());
    {
        AppSettings settings(path);
        settings.set_save_folder(QStringLiteral("/home/u/lists"));
        settings.sync();
        QCOMPARE(settings.save_folder(), QStringLiteral("/home/u/lists"));
        // Writing the new value must not bring back the port from the damaged file.
        QCOMPARE(settings.last_port(), std::nullopt);
    }
    QCOMPARE(log.lines.size(), 1);
    // Emptied so that the check at the end covers the second object alone, which has to find a
    // sound file and log nothing.
    log.lines.clear();
    AppSettings again(path);
    QCOMPARE(again.save_folder(), QStringLiteral("/home/u/lists"));
    QCOMPARE(again.last_port(), std::nullopt);
    QCOMPARE(again.firmware_folder(), QString());
    QCOMPARE(log.lines, QStringList());
}

void TestAppSettings::unwritable_place_data()
{
    QTest::addColumn<SettingsPlace>("place");
    // The expected number of log lines. With a file in the folder's place there is nothing to
    // read, so only writing fails. With a folder in the file's place both fail.
    QTest::addColumn<int>("warnings");
    QTest::newRow("a file in the folder's place is one failure to write")
        << SettingsPlace(file_in_folder_place) << 1;
    QTest::newRow("a folder in the file's place is one failure to read and one to write")
        << SettingsPlace(folder_in_place) << 2;
}

void TestAppSettings::unwritable_place()
{
    QFETCH(SettingsPlace, place);
    QFETCH(int, warnings);
    LogCapture log;
    const QString path = place(scratch->path());
    QVERIFY(!path.isEmpty());
    {
        AppSettings settings(path);
        set_all(settings, SAMPLE);
        // Each sync() here follows a change, and the geometry set last is still unsaved when the
        // object is destroyed. However many of these writes fail, the failure to write is logged
        // once.
        settings.sync();
        settings.set_last_port(QStringLiteral("/dev/ttyUSB2"));
        settings.sync();
        settings.set_window_geometry(QByteArray("\x02"));
        // The values hold for this run.
        QCOMPARE(settings.last_port(), std::optional<QString>("/dev/ttyUSB2"));
        QCOMPARE(settings.save_folder(), SAMPLE.save_folder);
    }
    QCOMPARE(log.lines.size(), warnings);
    verify_warnings(log.lines, path);
    // The failure to write comes last, since a failure to read is logged before it.
    QVERIFY2(log.lines.last().contains(QStringLiteral("не сохраняются")), qPrintable(log.lines.last()));
    QVERIFY(!QFileInfo(path).isFile());
}

#ifdef Q_OS_LINUX
void TestAppSettings::default_place_follows_xdg_config_home()
{
    LogCapture log;
    const QString expected = config_home.path() + QStringLiteral("/ridozi-modbus-tool/ridozi-modbus-tool.ini");
    {
        // Without a path the object picks the per-user place, which initTestCase has moved into
        // config_home, so the user's own settings stay untouched.
        AppSettings settings;
        QCOMPARE(settings.file_path(), expected);
        verify_defaults(settings);
        set_all(settings, SAMPLE);
    }
    QVERIFY(QFileInfo(expected).isFile());
    AppSettings again;
    verify_all(again, SAMPLE);
    QCOMPARE(log.lines, QStringList());
}
#endif

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_app_settings.moc"
