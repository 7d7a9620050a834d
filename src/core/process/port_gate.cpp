#include "core/process/port_gate.h"

#include "core/platform/port_name.h"
#include "core/process/port_lock.h"

#include <utility>

bool PortGate::can_take(const QString &port, Use use) const
{
    const QList<Taker> holders = holders_.value(port_key(port));
    if (holders.isEmpty())
        return true;
    if (use != Use::Operation)
        return false;
    for (const Taker &holder : holders) {
        if (holder.use != Use::Operation)
            return false;
    }
    return true;
}

bool PortGate::take(const QString &port, Ticket ticket, Use use, std::function<void()> granted)
{
    // Nobody overtakes a waiter.
    const QString key = port_key(port);
    if (waiters_.value(key).isEmpty() && can_take(key, use)) {
        holders_[key].append({ticket, use, {}});
        return true;
    }
    waiters_[key].append({ticket, use, std::move(granted)});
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
    if (closed_)
        return;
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
    return holders_.contains(port_key(port));
}

std::optional<PortGate::Use> PortGate::holder(const QString &port) const
{
    const QList<Taker> holders = holders_.value(port_key(port));
    if (holders.isEmpty())
        return std::nullopt;
    return holders.first().use;
}

PortLease::PortLease(PortGate &gate, PortGate::Ticket ticket, const QString &port, std::unique_ptr<PortLock> lock)
    : gate_(gate)
    , ticket_(ticket)
    , port_(port)
    , lock_(std::move(lock))
{
}

PortLease::~PortLease()
{
    // The lock goes first: handing the port on may start the next taker, which takes the lock again.
    lock_.reset();
    gate_.release(ticket_);
}

QString port_wait_line(const QString &port, PortGate::Use holder, const QString &waiting)
{
    QString activity;
    switch (holder) {
    case PortGate::Use::Scan:
        activity = QStringLiteral("поиск устройств");
        break;
    case PortGate::Use::Query:
        activity = QStringLiteral("запрос информации об устройстве");
        break;
    case PortGate::Use::Operation:
        activity = QStringLiteral("операция с устройством");
        break;
    }
    return QStringLiteral("⏳ На порту %1 идёт %2: %3 начнётся после него").arg(port, activity, waiting);
}
