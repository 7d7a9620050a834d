#include "core/port_gate.h"

bool PortGate::can_take(const QString &port, Use use) const
{
    const QList<Taker> holders = holders_.value(port);
    if (holders.isEmpty())
        return true;
    if (use == Use::Query)
        return false;
    for (const Taker &holder : holders) {
        if (holder.use == Use::Query)
            return false;
    }
    return true;
}

bool PortGate::take(const QString &port, Ticket ticket, Use use, std::function<void()> granted)
{
    // Nobody overtakes a waiter.
    if (waiters_.value(port).isEmpty() && can_take(port, use)) {
        holders_[port].append({ticket, use, {}});
        return true;
    }
    waiters_[port].append({ticket, use, std::move(granted)});
    return false;
}

void PortGate::release(Ticket ticket)
{
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        QList<Taker> &queue = it.value();
        for (qsizetype i = 0; i < queue.size(); ++i) {
            if (queue[i].ticket == ticket) {
                queue.removeAt(i);
                const QString port = it.key();
                hand_on(port);
                return;
            }
        }
    }
    for (auto it = holders_.begin(); it != holders_.end(); ++it) {
        QList<Taker> &holders = it.value();
        for (qsizetype i = 0; i < holders.size(); ++i) {
            if (holders[i].ticket == ticket) {
                holders.removeAt(i);
                const QString port = it.key();
                if (holders.isEmpty())
                    holders_.erase(it);
                hand_on(port);
                return;
            }
        }
    }
}

void PortGate::hand_on(const QString &port)
{
    QList<Taker> granted;
    QList<Taker> &queue = waiters_[port];
    while (!queue.isEmpty() && can_take(port, queue.first().use)) {
        Taker next = queue.takeFirst();
        holders_[port].append({next.ticket, next.use, {}});
        granted.append(std::move(next));
    }
    if (queue.isEmpty())
        waiters_.remove(port);
    // Called last: a granted taker may release the port at once (its tool cannot start), which hands on again.
    for (const Taker &taker : granted)
        taker.granted();
}

bool PortGate::is_taken(const QString &port) const
{
    return holders_.contains(port);
}
