/*
 * Checks how a port file that the current user cannot open is turned into a problem naming the
 * file's group, and how that problem is worded for the user. A test row carries a function that
 * prepares a file, link or folder in a scratch directory, or just gives a fixed name, and the
 * returned name is what gets checked. Two replacements steer the code under test: one answers
 * whether a path can be opened, the other stands in for the whole check made by the window. Both
 * outlive the test that sets them, so they are put back after each run. The group helpers and the
 * rows of the port check are built on Linux only, while the wording is tested on each platform.
 */
#include "testsupport.h"

#include "core/platform/port_access.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <unistd.h>
#endif

// Prepares a port's surroundings in a scratch folder, giving files the group gid (-1: as created), and
// gives the name to check; absent when the preparation failed.
using PortPlace = std::function<std::optional<QString>(const QString &scratch, int gid)>;
// addColumn() and QFETCH find a column's type through Qt's meta-type system, which these
// declarations enter it into.
Q_DECLARE_METATYPE(PortPlace)
Q_DECLARE_METATYPE(PortAccessProblem)

namespace {
#ifdef Q_OS_LINUX
// A group that root does not have and that carries a name: nogroup when the system has one.
int other_named_group()
{
    if (const group *entry = getgrgid(65534); entry && entry->gr_name)
        return 65534;
    setgrent();
    int gid = -1;
    // Group 0 and the process's own effective group are passed over, so the first named group left
    // is the one returned.
    while (const group *entry = getgrent()) {
        if (entry->gr_gid != 0 && entry->gr_gid != getegid() && entry->gr_name) {
            gid = static_cast<int>(entry->gr_gid);
            break;
        }
    }
    // Reached after the break as well as after a full walk, so the database is closed either way;
    // gid is still -1 when no group suited.
    endgrent();
    return gid;
}

// A group number that the group database does not know.
int unnamed_group()
{
    // Tries the 989 numbers from 47011 to 47999 and returns the first without an entry; -1 means
    // that all of them are in use.
    for (int gid = 47011; gid < 48000; ++gid) {
        if (!getgrgid(static_cast<gid_t>(gid)))
            return gid;
    }
    return -1;
}

// The name when the group database has one, else the number as text: an unknown group 47011 gives
// "47011". This is the same fallback the port check has to make.
QString expected_group_name(int gid)
{
    const group *entry = getgrgid(static_cast<gid_t>(gid));
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

// A negative gid succeeds without touching the file. The owner argument of -1 tells chown() to
// leave the owner alone, so only the group changes. The system refuses this to an ordinary user
// who is not a member of the group, and the callers then report the preparation as failed.
bool give_group(const QString &path, int gid)
{
    return gid < 0 || ::chown(QFile::encodeName(path).constData(), static_cast<uid_t>(-1), static_cast<gid_t>(gid)) == 0;
}
#endif

std::optional<QString> make_file(const QString &scratch, int gid)
{
    const QString path = QDir(scratch).filePath(QStringLiteral("ttyUSB0"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    file.close();
#ifdef Q_OS_LINUX
    if (!give_group(path, gid))
        return std::nullopt;
#endif
    return path;
}

// The group is given to the target, and the link's name differs from the target's, so a test can
// tell which of the two a result speaks of.
std::optional<QString> make_link(const QString &scratch, int gid)
{
    const std::optional<QString> target = make_file(scratch, gid);
    const QString link = QDir(scratch).filePath(QStringLiteral("usb-RS485_Adapter-if00-port0"));
    if (!target || !QFile::link(*target, link))
        return std::nullopt;
    return link;
}

std::optional<QString> make_folder(const QString &scratch, int gid)
{
    const QString path = QDir(scratch).filePath(QStringLiteral("ttyUSB0"));
    if (!QDir().mkpath(path))
        return std::nullopt;
#ifdef Q_OS_LINUX
    if (!give_group(path, gid))
        return std::nullopt;
#endif
    return path;
}

// Ignores the scratch folder and the group. The name is captured by value because the function is
// stored in a data row and called long after this one has returned.
PortPlace fixed_name(const QString &name)
{
    return [name](const QString &, int) { return std::optional<QString>(name); };
}
} // namespace

class TestPortAccess : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void check_port_access_data();
    void check_port_access();
    void the_real_test_lets_the_owner_open_the_file();
    void the_window_check_can_be_replaced();
    void message_data();
    void message();
};

// Runs after each row, failed ones included, so that no later test calls a replacement holding
// references to local variables that are gone.
void TestPortAccess::cleanup()
{
    set_port_access_test({});
    set_port_access_check({});
}

// The column can_open is the answer the replaced access test will give, not a property of the
// prepared file. A gid of -1 stands in the rows where no file is made.
void TestPortAccess::check_port_access_data()
{
    QTest::addColumn<PortPlace>("place");
    QTest::addColumn<int>("gid");
    QTest::addColumn<bool>("can_open");
    QTest::addColumn<bool>("expect_problem");
#ifdef Q_OS_LINUX
    const int other = other_named_group();
    const int unnamed = unnamed_group();
    QTest::newRow("a file this user can open is no problem") << PortPlace(make_file) << other << true << false;
    QTest::newRow("a file of another group that this user cannot open names that group")
        << PortPlace(make_file) << other << false << true;
    QTest::newRow("a group without a name is given by its number") << PortPlace(make_file) << unnamed << false << true;
    QTest::newRow("a link such as /dev/serial/by-id names the group of the file it leads to")
        << PortPlace(make_link) << other << false << true;
    // can_open is false here and in the rows below, yet no problem is expected: what the name
    // leads to decides, not the refused access alone.
    QTest::newRow("a folder is left to the tool") << PortPlace(make_folder) << other << false << false;
    QTest::newRow("a missing device file is left to the tool")
        << fixed_name(QStringLiteral("/dev/does-not-exist")) << -1 << false << false;
    QTest::newRow("a Windows port name is left to the tool") << fixed_name(QStringLiteral("COM3")) << -1 << false << false;
    QTest::newRow("an empty name is left to the tool") << fixed_name(QString()) << -1 << false << false;
#endif
}

void TestPortAccess::check_port_access()
{
#ifndef Q_OS_LINUX
    QSKIP("The port check runs on Linux only");
#else
    QFETCH(PortPlace, place);
    QFETCH(int, gid);
    QFETCH(bool, can_open);
    QFETCH(bool, expect_problem);
    // Without this, a helper's -1 would reach give_group(), which takes it as "leave the group
    // alone", and the row would pass or fail for the wrong reason.
    QVERIFY2(other_named_group() >= 0 && unnamed_group() >= 0, "no suitable groups on this system");

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const std::optional<QString> prepared = place(scratch.path(), gid);
    // Only for an ordinary user is a failed preparation a reason to skip; for root the next line
    // makes it a failure.
    if (!prepared && geteuid() != 0)
        QSKIP("Only root may give a file a group of which it is not a member");
    QVERIFY(prepared);
    const QString port = *prepared;
    QStringList asked;
    set_port_access_test([&](const QString &path) {
        asked << path;
        return can_open;
    });

    // The leading :: is needed, as the test method of the same name hides the free function inside
    // this class.
    const std::optional<PortAccessProblem> problem = ::check_port_access(port);
    QCOMPARE(problem.has_value(), expect_problem);
    if (!expect_problem)
        return;
    // Asked once, and with the name as given: in the link's row that is the link's path, although
    // the group comes from its target.
    QCOMPARE(asked, QStringList{port});
    QCOMPARE(problem->port, port);
    QCOMPARE_TEXT(problem->group, expected_group_name(gid));
    QVERIFY2(port_access_text(*problem).contains(QStringLiteral("\n\nsudo usermod -aG %1 $USER\n\n").arg(problem->group)),
             qPrintable(port_access_text(*problem)));
#endif
}

// Without the test's replacement the system is asked; the owner of a 0600 file may open it, root or not.
void TestPortAccess::the_real_test_lets_the_owner_open_the_file()
{
    QTemporaryDir scratch;
    const std::optional<QString> port = make_file(scratch.path(), -1);
    QVERIFY(port);
    QVERIFY(QFile::setPermissions(*port, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(!::check_port_access(*port).has_value());
}

// Replaces the whole check first, then restores it and replaces only the access test beneath it,
// which shows that the two are separate.
void TestPortAccess::the_window_check_can_be_replaced()
{
    QStringList asked;
    set_port_access_check([&](const QString &port) -> std::optional<PortAccessProblem> {
        asked << port;
        return PortAccessProblem{port, QStringLiteral("dialout")};
    });
    const std::optional<PortAccessProblem> replaced = port_access_problem(QStringLiteral("/dev/ttyACM3"));
    QVERIFY(replaced.has_value());
    QCOMPARE(replaced->port, QStringLiteral("/dev/ttyACM3"));
    QCOMPARE(replaced->group, QStringLiteral("dialout"));
    QCOMPARE(asked, QStringList{QStringLiteral("/dev/ttyACM3")});

    // Restored, the window's check is the real one, which still consults the access test.
    set_port_access_check({});
    // Access is denied to everything, so a missing file can come out without a problem only
    // because it is missing.
    set_port_access_test([](const QString &) { return false; });
    QVERIFY(!port_access_problem(QStringLiteral("/dev/does-not-exist")).has_value());
#ifdef Q_OS_LINUX
    QTemporaryDir scratch;
    const std::optional<QString> port = make_file(scratch.path(), -1);
    QVERIFY(port);
    const std::optional<PortAccessProblem> real = port_access_problem(*port);
    QVERIFY(real.has_value());
    // The group is read back from the file, since a new file may take it from its folder or from
    // the process.
    QCOMPARE(real->group, expected_group_name(static_cast<int>(QFileInfo(*port).groupId())));
    // Still the one entry from before: neither of the later calls reached the replacement.
    QCOMPARE(asked.size(), 1);
#endif
}

void TestPortAccess::message_data()
{
    QTest::addColumn<PortAccessProblem>("problem");
    QTest::addColumn<QString>("text");
    QTest::newRow("the usual serial group")
        << PortAccessProblem{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("dialout")}
        << QStringLiteral("Нет доступа к порту /dev/ttyUSB0.\n\n"
                          "Файл порта принадлежит группе dialout, а текущий пользователь в неё не входит. "
                          "Добавьте пользователя в группу командой:\n\n"
                          "sudo usermod -aG dialout $USER\n\n"
                          "Изменение вступит в силу после выхода из системы и повторного входа.");
    QTest::newRow("a group known only by its number")
        << PortAccessProblem{QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0"), QStringLiteral("47011")}
        << QStringLiteral("Нет доступа к порту /dev/serial/by-id/usb-FTDI-if00-port0.\n\n"
                          "Файл порта принадлежит группе 47011, а текущий пользователь в неё не входит. "
                          "Добавьте пользователя в группу командой:\n\n"
                          "sudo usermod -aG 47011 $USER\n\n"
                          "Изменение вступит в силу после выхода из системы и повторного входа.");
    // The quotes belong to the command only, where the shell would otherwise split the name into
    // two arguments; the sentence shows it bare.
    QTest::newRow("a group name with a space is quoted in the command")
        << PortAccessProblem{QStringLiteral("/dev/ttyS1"), QStringLiteral("domain users")}
        << QStringLiteral("Нет доступа к порту /dev/ttyS1.\n\n"
                          "Файл порта принадлежит группе domain users, а текущий пользователь в неё не входит. "
                          "Добавьте пользователя в группу командой:\n\n"
                          "sudo usermod -aG 'domain users' $USER\n\n"
                          "Изменение вступит в силу после выхода из системы и повторного входа.");
    // With chained arg() calls the second would also fill the %1 inside the port name and give
    // "/tmp/uucp%2"; the expected text keeps both signs as they are.
    QTest::newRow("a percent sign in the port name is not a placeholder")
        << PortAccessProblem{QStringLiteral("/tmp/%1%2"), QStringLiteral("uucp")}
        << QStringLiteral("Нет доступа к порту /tmp/%1%2.\n\n"
                          "Файл порта принадлежит группе uucp, а текущий пользователь в неё не входит. "
                          "Добавьте пользователя в группу командой:\n\n"
                          "sudo usermod -aG uucp $USER\n\n"
                          "Изменение вступит в силу после выхода из системы и повторного входа.");
}

// The log line has to be the very text of the message after its mark, so one expected string
// serves both.
void TestPortAccess::message()
{
    QFETCH(PortAccessProblem, problem);
    QFETCH(QString, text);
    QCOMPARE_TEXT(port_access_title(), QStringLiteral("Нет доступа к порту"));
    QCOMPARE_TEXT(port_access_text(problem), text);
    QCOMPARE_TEXT(port_access_log_line(problem), QStringLiteral("❌ ") + text);
}

QTEST_GUILESS_MAIN(TestPortAccess)
#include "tst_port_access.moc"
