#include "core/platform/port_access.h"

#include <QFile>
#include <QRegularExpression>

#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {
PortAccessTest &access_test()
{
    static PortAccessTest test;
    return test;
}

PortAccessCheck &access_check()
{
    static PortAccessCheck check;
    return check;
}

#ifdef Q_OS_LINUX
bool can_open_read_write(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

QString group_name(gid_t gid)
{
    // getgrgid_r: the window may ask while another thread looks up users or groups.
    std::vector<char> buffer(1024);
    group entry{};
    group *found = nullptr;
    int error = 0;
    while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error == 0 && found && found->gr_name && *found->gr_name)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}
#endif

// The command is meant to be copied into a shell as it stands.
QString shell_word(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
} // namespace

std::optional<PortAccessProblem> check_port_access(const QString &port)
{
#ifdef Q_OS_LINUX
    if (port.isEmpty())
        return std::nullopt;
    // stat follows links, so a /dev/serial/by-id name gives the device's own group.
    struct stat info {};
    if (::stat(QFile::encodeName(port).constData(), &info) != 0 || S_ISDIR(info.st_mode))
        return std::nullopt;
    const PortAccessTest &test = access_test();
    if (test ? test(port) : can_open_read_write(port))
        return std::nullopt;
    return PortAccessProblem{port, group_name(info.st_gid)};
#else
    Q_UNUSED(port);
    return std::nullopt;
#endif
}

void set_port_access_test(PortAccessTest test)
{
    access_test() = std::move(test);
}

void set_port_access_check(PortAccessCheck check)
{
    access_check() = std::move(check);
}

std::optional<PortAccessProblem> port_access_problem(const QString &port)
{
    const PortAccessCheck &check = access_check();
    return check ? check(port) : check_port_access(port);
}

QString port_access_title()
{
    return QStringLiteral("Нет доступа к порту");
}

QString port_access_text(const PortAccessProblem &problem)
{
    return QStringLiteral("Нет доступа к порту %1.\n\n"
                          "Файл порта принадлежит группе %2, а текущий пользователь в неё не входит. "
                          "Добавьте пользователя в группу командой:\n\n"
                          "sudo usermod -aG %3 $USER\n\n"
                          "Изменение вступит в силу после выхода из системы и повторного входа.")
        .arg(problem.port, problem.group, shell_word(problem.group));
}

QString port_access_log_line(const PortAccessProblem &problem)
{
    return QStringLiteral("❌ ") + port_access_text(problem);
}
