/*
 * Links the devices panel to the address plan dialog. A selection in the table enables the assign
 * button, and a press gathers the rows that share the selected device's port and speed and opens
 * the dialog on them. The dialog gets the panel as an AddressPlanHost, whose calls are forwarded
 * to the panel's operations and its table.
 */
#include "ui/tabs/groups_device_search/address_plan_wiring.h"

#include "ui/tabs/groups_device_search/address_plan_dialog.h"
#include "ui/tabs/groups_device_search/device_control_group.h"
#include "ui/tabs/groups_device_search/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

namespace {
// A plan holds what a single address change holds: the Search button.
constexpr RunningOperations::Holds PLAN_HOLDS{true, false};
} // namespace

// The panel as the dialog's host.
class PanelPlanHost : public AddressPlanHost
{
public:
    explicit PanelPlanHost(GroupFoundDevices &panel)
        : panel_(panel)
    {
    }
    OperationManager &operations() override { return panel_.operation_manager; }
    bool start(DeviceJob *job) override { return panel_._start_operation(job, PLAN_HOLDS); }
    void release(DeviceJob *job) override { panel_.operations_.release(job); }
    void address_changed(int new_address, const DeviceRecord &device) override
    {
        panel_._update_device_address_in_table(new_address, device);
    }

private:
    // Not owned. The dialog takes the host and has the panel as its parent, so the panel must
    // outlive both.
    GroupFoundDevices &panel_;
};

void AddressPlanWiring::connect_panel(GroupFoundDevices &panel)
{
    DeviceControlGroup *control = panel.device_control;
    QObject::connect(panel.devices_table, &DevicesTableGroup::on_device_selected, control,
                     [control](const std::optional<DeviceRecord> &device) {
                         // An empty selection arrives as nullopt and switches the button off.
                         control->allow_assign_addresses(device.has_value());
                     });
    QObject::connect(control, &DeviceControlGroup::on_assign_addresses, &panel, [&panel] { open_plan(panel); });
}

void AddressPlanWiring::open_plan(GroupFoundDevices &panel)
{
    const std::optional<DeviceRecord> selected = panel.get_selected_device();
    // Without a selected device there is no port and speed to gather a line by, so nothing opens.
    if (!selected)
        return;
    const QList<DeviceRecord> devices = devices_on_line(*panel.devices_table, selected->text(&DeviceRecord::port),
                                                        selected->text(&DeviceRecord::baud_rate));
    // open() returns at once, so the dialog cannot live on the stack.
    auto *dialog = new AddressPlanDialog(devices, std::make_unique<PanelPlanHost>(panel), &panel);
    dialog->open();
}

// Both texts must match exactly: with a device at 9600 and another at 19200 on one port, each
// belongs to a line of its own. No match gives an empty list.
QList<DeviceRecord> devices_on_line(const DevicesTableGroup &table, const QString &port, const QString &baud_rate)
{
    QList<DeviceRecord> devices;
    for (int row = 0; row < table.row_count(); ++row) {
        const std::optional<DeviceRecord> device = table.get_device_by_row(row);
        if (device && device->text(&DeviceRecord::port) == port
            && device->text(&DeviceRecord::baud_rate) == baud_rate)
            devices.append(*device);
    }
    return devices;
}
