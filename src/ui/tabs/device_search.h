#pragma once

#include "core/app/constants.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QWidget>

class AppSettings;
class DeviceSession;
class GroupFoundDevices;
class QPushButton;
class QVBoxLayout;

// The search tab: the search settings, the devices panel, and Search and Stop. Its session owns the device
// work of the whole tab.
class DeviceSearchTab : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceSearchTab(QWidget *parent = nullptr);
    ~DeviceSearchTab() override;

    void start_device_search();
    void stop_device_search();
    // Starts the scan for these settings; its port and speed hold for all its output.
    void device_search(const SearchSettings &settings);
    // What the scanner of the current or last scan prints, and its end; tests feed them directly.
    void handle_stdout(const QString &text);
    void process_finished(int exit_code);
    bool is_scanning() const;
    // Whether the scanner itself still runs.
    bool is_scanner_running() const;
    // The system's reason when the last scanner could not be started.
    QString scan_start_error() const;
    // Delays and limits of the search and of the devices panel below it.
    void set_timings(const Timings &timings);
    const Timings &timings() const;

    // Where the tab and the panel keep what they remember between runs; null keeps nothing.
    void set_settings(AppSettings *settings);

    DeviceSession &session() const { return *session_; }
    GroupFoundDevices *devices_panel() const { return found_devices; }
    GroupSearchSettings *settings_group() const { return search_settings; }

signals:
    // A short note for the window's status bar.
    void status_message(const QString &text);

private:
    // Search is allowed while no scan runs and no device operation holds it; Stop while a scan runs.
    void reset_ui_state();
    void on_scan_not_started(const QString &program, const QString &error);

    DeviceSession *session_ = nullptr;
    QVBoxLayout *ver_layout = nullptr;
    GroupSearchSettings *search_settings = nullptr;
    GroupFoundDevices *found_devices = nullptr;
    QPushButton *btn_search = nullptr;
    QPushButton *btn_stop = nullptr;
    AppSettings *settings_ = nullptr;
};
