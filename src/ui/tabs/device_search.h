#pragma once

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/process_manager.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QProcess>
#include <QWidget>

class GroupFoundDevices;
class QPushButton;
class QVBoxLayout;

class DeviceSearchTab : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceSearchTab(QWidget *parent = nullptr);

    void start_device_search();
    void stop_device_search();
    void device_search(const SearchSettings &settings);
    void handle_stdout(const QString &text);
    void handle_stderr(const QString &text);
    void process_finished(int exit_code, QProcess::ExitStatus exit_status);
    void reset_ui_state();
    // Delays and limits of the search and of the devices panel below it.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }

    ProcessManager process_manager;
    DeviceManager device_manager;
    bool is_scanning = false;
    QVBoxLayout *ver_layout = nullptr;
    GroupSearchSettings *search_settings = nullptr;
    GroupFoundDevices *found_devices = nullptr;
    QPushButton *btn_search = nullptr;
    QPushButton *btn_stop = nullptr;

private:
    // Rebuilds the scanned port's rows from everything the current scan printed so far.
    void show_scan_output(bool include_unterminated);

    QString scan_output_;
    // The port and speed of the current or last scan, fixed when it starts: its late output belongs there.
    SearchSettings scan_settings_;
    Timings timings_;
};
