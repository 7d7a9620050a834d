#pragma once

#include <QString>

// Windows names its ports without regard to case ("com3" is "COM3"); elsewhere a device path is exact.
inline QString port_key(const QString &port)
{
#ifdef Q_OS_WIN
    return port.toUpper();
#else
    return port;
#endif
}

inline bool same_port(const QString &a, const QString &b)
{
    return port_key(a) == port_key(b);
}
