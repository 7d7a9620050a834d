#include "core/process/port_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <memory>

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#endif

namespace {
struct SharedLock {
    std::unique_ptr<QLockFile> file;
    int holders = 0;
};

QMutex registry_mutex;
// Keyed by the lock file's path, which is port_key()'s name of the line: "com3" and "COM3", or a link and its
// device, are one line and share one file.
std::map<QString, SharedLock> &registry()
{
    static std::map<QString, SharedLock> locks;
    return locks;
}

QString &folder_override()
{
    static QString folder;
    return folder;
}

QString default_folder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    const QFileInfo var_lock(QStringLiteral("/var/lock"));
    if (var_lock.isDir() && var_lock.isWritable())
        return var_lock.absoluteFilePath();
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
#endif
}

// A link to a port (/dev/serial/by-id/...) locks the device it leads to, as its own name does.
QString device_name(const QString &port)
{
#ifdef Q_OS_WIN
    return port;
#else
    const QString target = QFileInfo(port).canonicalFilePath();
    return target.isEmpty() ? port : target;
#endif
}

// The process id a lock file names on its first line: ours and other serial programs' ("%10d\n") alike; 0
// when it names none.
qint64 lock_file_pid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(64).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

#ifndef Q_OS_WIN
bool process_exists(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
#endif

// Takes the file, or answers who holds it (0 when its file names nobody).
bool try_lock(QLockFile &file, const QString &path, qint64 &holder)
{
#ifndef Q_OS_WIN
    // Terminal and modem programs lock a port with this file alone, their process id in it. Qt would take such
    // a file for a dead one of its own (no program name in it) and remove it: while that process runs, the
    // port is its.
    const qint64 named = lock_file_pid(path);
    if (named > 0 && named != QCoreApplication::applicationPid() && process_exists(named)) {
        holder = named;
        return false;
    }
#endif
    // A flash may run for many minutes: only a dead holder makes a lock stale, never its age. Qt takes a dead
    // holder's file over.
    file.setStaleLockTime(0);
    if (file.tryLock(0))
        return true;
    holder = file.error() == QLockFile::LockFailedError ? lock_file_pid(path) : 0;
    return false;
}
} // namespace

PortLock::PortLock(const QString &port)
    : path_(port_lock_path(port))
{
    const QMutexLocker locker(&registry_mutex);
    auto it = registry().find(path_);
    if (it != registry().end()) {
        ++it->second.holders;
        held_ = true;
        return;
    }
    QDir().mkpath(port_lock_folder());
    auto file = std::make_unique<QLockFile>(path_);
    if (!try_lock(*file, path_, holder_))
        return;
    registry().emplace(path_, SharedLock{std::move(file), 1});
    held_ = true;
}

PortLock::~PortLock()
{
    if (!held_)
        return;
    const QMutexLocker locker(&registry_mutex);
    auto it = registry().find(path_);
    if (it != registry().end() && --it->second.holders == 0)
        registry().erase(it);
}

QString port_lock_file_name(const QString &port, PortLockNaming naming)
{
    // The device's own name: a path to it, or a name made to climb out of the folder, keeps its last part.
    QString name = port;
    const qsizetype cut = naming == PortLockNaming::Windows
        ? std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')))
        : name.lastIndexOf(QLatin1Char('/'));
    name = name.mid(cut + 1);
    // ASCII only: the same bytes in every code page the file name may meet.
    for (QChar &c : name) {
        const bool safe = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('_')
            || c == QLatin1Char('-');
        if (!safe)
            c = QLatin1Char('_');
    }
    if (naming == PortLockNaming::Windows)
        name = name.toUpper();
    return QStringLiteral("LCK..") + name;
}

QString port_lock_folder()
{
    if (!folder_override().isEmpty())
        return folder_override();
    const QString from_environment = qEnvironmentVariable("RIDOZI_PORT_LOCK_DIR");
    if (!from_environment.isEmpty())
        return from_environment;
    return default_folder();
}

void set_port_lock_folder(const QString &folder)
{
    const QMutexLocker locker(&registry_mutex);
    folder_override() = folder;
}

QString port_lock_path(const QString &port)
{
    return QDir(port_lock_folder()).filePath(port_lock_file_name(device_name(port)));
}

QString port_busy_text(const QString &port, qint64 holder)
{
    const QString text = QStringLiteral("Порт занят другой программой: ") + port;
    return holder > 0 ? text + QStringLiteral(" (процесс %1)").arg(holder) : text;
}
