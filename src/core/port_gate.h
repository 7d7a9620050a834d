#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

// Details queries and device operations take turns on a serial line: two tools on one RS-485 line garble
// each other's frames. A query has the port to itself; operations share it among themselves (the operation
// guard already keeps their tools apart). A taker that cannot have the port waits, in the order it came.
class PortGate
{
public:
    using Ticket = quint64;
    enum class Use { Query, Operation };

    // Takes the port: now (true; `granted` is not called) or once the holders before it are done (false;
    // `granted` runs when the port is handed over). The ticket names the taker for release().
    bool take(const QString &port, Ticket ticket, Use use, std::function<void()> granted);
    // A holder lets the port go, or a waiter gives up its place; waiters that can have the port get it.
    void release(Ticket ticket);
    bool is_taken(const QString &port) const;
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
};
