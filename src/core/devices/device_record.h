#pragma once

#include <QString>

#include <optional>

// One found device. Every field is text; a field the source did not give stays absent.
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

    // The identity of a device in the table: where it was found, its address and serial number.
    // Without a serial number nothing tells two devices apart, so such a device matches none.
    bool same_device(const DeviceRecord &other) const
    {
        return !text(&DeviceRecord::serial_dec).isEmpty()
            && text(&DeviceRecord::port) == other.text(&DeviceRecord::port)
            && text(&DeviceRecord::modbus_id) == other.text(&DeviceRecord::modbus_id)
            && text(&DeviceRecord::serial_dec) == other.text(&DeviceRecord::serial_dec);
    }
};

// Details of one device as the device-info query reports them.
struct DeviceInfo {
    QString bootloader = QStringLiteral("N/A");
    QString firmware = QStringLiteral("N/A");
    QString signature = QStringLiteral("N/A");
};

inline const QString NOT_AVAILABLE = QStringLiteral("N/A");
