#pragma once

#include "core/app/constants.h"
#include "core/records/device_record.h"
#include "core/jobs/device_job.h"
#include "core/rules/refusal.h"

#include <QGroupBox>

#include <functional>
#include <optional>

class AppSettings;
class DeviceControlGroup;
class DeviceInfoGroup;
class DeviceSession;
class DeviceSpeedGroup;
class DeviceUpdateGroup;
class DevicesTableGroup;

// The devices panel: the table and the configuration groups. It reads the selection and the groups' inputs,
// asks the user's questions, calls the session for the device work and shows its results.
class GroupFoundDevices : public QGroupBox
{
    Q_OBJECT

public:
    explicit GroupFoundDevices(DeviceSession &session, QWidget *parent = nullptr);

    DeviceSession &session() const { return session_; }
    std::optional<DeviceRecord> get_selected_device() const;
    void get_devices_additional_info(const QString &port);

    // The groups' own delays (the copy highlight).
    void set_timings(const Timings &timings);
    // The file choice for flashing (the open-file dialog by default); an empty answer means cancelled.
    void set_firmware_file_chooser(std::function<QString()> chooser);
    // Where the groups keep the folders they remember; null keeps nothing.
    void set_settings(AppSettings *settings);

signals:
    // A short note for the window's status bar.
    void status_message(const QString &text);

private:
    void _create_components();
    void _setup_layout();
    void _setup_connections();
    void _setup_session_connections();
    void _set_control_panel_enabled(bool enabled);

    void _on_device_selected(const std::optional<DeviceRecord> &device);
    void _on_current_device_left();
    // A listed device's record changed (its details came, its address changed).
    void _on_devices_changed(int first_row, int last_row);
    // The compatibility label for this signature and file; nothing when the signature is unavailable.
    void _show_compatibility_verdict(const QString &signature, const QString &firmware_file);
    // The selected device, or a box saying that none is.
    std::optional<DeviceRecord> _selected_or_tell(const QString &title, const QString &text);
    // A request the device already fulfils: the rule's box.
    void _show_refusal(const std::optional<Refusal> &refusal);

    void _on_change_address(int new_address);
    // Asks before giving the device an address that another listed device on its line already holds.
    bool _confirm_address_is_free(const DeviceRecord &device, int new_address);
    void _on_address_changed(const QString &old_address, int new_address);
    void _on_assign_addresses();

    void _on_change_speed(const QString &new_speed);
    void _on_speed_changed(const QString &old_speed, const QString &new_speed);

    void _on_select_firmware();
    void _on_update_firmware();
    void _on_firmware_updated(bool standard_settings);

    void _on_update_all();

    void _on_download_firmware();
    void _on_download_folder_chosen(const QString &signature, const QString &folder);
    void _on_firmware_downloaded(const QString &file_path);

    // The endings every operation shows alike: a tool that could not be started, a failure. True when the
    // outcome was one of them and has been shown.
    bool _show_failure(const DeviceJob &job, DeviceJob::Outcome outcome, const QString &message);
    void _handle_operation_error(const QString &message);

    DeviceSession &session_;
    DevicesTableGroup *devices_table = nullptr;
    DeviceInfoGroup *device_info = nullptr;
    DeviceControlGroup *device_control = nullptr;
    DeviceSpeedGroup *device_speed = nullptr;
    DeviceUpdateGroup *device_update = nullptr;
    AppSettings *settings_ = nullptr;
};
