#pragma once

#include <QString>

struct SystemInfo {
    QString platform;
    QString friendly_name;
    QString architecture;
    QString machine;
    QString processor;
    QString system_version;
};

// Host platform identifier: "win32", "linux", "darwin" or another lower-case word.
QString host_platform();
QString friendly_os_name(const QString &platform);
SystemInfo get_system_info();
bool is_windows();
bool is_linux();
bool is_macos();

// OS identifier that selects the tools' folder: "windows", "mac" or "linux".
QString os_identifier_for(const QString &platform);
QString get_current_os();
