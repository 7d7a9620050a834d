#pragma once

#include <QString>

#include <optional>

// Which program drives a serial line: the window program and the console program are two processes, and
// their tools must never talk on one line together. A lock file per port says who has it; inside one
// process the holders of a port share the file, which goes once the last of them lets go. A holder that died
// leaves its file behind, and the next taker removes it.
class PortLock
{
public:
    // Takes the port's lock for this process, or shares the one the process already holds.
    explicit PortLock(const QString &port);
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    bool is_held() const { return held_; }
    // The process id of the other program when the lock was refused; 0 when its file named none.
    qint64 holder() const { return holder_; }

private:
    QString path_;
    bool held_ = false;
    qint64 holder_ = 0;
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

// The folder of the lock files: set_port_lock_folder's, else RIDOZI_PORT_LOCK_DIR, else /var/lock when it is
// a writable folder (the user's runtime folder when not), and the user's temp folder on Windows.
QString port_lock_folder();
// Tests and the demo keep their simulated ports apart from the real ones; empty restores the default.
void set_port_lock_folder(const QString &folder);
QString port_lock_path(const QString &port);

// The refusal's words, for the log and the window: "Порт занят другой программой: COM3 (процесс 4242)".
QString port_busy_text(const QString &port, qint64 holder);
