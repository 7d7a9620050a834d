#include "core/platform/system_info.h"

#include <QList>
#include <QPair>
#include <QSysInfo>

QString host_platform()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#elif defined(Q_OS_FREEBSD)
    return QStringLiteral("freebsd");
#elif defined(Q_OS_OPENBSD)
    return QStringLiteral("openbsd");
#elif defined(Q_OS_NETBSD)
    return QStringLiteral("netbsd");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

QString friendly_os_name(const QString &platform)
{
    static const QList<QPair<QString, QString>> names = {
        {"win32", "Windows"}, {"linux", "Linux"},     {"darwin", "macOS"},
        {"cygwin", "Windows (Cygwin)"}, {"aix", "AIX"}, {"freebsd", "FreeBSD"},
        {"openbsd", "OpenBSD"}, {"netbsd", "NetBSD"},
    };
    for (const auto &entry : names) {
        if (entry.first == platform)
            return entry.second;
    }
    return QStringLiteral("Unknown (%1)").arg(platform);
}

SystemInfo get_system_info()
{
    SystemInfo info;
    info.platform = host_platform();
    info.friendly_name = friendly_os_name(info.platform);
    info.architecture = QStringLiteral("%1-bit").arg(QSysInfo::WordSize);
    info.machine = QSysInfo::currentCpuArchitecture();
    info.processor = QSysInfo::buildCpuArchitecture();
    info.system_version = QSysInfo::prettyProductName();
    return info;
}

bool is_windows() { return host_platform() == QLatin1String("win32"); }
bool is_linux() { return host_platform() == QLatin1String("linux"); }
bool is_macos() { return host_platform() == QLatin1String("darwin"); }

QString os_identifier_for(const QString &platform)
{
    if (platform == QLatin1String("win32"))
        return QStringLiteral("windows");
    if (platform == QLatin1String("darwin"))
        return QStringLiteral("mac");
    if (platform == QLatin1String("linux"))
        return QStringLiteral("linux");
    return QStringLiteral("windows");
}

QString get_current_os()
{
    return os_identifier_for(host_platform());
}
