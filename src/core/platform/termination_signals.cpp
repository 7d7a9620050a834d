#include "core/platform/termination_signals.h"

#ifndef Q_OS_WIN
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#endif

#ifndef Q_OS_WIN
namespace {
int signal_pipe[2] = {-1, -1};
// The signals handed over, and SIGPIPE, which is ignored.
constexpr int TAKEN[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction former[std::size(TAKEN)];

void on_signal(int number)
{
    const char byte = static_cast<char>(number);
    // Only async-signal-safe calls here; a full pipe loses a repeat, never the first.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}
} // namespace
#endif

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
#ifndef Q_OS_WIN
    if (signal_pipe[0] < 0) {
        if (::pipe(signal_pipe) != 0)
            return;
        for (int fd : signal_pipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    }
    auto *reader = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(reader, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signal_pipe[0], &byte, 1) != 1)
            return;
        if (byte == SIGINT)
            emit received(Kind::Interrupt);
        else if (byte == SIGHUP)
            emit received(Kind::HangUp);
        else
            emit received(Kind::Terminate);
    });
    for (size_t i = 0; i < std::size(TAKEN); ++i) {
        ::sigaction(TAKEN[i], nullptr, &former[i]);
        // Whoever started the program asked it not to be ended so (nohup, a script's &): it is not.
        if (TAKEN[i] != SIGPIPE && former[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = TAKEN[i] == SIGPIPE ? SIG_IGN : on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(TAKEN[i], &action, nullptr);
    }
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifndef Q_OS_WIN
    for (size_t i = 0; i < std::size(TAKEN); ++i) {
        struct sigaction now {};
        ::sigaction(TAKEN[i], nullptr, &now);
        if (now.sa_handler == on_signal || TAKEN[i] == SIGPIPE)
            ::sigaction(TAKEN[i], &former[i], nullptr);
    }
#endif
}

void ignore_termination_signals()
{
#ifndef Q_OS_WIN
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::signal(number, SIG_IGN);
#endif
}

QString signal_name(TerminationSignals::Kind kind)
{
    switch (kind) {
    case TerminationSignals::Kind::Interrupt:
        return QStringLiteral("SIGINT");
    case TerminationSignals::Kind::HangUp:
        return QStringLiteral("SIGHUP");
    case TerminationSignals::Kind::Terminate:
        break;
    }
    return QStringLiteral("SIGTERM");
}
