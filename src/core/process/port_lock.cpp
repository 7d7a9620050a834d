#include "core/process/port_lock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QStandardPaths>
#include <QSysInfo>

#include <algorithm>
#include <map>
#include <memory>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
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

QString &shared_override()
{
    static QString folder;
    return folder;
}

QString &runtime_root_override()
{
    static QString folder;
    return folder;
}

std::function<bool(const QString &)> &removal_override()
{
    static std::function<bool(const QString &)> remove;
    return remove;
}

// RIDOZI_PORT_LOCK_DIR or set_port_lock_folder's: a machine of its own, whose folder is the only one.
QString folder_of_its_own()
{
    if (!folder_override().isEmpty())
        return folder_override();
    return qEnvironmentVariable("RIDOZI_PORT_LOCK_DIR");
}

#ifndef Q_OS_WIN
QString shared_folder()
{
    return shared_override().isEmpty() ? QStringLiteral("/var/lock") : shared_override();
}

QString runtime_root()
{
    return runtime_root_override().isEmpty() ? QStringLiteral("/run/user") : runtime_root_override();
}

bool writable_folder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}
#endif

QString default_folder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    if (writable_folder(shared_folder()))
        return QFileInfo(shared_folder()).absoluteFilePath();
    // Where the other users' runs look for it: the runtime folder under the root they read.
    const QString own_runtime = QDir(runtime_root()).filePath(QString::number(::geteuid()));
    if (writable_folder(own_runtime))
        return own_runtime;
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

// What a lock file says. Terminal and modem programs write a process id alone ("%10d\n", or bare); this
// program's files are QLockFile's: process id, program file name, host name, machine id, boot id, a line each.
struct LockFileInfo {
    QString path;
    bool exists = false;
    bool readable = false;
    qint64 size = 0;
    qint64 pid = 0;
    bool ours = false;
    QString program;
    QString host;
    QByteArray machine_id;
    QByteArray boot_id;
};

LockFileInfo read_lock_file(const QString &path)
{
    LockFileInfo info;
    info.path = path;
    info.size = QFileInfo(path).size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.exists = QFileInfo::exists(path);
        return info;
    }
    info.exists = true;
    info.readable = true;
    const QByteArray text = file.read(4096);
    const QList<QByteArray> lines = text.split('\n');
    // Some programs put their name after the process id on its line.
    const QList<QByteArray> first = lines.value(0).simplified().split(' ');
    bool ok = false;
    const qint64 pid = first.value(0).toLongLong(&ok);
    info.pid = ok && pid > 0 ? pid : 0;
    // Three lines at least, each ended: QLockFile's, before Qt 5.10 without the two ids.
    info.ours = text.count('\n') >= 3;
    if (info.ours) {
        info.program = QString::fromUtf8(lines.value(1));
        info.host = QString::fromUtf8(lines.value(2));
        info.machine_id = lines.value(3);
        info.boot_id = lines.value(4);
    }
    return info;
}

#ifndef Q_OS_WIN
// EPERM: the process runs, under another user.
bool process_exists(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The file name of the program a process runs; empty when it runs none (a zombie, a kernel thread), nothing
// when this user may not see it.
std::optional<QString> program_of(qint64 pid)
{
    static const bool have_proc = ::access("/proc/self/exe", F_OK) == 0;
    if (!have_proc)
        return std::nullopt;
    char target[PATH_MAX];
    const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(pid) + QByteArrayLiteral("/exe");
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length < 0 && (errno == EACCES || errno == EPERM))
        return std::nullopt;
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
        return QString();
    QString name = QFileInfo(QFile::decodeName(QByteArray(target, static_cast<int>(length)))).fileName();
    // The program's file was replaced (an update) while it runs: still the same program.
    const QLatin1String deleted(" (deleted)");
    if (name.endsWith(deleted))
        name.chop(deleted.size());
    return name;
}

// QLockFile keeps its file locked (flock) while its process runs.
bool locked_by_its_holder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Alive and Filling keep the port for a while; Unnamed until someone who knows removes the file.
enum class Standing { Free, Alive, Dead, Filling, Unnamed };

// How long another program may take to write its process id into the lock file it has just made.
constexpr qint64 FILLING_SECONDS = 10;

// A file that names no process. Empty, it is either a taker's that has made it and not yet written it, or a
// run's that died in between: past a few seconds, and with no lock on it, nobody will write it any more. Words
// this program does not read (or cannot: another user's file) may be a live program's of another format: a
// port taken over from under a flash can ruin the device, so only the user may tell that it is free.
Standing standing_of_unnamed(const LockFileInfo &info)
{
    if (info.size > 0)
        return Standing::Unnamed;
    if (locked_by_its_holder(info.path))
        return Standing::Filling;
    const qint64 age = QFileInfo(info.path).lastModified().secsTo(QDateTime::currentDateTime());
    return age >= 0 && age < FILLING_SECONDS ? Standing::Filling : Standing::Dead;
}

// Whether a lock file's holder still has the line. A terminal program's file holds while its process runs;
// ours by Qt's rule, so that a process id taken by another program since frees the port: same host, same boot,
// the process runs the program that wrote it. What cannot be told here (another machine, another user's program)
// holds.
Standing standing_of(const LockFileInfo &info)
{
    if (!info.exists)
        return Standing::Free;
    if (info.pid == 0)
        return standing_of_unnamed(info);
    if (info.ours) {
        const QByteArray machine_id = QSysInfo::machineUniqueId();
        const bool same_host = !info.machine_id.isEmpty() && !machine_id.isEmpty()
            ? info.machine_id == machine_id
            : info.host.isEmpty() || info.host == QSysInfo::machineHostName();
        if (!same_host)
            return Standing::Alive;
    }
    // Not this process's lock (it would be in the registry): a crashed run's, whose id came back to this one.
    if (info.pid == QCoreApplication::applicationPid() || !process_exists(info.pid))
        return Standing::Dead;
    if (!info.ours)
        return Standing::Alive;
    if (!info.boot_id.isEmpty() && info.boot_id != QSysInfo::bootUniqueId())
        return Standing::Dead;
    const std::optional<QString> program = program_of(info.pid);
    if (!program)
        return Standing::Alive;
    return *program == QFileInfo(info.program).fileName() ? Standing::Alive : Standing::Dead;
}

// The folders other runs may have locked the line in: the shared one and the users' runtime folders.
QStringList other_folders(const QString &own)
{
    const QString own_canonical = QFileInfo(own).canonicalFilePath();
    QStringList folders;
    const auto add = [&folders, &own_canonical](const QString &folder) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != own_canonical && !folders.contains(canonical))
            folders.append(canonical);
    };
    add(shared_folder());
    const QFileInfoList users = QDir(runtime_root()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &user : users)
        add(user.absoluteFilePath());
    return folders;
}

// A lock file that keeps the port from this run.
bool holds(Standing standing)
{
    return standing == Standing::Alive || standing == Standing::Filling || standing == Standing::Unnamed;
}
#endif

// What keeps the port: the other program's process id (0 when its file names none), or a file the refusal names.
struct Blocker {
    PortLock::Refused refused = PortLock::Refused::Busy;
    qint64 pid = 0;
    QString file;
};

#ifndef Q_OS_WIN
Blocker blocker_of(const LockFileInfo &info, Standing standing)
{
    if (standing == Standing::Filling)
        return {PortLock::Refused::FillingFile, 0, info.path};
    if (standing == Standing::Unnamed)
        return {info.readable ? PortLock::Refused::UnnamedFile : PortLock::Refused::UnreadableFile, 0, info.path};
    return {PortLock::Refused::Busy, info.pid, QString()};
}

// A live holder of the line in another folder, or its absence.
std::optional<Blocker> holder_elsewhere(const QString &own_folder, const QString &name)
{
    if (!folder_of_its_own().isEmpty())
        return std::nullopt;
    for (const QString &folder : other_folders(own_folder)) {
        const LockFileInfo info = read_lock_file(QDir(folder).filePath(name));
        // This process's own lock under an earlier folder is the same line shared, not another holder.
        if (info.pid == QCoreApplication::applicationPid())
            continue;
        const Standing standing = standing_of(info);
        if (holds(standing))
            return blocker_of(info, standing);
    }
    return std::nullopt;
}

bool remove_stale_file(const QString &path)
{
    if (removal_override())
        return removal_override()(path);
    // Locks the file first, as Qt does: a live holder of ours keeps its file.
    return QLockFile(path).removeStaleLockFile();
}

enum class Removal { Removed, Contended, Denied };

Removal remove_dead_file(const QString &path)
{
    // Qt's own guard against two removers, one of them removing the file the other has just made.
    QLockFile remover(path + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return remover.error() == QLockFile::LockFailedError ? Removal::Contended : Removal::Denied;
    const LockFileInfo info = read_lock_file(path);
    const Standing standing = standing_of(info);
    if (standing == Standing::Free)
        return Removal::Removed;
    if (standing != Standing::Dead)
        return Removal::Contended;
    if (remove_stale_file(path) || !QFileInfo::exists(path))
        return Removal::Removed;
    // Its holder runs after all (whatever its file said): the port is busy, not left behind.
    return locked_by_its_holder(path) ? Removal::Contended : Removal::Denied;
}
#endif

struct Taking {
    std::unique_ptr<QLockFile> file;
    Blocker blocker;
};

// Takes the file, or says what keeps it.
Taking take_file(const QString &path)
{
    Taking taking;
#ifndef Q_OS_WIN
    // Twice at most: another run may make its file between the look and the take.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const LockFileInfo info = read_lock_file(path);
        const Standing standing = standing_of(info);
        if (holds(standing)) {
            taking.blocker = blocker_of(info, standing);
            return taking;
        }
        if (standing == Standing::Dead) {
            const Removal removal = remove_dead_file(path);
            if (removal == Removal::Denied) {
                taking.blocker = {PortLock::Refused::LeftFile, info.pid, path};
                return taking;
            }
            if (removal == Removal::Contended)
                continue;
        }
        auto file = std::make_unique<QLockFile>(path);
        // A flash may run for many minutes: only a dead holder makes a lock stale, never its age.
        file->setStaleLockTime(0);
        if (file->tryLock(0)) {
            taking.file = std::move(file);
            return taking;
        }
        if (file->error() != QLockFile::LockFailedError)
            return taking;
    }
    taking.blocker.pid = read_lock_file(path).pid;
    return taking;
#else
    // A COM port opens for one program at a time: Qt's rule, which takes a dead holder's file over, is enough.
    auto file = std::make_unique<QLockFile>(path);
    file->setStaleLockTime(0);
    if (file->tryLock(0))
        taking.file = std::move(file);
    else if (file->error() == QLockFile::LockFailedError)
        taking.blocker.pid = read_lock_file(path).pid;
    return taking;
#endif
}
} // namespace

PortLock::PortLock(const QString &port)
    : port_(port)
    , path_(port_lock_path(port))
{
    const auto refused_by = [this](const Blocker &blocker) {
        refused_ = blocker.refused;
        holder_ = blocker.pid;
        file_ = blocker.file;
    };
    const QMutexLocker locker(&registry_mutex);
    auto it = registry().find(path_);
    if (it != registry().end()) {
        ++it->second.holders;
        held_ = true;
        return;
    }
    const QString folder = QFileInfo(path_).absolutePath();
    QDir().mkpath(folder);
#ifndef Q_OS_WIN
    const QString name = QFileInfo(path_).fileName();
    if (const std::optional<Blocker> other = holder_elsewhere(folder, name)) {
        refused_by(*other);
        return;
    }
#endif
    Taking taking = take_file(path_);
    if (!taking.file) {
        refused_by(taking.blocker);
        return;
    }
#ifndef Q_OS_WIN
    // Looked again with ours in place: of two runs taking the line at once in two folders, one sees the other.
    if (const std::optional<Blocker> other = holder_elsewhere(folder, name)) {
        refused_by(*other);
        return;
    }
#endif
    registry().emplace(path_, SharedLock{std::move(taking.file), 1});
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

QString PortLock::left_file() const
{
    return refused_ == Refused::LeftFile ? file_ : QString();
}

QString PortLock::refusal_text() const
{
    switch (refused_) {
    case Refused::Busy:
        break;
    case Refused::LeftFile:
        return port_lock_left_text(port_, file_);
    case Refused::FillingFile:
        return port_lock_filling_text(port_, file_);
    case Refused::UnnamedFile:
    case Refused::UnreadableFile:
        return port_lock_unnamed_text(port_, file_, refused_ == Refused::UnreadableFile);
    }
    return port_busy_text(port_, holder_);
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
    const QString own = folder_of_its_own();
    return own.isEmpty() ? default_folder() : own;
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

void set_port_lock_places(const QString &shared, const QString &runtime_root)
{
    const QMutexLocker locker(&registry_mutex);
    shared_override() = shared;
    runtime_root_override() = runtime_root;
}

void set_port_lock_removal(std::function<bool(const QString &path)> remove)
{
    const QMutexLocker locker(&registry_mutex);
    removal_override() = std::move(remove);
}

QString port_busy_text(const QString &port, qint64 holder)
{
    const QString text = QStringLiteral("Порт занят другой программой: ") + port;
    return holder > 0 ? text + QStringLiteral(" (процесс %1)").arg(holder) : text;
}

namespace {
const QString LEFT_FILE_TEXT_START = QStringLiteral("Порт занят файлом блокировки завершившейся программы: ");
const QString FILLING_FILE_TEXT_START = QStringLiteral("Порт занимает другая программа: ");
const QString UNNAMED_FILE_TEXT_START = QStringLiteral("Порт занят файлом блокировки, в котором не указан процесс: ");
const QString UNREADABLE_FILE_TEXT_START = QStringLiteral("Порт занят файлом блокировки, который не удалось прочитать: ");
} // namespace

QString port_lock_left_text(const QString &port, const QString &file)
{
    const QString native = QDir::toNativeSeparators(file);
    return LEFT_FILE_TEXT_START + port
        + QStringLiteral(". Удалить файл %1 не удалось: удалите его от имени пользователя, который его создал, или "
                         "командой «sudo rm %1», и повторите.")
              .arg(native);
}

QString port_lock_filling_text(const QString &port, const QString &file)
{
    return FILLING_FILE_TEXT_START + port
        + QStringLiteral(" (её файл блокировки %1 ещё пуст). Повторите через несколько секунд.")
              .arg(QDir::toNativeSeparators(file));
}

QString port_lock_unnamed_text(const QString &port, const QString &file, bool unreadable)
{
    const QString native = QDir::toNativeSeparators(file);
    return (unreadable ? UNREADABLE_FILE_TEXT_START : UNNAMED_FILE_TEXT_START) + port
        + QStringLiteral(". Если портом не пользуется другая программа, удалите файл %1 от имени пользователя, который "
                         "его создал, или командой «sudo rm %1», и повторите.")
              .arg(native);
}

bool is_port_lock_left_text(const QString &text)
{
    const QStringList starts{LEFT_FILE_TEXT_START, FILLING_FILE_TEXT_START, UNNAMED_FILE_TEXT_START,
                             UNREADABLE_FILE_TEXT_START};
    return std::any_of(starts.cbegin(), starts.cend(), [&text](const QString &start) { return text.startsWith(start); });
}
