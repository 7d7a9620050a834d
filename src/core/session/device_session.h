#pragma once

#include "core/app/constants.h"
#include "core/devices/device_list_model.h"
#include "core/jobs/address_plan_job.h"
#include "core/jobs/device_job.h"
#include "core/process/operation_manager.h"
#include "core/session/details_refresh.h"
#include "core/session/port_gate.h"
#include "core/session/running_operations.h"
#include "core/session/search_settings.h"

#include <QObject>
#include <QPointer>

#include <optional>

class AddressChangeJob;
class FirmwareDownloadJob;
class FirmwareUpdateJob;
class ScanJob;
class SpeedChangeJob;

// The one owner of the device work: it starts every job (scans, details queries, device operations, the
// download, a line's addresses), keeps the found devices in its model and applies every result to it, and
// tells by signals what runs, what is held and how each job ended. Nothing here shows a box: the window
// shows them in the slots of these signals.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    explicit DeviceSession(QObject *parent = nullptr);
    ~DeviceSession() override;

    DeviceListModel &devices() { return devices_; }
    const DeviceListModel &devices() const { return devices_; }
    // Delays and limits of every job.
    void set_timings(const Timings &timings) { timings_ = timings; }
    const Timings &timings() const { return timings_; }
    // Base address of the firmware-release server (the program's constant by default).
    void set_firmware_server(const QString &server) { firmware_server_ = server; }

    // Scans the port at the speed, or at every speed of the speed list one after another; false when the
    // (first) scanner could not be started (told by scan_not_started).
    bool start_search(const SearchSettings &settings);
    // Ends the search at once: the scanner is asked to end (killed past a second), and no speed still to come
    // is scanned.
    void stop_search();
    bool is_scanning() const { return scanning_; }
    // Whether the scanner of the current or last scan still runs.
    bool is_scanner_running() const;
    // The system's reason when the last scanner could not be started.
    QString scan_start_error() const;
    // What the scanner of the current or last scan prints, and its end, as its runner delivers them.
    void read_scan_output(const QString &text);
    void read_scan_end(int exit_code);

    // The details queries of every listed device found on this port, each at its row × the spacing.
    void query_details(const QString &port);

    // The device operations; each returns whether it started (or waits for its port). A request that would
    // change nothing is refused after the operation's banner (address_unchanged, speed_unchanged); a tool
    // that cannot be started is told by tool_not_started.
    bool change_address(const DeviceRecord &device, int new_address);
    bool change_speed(const DeviceRecord &device, const QString &new_speed);
    bool update_firmware(const DeviceRecord &device, const QString &firmware_file);
    bool assign_addresses(const QList<AddressPlanJob::Step> &steps);
    // The running plan of a line's addresses, if any.
    const AddressPlanJob *address_plan() const { return plan_; }
    // Lets the plan's change under way finish and starts no more.
    void stop_address_plan();
    // Downloads the signature's latest firmware into the folder; the end comes as download_ended.
    void download_firmware(const QString &signature, const QString &folder);

    // Whether the tool of a device operation runs now.
    bool is_operation_running() const { return guard_.is_running(); }
    // The device operation under way (its tool runs, it waits for its port, or a firmware update waits
    // between its steps), and what interrupting it may do to its device.
    std::optional<QString> active_operation() const { return operations_.active_description(); }
    QString active_operation_risk() const { return operations_.active_risk(); }
    bool is_search_held() const { return search_held_; }
    // Ends the active operation for good: its tool is asked to end (killed past a second), its next steps
    // never come, and nothing more is told about it.
    void abort_operation();
    // Ends the details queries and the download, which closing does not ask about; no partial file stays.
    void end_background_work();

signals:
    // A device operation holds the Search button, or the whole devices panel (a firmware update).
    void search_held(bool held);
    void panel_held(bool held);
    void scanning_changed(bool scanning);
    // The scanner could not be started: which program, and why.
    void scan_not_started(const QString &program, const QString &error);
    // A search over every speed: the speed whose scan starts, its place and the number of speeds; at the
    // end, what was found at each speed (speed_search_summary).
    void speed_scan_started(const QString &baud_rate, int number, int count);
    void speed_search_finished(const QString &summary);

    void address_unchanged(const DeviceRecord &device, int new_address);
    void speed_unchanged(const DeviceRecord &device, const QString &new_speed);
    // A device operation's tool could not be started: which program, and why.
    void tool_not_started(const QString &program, const QString &error);
    // A device operation failed; a firmware update still holds the panel while this is told.
    void operation_failed(const QString &message);
    // A listed device has its new address in this row.
    void device_address_changed(int row, int new_address);
    void address_changed(const DeviceRecord &device, const QString &old_address, int new_address);
    void speed_changed(const DeviceRecord &device, const QString &old_speed, const QString &new_speed);
    void firmware_progress(int percent);
    // The update is done; the panel is still held while this is told.
    void firmware_updated(const DeviceRecord &device);
    void download_ended(bool succeeded, const QString &file_path, const QString &message);
    // A details answer landed in this row.
    void details_answered(int row);

    void plan_step_started(int index);
    void plan_step_finished(int index, bool changed, const QString &message);
    // The plan has reported its result; it no longer holds anything.
    void plan_ended(const AddressPlanJob &plan);
    // The plan went without a result (the window was closed and its operation ended).
    void plan_gone();

private:
    // Starts the operation under its holds; false when it did not start (told in a signal when the tool
    // itself could not be started).
    bool start_operation(DeviceJob *job, RunningOperations::Holds holds);
    void report_start_failure(const DeviceJob &job);
    // The end every device operation shares: a tool that could not start once it had its port, or a failure.
    // True when the result was one of them and has been told.
    bool handle_failure(DeviceJob *job, DeviceJob::Outcome outcome, const QString &message);
    void on_address_changed(AddressChangeJob *job, DeviceJob::Outcome outcome, const QString &message);
    void on_speed_changed(SpeedChangeJob *job, DeviceJob::Outcome outcome, const QString &message);
    void on_firmware_updated(FirmwareUpdateJob *job, DeviceJob::Outcome outcome, const QString &message);
    void on_plan_step_finished(int index, bool changed, const QString &message);
    // The row of the device with its new address, and the interface told.
    void apply_new_address(const DeviceRecord &device, int new_address);

    void set_scanning(bool scanning);
    // The scan job of one speed, its output going to the list.
    ScanJob *create_scan(const QString &port, const QString &baud_rate, const SearchSettings &settings);
    void on_scan_finished();
    // What every scan does at its end: its count logged, and the details refresh of its port (at its speed
    // only, when given) after the refresh delay.
    void end_scan(const QString &port, const std::optional<QString> &baud_rate);
    // The search over every speed: it holds the port from its first scan to its last.
    bool start_speed_search(const SearchSettings &settings);
    bool start_next_speed();
    void on_speed_scan_finished();
    void end_speed_search();
    // Ends the scan of a previous search that still winds down: its output no longer belongs anywhere.
    void drop_previous_scan();
    // The details refresh of the devices found on the port (at this speed only, when given).
    void query_details(const QString &port, const std::optional<QString> &baud_rate);
    void query_device(int row, const DeviceRecord &device, std::chrono::milliseconds spacing);
    void on_details_answered(int queried_row, const DeviceRecord &device, const DeviceInfo &info);

    DeviceListModel devices_;
    OperationManager guard_;
    PortGate gate_;
    RunningOperations operations_;
    DetailsRefresh details_;
    Timings timings_;
    QString firmware_server_;
    // The current or last scan; its late output still belongs to its port.
    QPointer<ScanJob> scan_;
    bool scanning_ = false;
    struct SpeedSearch {
        SearchSettings settings;
        QStringList speeds;
        // The speed under way, as an index into speeds.
        int current = -1;
        // Devices found at each speed scanned so far.
        QList<QPair<QString, int>> found;
        PortGate::Ticket ticket = 0;
        bool stopped = false;
    };
    std::optional<SpeedSearch> speed_search_;
    bool search_held_ = false;
    QPointer<FirmwareDownloadJob> download_;
    QPointer<AddressPlanJob> plan_;
};

// What a search over every speed found: "Найдено устройств: 3 (9600: 2, 115200: 1)", speeds without devices
// left out, or "❌ Устройства не найдены".
QString speed_search_summary(const QList<QPair<QString, int>> &found);
