#pragma once

#include <QObject>

// Ctrl+C (and, on Unix, a termination request) as a signal on the thread of the event loop. The system's
// handler only hands the event over; everything else runs in the loop.
class InterruptNotifier : public QObject
{
    Q_OBJECT

public:
    // One per program: it installs the handlers and owns the hand-over.
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

signals:
    // Ctrl+C.
    void interrupted();
    // Asked to end (SIGTERM, SIGHUP; closing the console on Windows): end at once.
    void terminated();
};
