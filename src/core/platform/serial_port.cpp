#include "core/platform/serial_port.h"

#include "core/log/log.h"

#include <QSerialPortInfo>

#include <exception>

namespace {
QList<RawPort> host_ports()
{
    QList<RawPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        RawPort port;
        // Tools open ports by their system location, except on Windows where the port name is used.
        port.name = is_windows() ? info.portName() : info.systemLocation();
        port.description = info.description();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.hwid = QStringLiteral("USB VID:PID=%1:%2")
                            .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                            .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                            .toUpper();
            if (!info.serialNumber().isEmpty())
                port.hwid += QStringLiteral(" SER=") + info.serialNumber();
        }
        ports.append(port);
    }
    return ports;
}

PortEnumerator &enumerator_override()
{
    static PortEnumerator enumerator;
    return enumerator;
}
} // namespace

bool is_recommended_port(const QString &name)
{
    for (const char *excluded : {"Bluetooth", "COM1", "ttyS0", "ttyAMA0"}) {
        if (name.contains(QLatin1String(excluded)))
            return false;
    }
    for (const char *wanted : {"USB", "ACM", "usbmodem"}) {
        if (name.contains(QLatin1String(wanted)))
            return true;
    }
    return false;
}

QString os_specific_port_text()
{
    if (is_windows())
        return QStringLiteral("Windows COM-порт");
    if (is_linux())
        return QStringLiteral("Linux последовательное устройство");
    if (is_macos())
        return QStringLiteral("macOS последовательный порт");
    return QStringLiteral("Последовательный порт");
}

SerialPortManager::SerialPortManager()
    : system_info(get_system_info())
{
    log_message(QStringLiteral("Работаем на: ") + system_info.friendly_name);
}

void SerialPortManager::set_enumerator(PortEnumerator enumerator)
{
    enumerator_override() = std::move(enumerator);
}

PortCatalogue SerialPortManager::find_ports() const
{
    PortCatalogue catalogue;
    try {
        const QList<RawPort> ports = enumerator_override() ? enumerator_override()() : host_ports();
        const QString os_specific = os_specific_port_text();
        for (const RawPort &raw : ports) {
            PortInfo info;
            info.name = raw.name;
            info.description = raw.description.isEmpty() ? QStringLiteral("No description") : raw.description;
            info.hwid = raw.hwid.isEmpty() ? QStringLiteral("Unknown") : raw.hwid;
            info.os_specific = os_specific;
            info.recommended = is_recommended_port(raw.name);
            auto existing = std::find_if(catalogue.begin(), catalogue.end(),
                                         [&](const auto &entry) { return entry.first == raw.name; });
            if (existing != catalogue.end())
                existing->second = info;
            else
                catalogue.emplace_back(raw.name, info);
        }
    } catch (const std::exception &error) {
        log_message(QStringLiteral("❌ Ошибка поиска портов: ") + QString::fromUtf8(error.what()));
        return {};
    }
    return catalogue;
}

QStringList SerialPortManager::get_port_names() const
{
    QStringList names;
    for (const auto &entry : find_ports())
        names.append(entry.first);
    return names;
}

QStringList SerialPortManager::get_recommended_ports() const
{
    QStringList names;
    for (const auto &entry : find_ports()) {
        if (entry.second.recommended)
            names.append(entry.first);
    }
    return names;
}

PortInfo SerialPortManager::get_port_info(const QString &name) const
{
    for (const auto &entry : find_ports()) {
        if (entry.first == name)
            return entry.second;
    }
    return {};
}
