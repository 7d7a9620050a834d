#pragma once

#include "core/constants.h"
#include "core/device_record.h"
#include "core/jobs/details_refresh.h"
#include "core/jobs/device_job.h"
#include "core/jobs/running_operations.h"
#include "core/process_manager.h"
#include "core/scanner_output.h"

#include <QGroupBox>
#include <QPointer>

#include <functional>
#include <optional>

class DevicesTableGroup;
class DeviceInfoGroup;
class DeviceControlGroup;
class DeviceSpeedGroup;
class DeviceUpdateGroup;
class AddressChangeJob;
class AppSettings;
class FirmwareUpdateJob;
class SpeedChangeJob;
class QPushButton;

// The devices panel: the table and the configuration groups. It reads the selection and the groups' inputs,
// asks the user's questions, starts the device jobs and shows their results.
class GroupFoundDevices : public QGroupBox
{
    Q_OBJECT
    // Assigning a line's addresses runs as one of this panel's operations.
    friend class AddressPlanWiring;
    friend class PanelPlanHost;

public:
    explicit GroupFoundDevices(QWidget *parent = nullptr);

    void parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate);
    void add_device(const DeviceRecord &device);
    std::optional<DeviceRecord> get_selected_device() const;
    void remove_devices_by_port(const QString &port);
    void get_devices_additional_info(const QString &port);
    int device_count() const;
    // A scan's rows: begin forgets the previous scan's, blocks add or complete rows.
    void begin_scan_rows();
    void show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);

    // The search tab's Search button, which device operations hold while they run.
    void set_search_button(QPushButton *button);
    // Delays and limits; the groups get theirs from here.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }
    // The file choice for flashing (the open-file dialog by default); an empty answer means cancelled.
    void set_firmware_file_chooser(std::function<QString()> chooser);
    // Where the groups keep the folders they remember; null keeps nothing.
    void set_settings(AppSettings *settings);
    // Base address of the firmware-release server (the program's constant by default).
    void set_firmware_server(const QString &server);
    // Whether a device tool started by this panel still runs.
    bool is_operation_running() const;
    // The device operation under way (its tool runs, or a firmware update waits between its steps).
    std::optional<QString> active_operation() const;
    // What interrupting the active operation may do to its device.
    QString active_operation_risk() const;
    // Ends the active operation for good: its tool is asked to end (killed past a second), its next steps
    // never come, and nothing more is told about it.
    void abort_operation();
    // Ends the details queries and the download, which closing does not ask about; no partial file stays.
    void end_background_work();

signals:
    // A short note for the window's status bar.
    void status_message(const QString &text);

private:
    void _create_components();
    void _setup_layout();
    void _setup_connections();
    void _set_search_enabled(bool enabled);
    // Starts a device operation under its holds; false when it did not start (told in a box when the tool
    // itself could not be started).
    bool _start_operation(DeviceJob *job, RunningOperations::Holds holds);
    // After a refused start: a box when the tool itself could not be started (not when the guard refused).
    void _report_start_failure(const DeviceJob &job);
    // Asks before giving the device an address that another listed device on its line already holds.
    bool _confirm_address_is_free(const DeviceRecord &device, int new_address);

    // One device's details query, due at row × spacing from now.
    void _query_details(int row, const DeviceRecord &device, std::chrono::milliseconds spacing);
    void _on_details_answered(int queried_row, const DeviceRecord &device, const DeviceInfo &info);

    void _on_device_selected(const std::optional<DeviceRecord> &device);
    // The compatibility label for this signature and file; nothing when the signature is unavailable.
    void _show_compatibility_verdict(const QString &signature, const QString &firmware_file);
    void _set_control_panel_enabled(bool enabled);
    void _handle_operation_error(DeviceJob *job, const QString &message);
    // Logs the failure as a line of its own, then takes the error path with the same text.
    void _fail_operation(DeviceJob *job, const QString &message);
    void _reset_operation_state(DeviceJob *job);

    void _on_change_address(int new_address);
    void _on_address_changed(AddressChangeJob *job, DeviceJob::Outcome outcome, const QString &message);
    void _update_device_address_in_table(int new_address, const DeviceRecord &device);

    void _on_change_speed(const QString &new_speed);
    void _on_speed_changed(SpeedChangeJob *job, DeviceJob::Outcome outcome, const QString &message);
    void _remove_device_after_speed_change(const DeviceRecord &device);

    void _on_select_firmware();
    void _on_update_firmware();
    void _on_firmware_updated(FirmwareUpdateJob *job, DeviceJob::Outcome outcome, const QString &message);

    void _on_download_firmware();
    void _on_firmware_downloaded(const QString &file_path);
    // The operation's result when its tool, having waited for its port, could not be started.
    bool _handle_late_start_failure(DeviceJob *job, DeviceJob::Outcome outcome);

    DevicesTableGroup *devices_table = nullptr;
    DeviceInfoGroup *device_info = nullptr;
    DeviceControlGroup *device_control = nullptr;
    DeviceSpeedGroup *device_speed = nullptr;
    DeviceUpdateGroup *device_update = nullptr;

    OperationManager operation_manager;
    RunningOperations operations_;
    DetailsRefresh details_refresh_;

    Timings timings_;
    QString firmware_server_;
    QPointer<QPushButton> search_button_;
};
