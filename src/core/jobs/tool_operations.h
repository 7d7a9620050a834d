#pragma once

#include "core/jobs/tool_operation_job.h"

// The device operations of one tool run. Adding one takes its command builder (DeviceManager), a function
// here, one session method and a button.
ToolOperation address_change(const DeviceRecord &device, int new_address);
ToolOperation speed_change(const DeviceRecord &device, const QString &new_speed);

// What interrupting any address change may do (a line's addresses name it too).
QString address_change_risk();
