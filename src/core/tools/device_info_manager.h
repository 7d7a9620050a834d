#pragma once

#include "core/app/constants.h"
#include "core/records/device_record.h"

#include <QString>

#include <chrono>

// The device-info answer read for one device (the query itself is DeviceDetailsJob).
class DeviceInfoManager
{
public:
    static DeviceInfo _parse_device_info(const QString &answer, const DeviceRecord &device);
};
