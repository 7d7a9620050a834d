#pragma once

#include <QObject>
#include <QString>

// SIGINT, SIGTERM and SIGHUP handed to the event loop: the handler only writes the signal to a pipe, which is
// read on the loop's thread. While it lives SIGPIPE is ignored, so that writing to a terminal or a pipe that
// has gone (after a hang-up) fails instead of ending the program. A signal ignored when the program started
// (nohup, a script's &) stays ignored and is never told. Windows has none of these signals: there it tells
// nothing.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    enum class Kind { Interrupt, Terminate, HangUp };
    Q_ENUM(Kind)

    // One per program: it installs the handlers, and when it goes restores the former ones where they are still its
    // own (a signal ignored meanwhile stays ignored).
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(TerminationSignals::Kind kind);
};

// From now on SIGINT, SIGTERM and SIGHUP are ignored: the program has ended its work and said how, and a request to
// end that comes while it closes must not end it with another status. Nothing on Windows.
void ignore_termination_signals();

// The signal's name as the log gives it ("SIGHUP").
QString signal_name(TerminationSignals::Kind kind);
