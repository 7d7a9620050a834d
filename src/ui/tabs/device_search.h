#pragma once

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/process_manager.h"
#include "core/utils.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QList>
#include <QPersistentModelIndex>
#include <QProcess>
#include <QWidget>

#include <optional>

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
    // Shows the blocks the scan's output brought: a new block appends a row, a grown one updates its row.
    void show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);

    std::optional<ScannerOutputReader> scan_reader_;
    // The scan's first output replaces the port's rows; later output only adds and completes rows.
    bool scan_rows_replaced_ = false;
    // The row of each of the scan's blocks, wherever other rows' removal moves it.
    QList<QPersistentModelIndex> scan_rows_;
    // The port and speed of the current or last scan, fixed when it starts: its late output belongs there.
    SearchSettings scan_settings_;
    Timings timings_;
};
