// Another program on the line, for the tests: takes a port's lock as the program does (in the folder
// RIDOZI_PORT_LOCK_DIR names), says "held" or "busy PID", and keeps it until its standard input closes.
#include "core/process/port_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2)
        return 2;
    const PortLock lock(arguments[1]);
    QTextStream out(stdout);
    out << (lock.is_held() ? QStringLiteral("held") : QStringLiteral("busy %1").arg(lock.holder())) << Qt::endl;
    QFile input;
    if (input.open(stdin, QIODevice::ReadOnly))
        input.readAll();
    return 0;
}
