#pragma once

#include "core/platform/port_name.h"

#include <QString>

#include <optional>

// One found device. Every field is text; a field the source did not give stays absent (the details read as
// "N/A" only where they are shown).
struct DeviceRecord {
    std::optional<QString> number;
    std::optional<QString> model;
    std::optional<QString> modbus_id;
    std::optional<QString> serial_dec;
    std::optional<QString> serial_hex;
    std::optional<QString> port;
    std::optional<QString> baud_rate;
    std::optional<QString> bootloader;
    std::optional<QString> firmware;
    std::optional<QString> signature;

    using Field = std::optional<QString> DeviceRecord::*;
    // A field's text, empty when absent: device.text(&DeviceRecord::model).
    QString text(Field field) const { return (this->*field).value_or(QString()); }

    bool has_any_field() const
    {
        return number || model || modbus_id || serial_dec || serial_hex || port || baud_rate
            || bootloader || firmware || signature;
    }

    // The one rule that tells whether two records are the same device: the same line (port and speed), and
    // the same serial number, or, for devices without one, the same address.
    bool same_device(const DeviceRecord &other) const
    {
        if (!same_port(text(&DeviceRecord::port), other.text(&DeviceRecord::port))
            || text(&DeviceRecord::baud_rate) != other.text(&DeviceRecord::baud_rate))
            return false;
        const QString serial = text(&DeviceRecord::serial_dec);
        if (serial != other.text(&DeviceRecord::serial_dec))
            return false;
        return !serial.isEmpty() || text(&DeviceRecord::modbus_id) == other.text(&DeviceRecord::modbus_id);
    }
};

// Details of one device as the device-info query reports them.
struct DeviceInfo {
    QString bootloader = QStringLiteral("N/A");
    QString firmware = QStringLiteral("N/A");
    QString signature = QStringLiteral("N/A");
};

inline const QString NOT_AVAILABLE = QStringLiteral("N/A");
