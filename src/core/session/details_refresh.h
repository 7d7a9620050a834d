#pragma once

#include "core/devices/device_record.h"
#include "core/session/port_gate.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class DeviceDetailsJob;

// The details queries of a refresh: each device's at its due time (its place in the table times the
// spacing), one after another on a port, each with the query's time limit.
class DetailsRefresh : public QObject
{
    Q_OBJECT

public:
    struct Limits {
        std::chrono::milliseconds spacing;
        std::chrono::milliseconds timeout;
    };

    DetailsRefresh(PortGate &gate, QObject *parent = nullptr);

    // Queries the device at index × spacing from now; `due` runs first and may call the query off (false).
    void schedule(int index, const DeviceRecord &device, Limits limits, std::function<bool()> due);
    // Ends every query under way or waiting; no answer comes from them.
    void end_all();

signals:
    // A query's answer ("N/A" fields when it failed), for the device asked about at that index.
    void answered(int index, const DeviceRecord &device, const DeviceInfo &info);

private:
    PortGate &gate_;
    QList<QPointer<DeviceDetailsJob>> jobs_;
};
