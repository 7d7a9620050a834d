#pragma once

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/device_record.h"
#include "core/process_manager.h"

#include <QGroupBox>
#include <QPointer>
#include <QProcess>

#include <functional>
#include <optional>

class DevicesTableGroup;
class DeviceInfoGroup;
class DeviceControlGroup;
class DeviceSpeedGroup;
class DeviceUpdateGroup;
class QPushButton;

// The devices panel: the table, the configuration groups and the operations on the selected device.
class GroupFoundDevices : public QGroupBox
{
    Q_OBJECT

public:
    explicit GroupFoundDevices(QWidget *parent = nullptr);

    void parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate);
    void add_device(const DeviceRecord &device);
    std::optional<DeviceRecord> get_selected_device() const;
    void remove_devices_by_port(const QString &port);
    void get_devices_additional_info(const QString &port);

    // The search tab's Search button, which device operations hold while they run.
    void set_search_button(QPushButton *button);
    // Delays and limits; the groups get theirs from here.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }
    // The file choice for flashing (the open-file dialog by default); an empty answer means cancelled.
    void set_firmware_file_chooser(std::function<QString()> chooser);
    // Whether a device tool started by this panel still runs.
    bool is_operation_running() const;
    // The device operation under way (its tool runs, or a firmware update waits between its steps).
    std::optional<QString> active_operation() const;
    // Ends the active operation for good: its tool is asked to end (killed past a second), its next steps
    // never come, and nothing more is told about it.
    void abort_operation();

    DevicesTableGroup *devices_table = nullptr;
    DeviceInfoGroup *device_info = nullptr;
    DeviceControlGroup *device_control = nullptr;
    DeviceSpeedGroup *device_speed = nullptr;
    DeviceUpdateGroup *device_update = nullptr;

private:
    void _create_components();
    void _setup_layout();
    void _setup_connections();
    void _initialize_state();
    void _set_search_enabled(bool enabled);
    // After a refused start: a box when the tool itself could not be started (not when the guard refused).
    void _report_start_failure(const QStringList &command);
    // Asks before giving the device an address that another listed device on its line already holds.
    bool _confirm_address_is_free(const DeviceRecord &device, int new_address);

    void _update_device_info(int queried_row, const DeviceRecord &device);
    // Where a details answer goes: the row it was asked for while that holds the device, else the device's row.
    int _row_of_queried_device(int row, const DeviceRecord &device) const;

    void _on_device_selected(const std::optional<DeviceRecord> &device);
    // The compatibility label for this signature and file; nothing when the signature is unavailable.
    void _show_compatibility_verdict(const QString &signature, const QString &firmware_file);
    void _set_control_panel_enabled(bool enabled);
    void _handle_operation_error(const QString &message);
    // Logs the failure as a line of its own, then takes the error path with the same text.
    void _fail_operation(const QString &message);
    void _reset_operation_state();
    void _log_operation(const QString &operation, const DeviceRecord &device, const QString &extra = QString());

    void _on_change_address(int new_address);
    void _change_device_address(const DeviceRecord &device, int new_address);
    void _handle_address_change_output(const QString &data);
    void _on_address_change_finished(int exit_code, int new_address, const QString &old_address,
                                     const DeviceRecord &device);
    void _update_device_address_in_table(int new_address, const DeviceRecord &device);

    void _on_change_speed(const QString &new_speed);
    void _change_device_baud_rate_async(const DeviceRecord &device, const QString &new_baud_rate);
    void _on_baud_rate_change_finished(int exit_code, const QString &new_speed, const QString &old_speed,
                                       const DeviceRecord &device);

    void _on_select_firmware();
    void _on_update_firmware();
    bool _validate_firmware_update(const std::optional<DeviceRecord> &device, const QString &firmware_file);
    void _start_firmware_update(const DeviceRecord &device, const QString &firmware_file);
    void _check_J_support(const DeviceRecord &device);
    void _on_J_check_finished(int exit_code, QProcess::ExitStatus exit_status);
    void _flash_firmware_async(bool use_j_flag);
    void _handle_flash_output(const QString &output);
    void _on_flash_finished(int exit_code);
    void _firmware_update_complete();

    void _on_download_firmware();
    void _download_firmware_async(const QString &signature);

    OperationManager operation_manager;
    DeviceManager device_manager;
    // The device and file of the firmware update in progress.
    std::optional<DeviceRecord> current_device;
    std::optional<QString> current_firmware;

    // What the running tool does, for the close question.
    QString tool_operation_;
    // Counts aborted operations: a step scheduled before an abort sees the count moved on and does nothing.
    quint64 operation_generation_ = 0;
    Timings timings_;
    std::function<QString()> choose_firmware_file_;
    QPointer<QPushButton> search_button_;
};
