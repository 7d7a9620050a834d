#pragma once

#include "core/devices/address_plan.h"
#include "core/records/device_record.h"
#include "core/rules/refusal.h"

#include <QList>
#include <QString>

#include <optional>

// The checks the window and the console program make before they change a device or a line.

// The device's own address or speed given as the new one: nothing would change.
std::optional<Refusal> address_unchanged_refusal(const DeviceRecord &device, int new_address);
std::optional<Refusal> speed_unchanged_refusal(const DeviceRecord &device, const QString &new_speed);

// An address another device of the line (`line`: the devices on the device's port and speed) already has.
// Two devices at one address cannot be told apart: the window asks, the console program wants --force.
std::optional<Refusal> address_taken_refusal(const DeviceRecord &device, int new_address, const QList<DeviceRecord> &line);

// A speed change that would bring the device to an address another device already answers at on the new speed
// (`line`: the devices found at the new speed on the device's port).
std::optional<Refusal> speed_taken_refusal(const DeviceRecord &device, const QString &new_speed, const QList<DeviceRecord> &line);

// A line (port and speed) whose last search ended early (`why`: its scanner crashed, ended with a code other
// than 0, or was stopped): a device nobody listed may answer at any address there, so nothing is written by
// address, nor an address given, until a search sees the whole line.
Refusal incomplete_search_refusal(const QString &port, const QString &speed, const QString &why);

// A port whose device file this user may not open (the group to join, and how).
std::optional<Refusal> port_access_refusal(const QString &port);
// A port whose lock another program holds: told before anything starts, where a job would only learn it
// once its turn came.
std::optional<Refusal> port_held_refusal(const QString &port);

// Firmware for one device, by the two rules the program has. The window's "Выбрать файл..." takes a file
// whose name contains the device's signature: the user looked at it. Where nobody looks at each file (the
// console program's flash; a cabinet's run chooses its files by the same firmware_file_is_for in
// best_firmware_file) the name must be exactly the signature, an underscore, a version and ".wbfw", and a
// device that tells no signature is refused too.
std::optional<Refusal> firmware_choice_refusal(const QString &signature, const QString &file);
std::optional<Refusal> firmware_file_refusal(const DeviceRecord &device, const QString &file);

// A problem of an address plan (check_address_plan) for the devices of its rows, in the words of the row's
// mark (title), its tip (text) and the console program's line (reason).
Refusal address_plan_problem_refusal(const AddressPlanProblem &problem, const QList<DeviceRecord> &devices);
// The whole plan refused when it has problems: text is the window's note, reason the console program's
// lines, one for each problem.
std::optional<Refusal> address_plan_refusal(const QList<AddressPlanRow> &rows, const QList<DeviceRecord> &devices);
// Consecutive addresses from `start` must reach every device that can be changed before 247: a plan that
// would leave some at their old address is refused before anything changes.
std::optional<Refusal> consecutive_addresses_refusal(const QList<AddressPlanRow> &rows, int start);
