#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class PortLock;

// Scans, details queries and device operations take turns on a serial line: two tools on one RS-485 line
// garble each other's frames. A scan or a query has the port to itself; operations share it among themselves
// (the operation guard already keeps their tools apart). A taker that cannot have the port waits, in the
// order it came.
class PortGate
{
public:
    using Ticket = quint64;
    enum class Use { Scan, Query, Operation };

    // Takes the port: now (true; `granted` is not called) or once the holders before it are done (false;
    // `granted` runs when the port is handed over). The ticket names the taker for release().
    bool take(const QString &port, Ticket ticket, Use use, std::function<void()> granted);
    // A holder lets the port go, or a waiter gives up its place; waiters that can have the port get it.
    void release(Ticket ticket);
    // From now on a port let go goes to nobody: the work still waiting is being ended, and none of it may
    // start its tool on the way out.
    void close() { closed_ = true; }
    bool is_taken(const QString &port) const;
    // What the port's first holder does with it; absent when nobody holds it.
    std::optional<Use> holder(const QString &port) const;
    Ticket new_ticket() { return ++last_ticket_; }

private:
    struct Taker {
        Ticket ticket;
        Use use;
        std::function<void()> granted;
    };
    bool can_take(const QString &port, Use use) const;
    void hand_on(const QString &port);

    QHash<QString, QList<Taker>> holders_;
    QHash<QString, QList<Taker>> waiters_;
    Ticket last_ticket_ = 0;
    bool closed_ = false;
};

// A port taken: the gate's turn and the port's lock file, held together. A job that works under its parent's
// port is handed the parent's lease; the port goes back to the gate, its lock file with it, when the last holder
// of the lease lets go.
class PortLease
{
public:
    PortLease(PortGate &gate, PortGate::Ticket ticket, const QString &port, std::unique_ptr<PortLock> lock);
    ~PortLease();
    PortLease(const PortLease &) = delete;
    PortLease &operator=(const PortLease &) = delete;

    const QString &port() const { return port_; }

private:
    PortGate &gate_;
    PortGate::Ticket ticket_;
    QString port_;
    std::unique_ptr<PortLock> lock_;
};

// The log line of a taker that waits for its port: what holds the port, and what starts after it.
QString port_wait_line(const QString &port, PortGate::Use holder, const QString &waiting);
