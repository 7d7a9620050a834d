#pragma once

#include "core/records/device_record.h"
#include "core/process/port_gate.h"

#include <QList>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include <chrono>
#include <functional>

class DeviceDetailsJob;
class QTimer;

// The details queries of a refresh: each device's at its due time, one after another on a port, each with
// the query's time limit. Each query remembers its device's row, wherever other rows' removal moves it.
class DetailsRefresh : public QObject
{
    Q_OBJECT

public:
    DetailsRefresh(PortGate &gate, QObject *parent = nullptr);

    // Queries the device after the delay; `due` runs first and may call the query off (false).
    void schedule(const QPersistentModelIndex &row, const DeviceRecord &device, std::chrono::milliseconds delay,
                  std::chrono::milliseconds timeout, std::function<bool()> due);
    // Calls off the port's queries whose flasher has not started yet (due later, or waiting for the port).
    void call_off(const QString &port);
    // Ends every query under way or waiting; no answer comes from them.
    void end_all();
    // Whether no query is under way or due.
    bool is_idle() const { return pending_.isEmpty() && jobs_.isEmpty(); }

signals:
    // A query's answer ("N/A" fields when it failed), for the device asked about and the row it had then.
    void answered(const QPersistentModelIndex &row, const DeviceRecord &device, const DeviceInfo &info);
    // The last query due has ended (answered or called off when due).
    void idle();

private:
    struct Pending {
        QPointer<QTimer> timer;
        QString port;
    };
    PortGate &gate_;
    QList<Pending> pending_;
    QList<QPointer<DeviceDetailsJob>> jobs_;
};
