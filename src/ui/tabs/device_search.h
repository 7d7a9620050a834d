#pragma once

#include "core/device_manager.h"
#include "core/process_manager.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QProcess>
#include <QWidget>

#include <chrono>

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

    ProcessManager process_manager;
    DeviceManager device_manager;
    bool is_scanning = false;
    QVBoxLayout *ver_layout = nullptr;
    GroupSearchSettings *search_settings = nullptr;
    GroupFoundDevices *found_devices = nullptr;
    QPushButton *btn_search = nullptr;
    QPushButton *btn_stop = nullptr;

    // Delay between a scan's end and the details refresh; tests shorten it.
    std::chrono::milliseconds details_refresh_delay;

private:
    // Rebuilds the scanned port's rows from everything the current scan printed so far.
    void show_scan_output(bool include_unterminated);

    QString scan_output_;
};
