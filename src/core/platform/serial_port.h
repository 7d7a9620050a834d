#pragma once

#include "core/platform/system_info.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

struct PortInfo {
    QString name;
    QString description;
    QString hwid;
    QString os_specific;
    bool recommended = false;
};

// A port as the host's enumerator lists it.
struct RawPort {
    QString name;
    QString description;
    QString hwid;
};

// Ordered map from device name to port, in the enumerator's order.
using PortCatalogue = std::vector<std::pair<QString, PortInfo>>;

// Lists the host's serial ports; may throw std::exception when the host refuses.
using PortEnumerator = std::function<QList<RawPort>()>;

bool is_recommended_port(const QString &name);
QString os_specific_port_text();

class SerialPortManager
{
public:
    SerialPortManager();

    PortCatalogue find_ports() const;
    QStringList get_port_names() const;
    QStringList get_recommended_ports() const;
    PortInfo get_port_info(const QString &name) const;

    SystemInfo system_info;

    // Tests put a fixed list of ports in place of the host's; an empty one restores the host's.
    static void set_enumerator(PortEnumerator enumerator);
};
