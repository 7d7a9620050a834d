#include "core/process/tool_process_group.h"

#include <QProcess>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
quint32 apart_creation_flags(quint32 flags)
{
    // No console event of ours reaches a console of its own; the window program has always started its tools
    // without one, so they are known to write to their pipes that way. A new group keeps Ctrl+Break away too.
    return flags | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;
}
#endif

void start_apart(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        arguments->flags = apart_creation_flags(arguments->flags);
    });
#else
    // Runs in the child between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] {
        ::setsid();
        // With the program killed its pipes have no reader: a tool printing its progress must not die of it.
        ::signal(SIGPIPE, SIG_IGN);
        // A SIGTERM the program was started ignoring is the starter's wish for the program: this one stops the tool.
        ::signal(SIGTERM, SIG_DFL);
    });
#endif
}
