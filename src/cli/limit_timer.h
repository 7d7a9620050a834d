#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

// A single-shot limit of any length. Qt's timers count in int milliseconds, and a longer interval wraps
// round into a short one or a negative one that never fires: the deadline is kept in 64-bit time, and the
// timer is armed in pieces an int holds until it has passed.
class LimitTimer : public QObject
{
    Q_OBJECT

public:
    explicit LimitTimer(QObject *parent = nullptr);

    // Starts the limit anew, from now.
    void start(std::chrono::milliseconds limit);
    void stop();
    bool is_active() const { return timer_.isActive(); }

signals:
    void timeout();

private:
    void arm();

    QDeadlineTimer deadline_;
    QTimer timer_;
};
