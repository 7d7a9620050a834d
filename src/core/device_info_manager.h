#pragma once

#include "core/constants.h"
#include "core/device_record.h"

#include <QString>

#include <chrono>

// The device-info answer read for one device (the query itself is DeviceDetailsJob).
class DeviceInfoManager
{
public:
    static DeviceInfo _parse_device_info(const QString &answer, const DeviceRecord &device);
};

// UTF-8 with every invalid byte sequence dropped.
QString decode_utf8_dropping_invalid(const QByteArray &bytes);
