#include "cli/cli_interrupt.h"

#ifdef Q_OS_WIN
#include "core/log/log.h"

#include <QMetaObject>

#include <mutex>

#include <windows.h>
#else
#include "core/platform/termination_signals.h"
#endif

#ifdef Q_OS_WIN
#ifndef SPI_GETHUNGAPPTIMEOUT
#define SPI_GETHUNGAPPTIMEOUT 0x0078
#endif
#ifndef SPI_GETWAITTOKILLTIMEOUT
#define SPI_GETWAITTOKILLTIMEOUT 0x007A
#endif

namespace {
// The handler runs on a thread of its own, while the loop's thread may be destroying the notifier.
std::mutex notifier_mutex;
InterruptNotifier *notifier = nullptr;
// Set once the run has ended (the notifier is gone): a handler waiting for it returns.
HANDLE run_ended = nullptr;

QString console_event_name(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("закрытие консоли");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("выход из системы");
    default:
        return QStringLiteral("завершение работы Windows");
    }
}

// What Windows waits for a handler of this event before it ends the program.
DWORD windows_limit_ms(DWORD event)
{
    UINT limit = 5000;
    SystemParametersInfoW(event == CTRL_CLOSE_EVENT ? SPI_GETHUNGAPPTIMEOUT : SPI_GETWAITTOKILLTIMEOUT, 0, &limit, 0);
    return limit;
}

BOOL WINAPI on_console_event(DWORD event)
{
    const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    {
        const std::lock_guard<std::mutex> lock(notifier_mutex);
        if (!notifier)
            return FALSE;
        InterruptNotifier *target = notifier;
        if (key)
            QMetaObject::invokeMethod(target, [target] { emit target->interrupted(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(target, [target, cause = console_event_name(event)] { emit target->terminated(cause); },
                                      Qt::QueuedConnection);
    }
    if (key)
        return TRUE;
    // Windows ends the program once this returns: the run gets what time Windows gives it.
    const DWORD limit = windows_limit_ms(event);
    const auto margin = static_cast<DWORD>(CONSOLE_END_LOG_MARGIN_MS.count());
    if (WaitForSingleObject(run_ended, limit > margin ? limit - margin : 0) != WAIT_OBJECT_0) {
        log_message(QStringLiteral("⚠️ Windows завершает программу (%1), не дождавшись конца записи на устройство: "
                                   "утилита доработает сама. Не начинайте другую работу на этой линии, пока она не закончится.")
                        .arg(console_event_name(event)));
    }
    return TRUE;
}
} // namespace
#endif

InterruptNotifier::InterruptNotifier(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_WIN
    run_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        const std::lock_guard<std::mutex> lock(notifier_mutex);
        notifier = this;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    auto *termination = new TerminationSignals(this);
    connect(termination, &TerminationSignals::received, this, [this](TerminationSignals::Kind kind) {
        if (kind == TerminationSignals::Kind::Interrupt)
            emit interrupted();
        else
            emit terminated(signal_name(kind));
    });
#endif
}

InterruptNotifier::~InterruptNotifier()
{
#ifdef Q_OS_WIN
    {
        const std::lock_guard<std::mutex> lock(notifier_mutex);
        notifier = nullptr;
    }
    SetConsoleCtrlHandler(on_console_event, FALSE);
    // A handler still waiting returns, and Windows ends the program: the run is over.
    SetEvent(run_ended);
#endif
}
