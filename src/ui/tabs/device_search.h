#pragma once

#include "core/app/constants.h"
#include "core/jobs/search_job.h"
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
    // Starts the search for these settings; its port and speed hold for all its output. Its job.
    SearchJob *device_search(const SearchSettings &settings);
    bool is_scanning() const;
    // Whether the scanner itself still runs.
    bool is_scanner_running() const;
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
    // The search's end as the user sees it: a scanner that could not be started is told in a box, and a
    // search over every speed leaves its summary in the status bar.
    void on_search_ended(SearchJob *job, DeviceJob::Outcome outcome);

    DeviceSession *session_ = nullptr;
    QVBoxLayout *ver_layout = nullptr;
    GroupSearchSettings *search_settings = nullptr;
    GroupFoundDevices *found_devices = nullptr;
    QPushButton *btn_search = nullptr;
    QPushButton *btn_stop = nullptr;
    AppSettings *settings_ = nullptr;
    // The status bar shows what a search over every speed found (or the speed under way).
    bool speed_status_shown_ = false;
};
