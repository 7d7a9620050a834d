#pragma once

#include <QString>

#include <functional>
#include <optional>

// Which program drives a serial line: the window program and the console program are two processes, and
// their tools must never talk on one line together. A lock file per port says who has it; inside one
// process the holders of a port share the file, which goes once the last of them lets go. A holder that died
// leaves its file behind, and the next taker removes it.
class PortLock
{
public:
    // What a refusal names: the other program (its process id when its file tells one), or a lock file and what
    // to do with it: a dead run's this user may not remove, one another program has just made and not yet filled,
    // one that names no process or cannot be read.
    enum class Refused { Busy, LeftFile, FillingFile, UnnamedFile, UnreadableFile };

    // Takes the port's lock for this process, or shares the one the process already holds.
    explicit PortLock(const QString &port);
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    bool is_held() const { return held_; }
    // The process id of the other program when the lock was refused; 0 when its file named none.
    qint64 holder() const { return holder_; }
    // The lock file of a program that has ended, left where this user may not remove it; empty otherwise.
    QString left_file() const;
    // Why the port was refused, for the log, the window and the console program.
    QString refusal_text() const;

private:
    QString port_;
    QString path_;
    bool held_ = false;
    qint64 holder_ = 0;
    Refused refused_ = Refused::Busy;
    // The file the refusal names, when it names one.
    QString file_;
};

// How the lock file of a port is named: serial programs on Linux and Unix name it after the device file
// ("LCK..ttyUSB0"); Windows port names are upper-cased, as Windows ignores their case.
enum class PortLockNaming { Unix, Windows };
#ifdef Q_OS_WIN
constexpr PortLockNaming NATIVE_PORT_LOCK_NAMING = PortLockNaming::Windows;
#else
constexpr PortLockNaming NATIVE_PORT_LOCK_NAMING = PortLockNaming::Unix;
#endif
QString port_lock_file_name(const QString &port, PortLockNaming naming = NATIVE_PORT_LOCK_NAMING);

// The folder this run takes its locks in: set_port_lock_folder's, else RIDOZI_PORT_LOCK_DIR (either stands for
// a machine of its own: no other folder is looked in), else the shared folder (/var/lock) when this user may
// write there, else the user's runtime folder; the user's temp folder on Windows. Without a folder of its own,
// a run also looks for holders in the shared folder and in every user's runtime folder it may read
// (/run/user/*), so that a user's window and the console program under sudo never drive one line together.
QString port_lock_folder();
// Tests and the demo keep their simulated ports apart from the real ones; empty restores the default.
void set_port_lock_folder(const QString &folder);
QString port_lock_path(const QString &port);

// Tests: the shared lock folder and the folder of the users' runtime folders in place of /var/lock and
// /run/user; empty restores them.
void set_port_lock_places(const QString &shared, const QString &runtime_root);
// Tests: removes a dead holder's lock file, true once it is gone; empty restores the real removal.
void set_port_lock_removal(std::function<bool(const QString &path)> remove);

// The refusal's words, for the log and the window: "Порт занят другой программой: COM3 (процесс 4242)".
QString port_busy_text(const QString &port, qint64 holder);
// A dead holder's file that this user may not remove: the refusal names it and says how to remove it.
QString port_lock_left_text(const QString &port, const QString &file);
// A file another program has just made and not yet written its process id into.
QString port_lock_filling_text(const QString &port, const QString &file);
// A file that names no process, or that this user may not read: only the user can tell it is nobody's.
QString port_lock_unnamed_text(const QString &port, const QString &file, bool unreadable);
// Whether a refusal names a lock file and says itself what to do: waiting for the other program is no advice for it.
bool is_port_lock_left_text(const QString &text);
