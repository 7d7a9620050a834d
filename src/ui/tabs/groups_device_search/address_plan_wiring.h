#pragma once

#include "core/device_record.h"

#include <QList>

class DevicesTableGroup;
class GroupFoundDevices;

// The devices panel's part in assigning a line's addresses, kept out of the panel's own file: the button
// follows the selection, and opens the plan for the selected device's line, whose run is one of the
// panel's operations.
class AddressPlanWiring
{
public:
    static void connect_panel(GroupFoundDevices &panel);

private:
    static void open_plan(GroupFoundDevices &panel);
};

// The table's devices on this port at this speed, in table order.
QList<DeviceRecord> devices_on_line(const DevicesTableGroup &table, const QString &port, const QString &baud_rate);
