/*
 * Builds a device's name in one of three patterns.
 */
#include "core/devices/device_name.h"

QString device_name(const DeviceRecord &device, NameBy by)
{
    switch (by) {
    case NameBy::Serial:
        // Both values go into one arg call, so a %2 inside the model text is not taken for a
        // placeholder.
        return QStringLiteral("%1, серийный номер %2")
            .arg(device.text(&DeviceRecord::model), device.text(&DeviceRecord::serial_dec));
    case NameBy::Port:
        return QStringLiteral("%1, адрес %2, порт %3")
            .arg(device.text(&DeviceRecord::model), device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port));
    case NameBy::AddressAndSerial:
        break;
    }
    // Built from the inside out; without a model the brackets go too, leaving "адрес 12, серийный
    // номер 5001".
    QString name = QStringLiteral("адрес %1").arg(device.text(&DeviceRecord::modbus_id));
    if (device.serial_dec)
        name += QStringLiteral(", серийный номер %1").arg(*device.serial_dec);
    if (device.model)
        name = *device.model + QStringLiteral(" (") + name + QLatin1Char(')');
    return name;
}
