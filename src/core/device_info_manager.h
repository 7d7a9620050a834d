#pragma once

#include "core/constants.h"
#include "core/device_record.h"

#include <QString>

#include <chrono>

// The device-info query: runs the flasher synchronously and reads its answer.
class DeviceInfoManager
{
public:
    static DeviceInfo get_device_info(const DeviceRecord &device,
                                      std::chrono::milliseconds timeout = DETAILS_QUERY_TIMEOUT_MS);
    static DeviceInfo _parse_device_info(const QString &answer, const DeviceRecord &device);
    static DeviceInfo _get_empty_info();
};

// UTF-8 with every invalid byte sequence dropped.
QString decode_utf8_dropping_invalid(const QByteArray &bytes);
