#pragma once

#include "core/records/device_record.h"

#include <QString>

// What a text names a device by: what tells it apart where the text is read.
enum class NameBy {
    // Within its line, where the serial number reaches it: "RZ-RELAY6, серийный номер 5001".
    Serial,
    // Across the lines of a cabinet: "RZ-RELAY6, адрес 12, порт /dev/ttyUSB0".
    Port,
    // On a console's line, where either may be missing: "RZ-RELAY6 (адрес 12, серийный номер 5001)".
    AddressAndSerial,
};

// The one way the program names a device in its texts, the window's and the console program's.
QString device_name(const DeviceRecord &device, NameBy by);
