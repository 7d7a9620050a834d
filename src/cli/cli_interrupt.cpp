#include "cli/cli_interrupt.h"

#include <QMetaObject>
#include <QPointer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
QPointer<InterruptNotifier> &current()
{
    static QPointer<InterruptNotifier> notifier;
    return notifier;
}

#ifdef Q_OS_WIN
BOOL WINAPI on_console_event(DWORD event)
{
    InterruptNotifier *notifier = current();
    if (!notifier)
        return FALSE;
    // The handler runs on a thread of its own: the loop's thread does the work.
    const char *which = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? "interrupted" : "terminated";
    QMetaObject::invokeMethod(notifier, which, Qt::QueuedConnection);
    return TRUE;
}
#else
int signal_pipe[2] = {-1, -1};

void on_signal(int number)
{
    const char byte = number == SIGINT ? 'i' : 't';
    // Only async-signal-safe calls here.
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}
#endif
} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent)
    : QObject(parent)
{
    current() = this;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(signal_pipe) != 0)
        return;
    for (int fd : signal_pipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    auto *reader = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(reader, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signal_pipe[0], &byte, 1) != 1)
            return;
        if (byte == 'i')
            emit interrupted();
        else
            emit terminated();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
#endif
}

InterruptNotifier::~InterruptNotifier()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
#endif
    current() = nullptr;
}
