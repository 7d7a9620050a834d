#pragma once

#include "core/app/constants.h"
#include "core/devices/device_list_model.h"
#include "core/jobs/address_plan_job.h"
#include "core/jobs/device_job.h"
#include "core/jobs/device_restore_job.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/latest_firmware_job.h"
#include "core/jobs/search_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/process/operation_manager.h"
#include "core/process/port_gate.h"
#include "core/session/details_refresh.h"
#include "core/session/running_operations.h"
#include "core/session/search_parameters.h"

#include <QObject>
#include <QPointer>

#include <optional>

// The one owner of the device work: it starts every job (scans, details queries, device operations, the
// download, a line's addresses) and hands it back to the caller, who connects to the job's result, progress
// and steps; the session has connected its own handling first, so the list is up to date when the caller
// hears a result. It keeps the found devices, and tells by its signals only what is its own: what is held,
// whether a search runs. Nothing here shows a box.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    explicit DeviceSession(QObject *parent = nullptr);
    ~DeviceSession() override;

    // The found devices; they change only through the session.
    const DeviceListModel &devices() const { return devices_; }
    // Lists a device as a scan would have found it; its row.
    int add_device(const DeviceRecord &device) { return devices_.add_device(device); }
    // Delays and limits of every job.
    void set_timings(const Timings &timings) { timings_ = timings; }
    const Timings &timings() const { return timings_; }
    // Base address of the firmware-release server (the program's constant by default).
    void set_firmware_server(const QString &server) { firmware_server_ = server; }

    // Scans the port at the speed (a ScanJob), or at every speed of the speed list one after another (a
    // SpeedSearchJob). A scanner that could not be started ends it with NotStarted.
    SearchJob *start_search(const SearchSettings &settings);
    // Ends the search at once: the scanner is asked to end (killed past a second), and no speed still to come
    // is scanned.
    void stop_search();
    bool is_scanning() const { return scanning_; }
    // Why the last search of the port at the speed may have missed devices (its scanner crashed, ended with a
    // code other than 0, or was stopped); absent when it saw the whole line or the line was not searched.
    // Nothing is written by address to such a line: a device nobody listed may answer there.
    std::optional<QString> incomplete_search(const QString &port, const QString &speed) const;
    // The plan of a cabinet's run over the listed devices, with the files of `choices`; the devices of lines
    // whose search ended early are unavailable.
    QList<FirmwarePlanRow> firmware_plan(const QHash<QString, FirmwareChoice> &choices) const;
    // Whether the scanner of the current or last scan still runs.
    bool is_scanner_running() const;

    // The details queries of every listed device found on this port, each at its row × the spacing.
    void query_details(const QString &port);
    // The details query of one listed device.
    void query_device_details(const DeviceRecord &device);
    // Whether each scan's end queries the details of the devices it found (the window's way; on by default).
    void set_details_after_scan(bool query) { details_after_scan_ = query; }
    // Whether a details query is under way or due.
    bool is_querying_details() const { return !details_.is_idle(); }

    // The device operations. Each returns its job, started: every ending, a refusal included, comes as its
    // result after the call has returned.
    ToolOperationJob *change_address(const DeviceRecord &device, int new_address);
    ToolOperationJob *change_speed(const DeviceRecord &device, const QString &new_speed);
    FirmwareUpdateJob *update_firmware(const DeviceRecord &device, const QString &firmware_file);
    // Finds a device that a flash with the standard settings may have moved (by its serial number, at every
    // speed of its line) and gives it back the address and speed it had, as `device` has them.
    DeviceRestoreJob *restore_device(const DeviceRecord &device);
    AddressPlanJob *assign_addresses(const QList<AddressPlanJob::Step> &steps);
    // Updates the chosen devices of the plan, the ports side by side (see FirmwareCampaignJob). It holds the
    // panel and Search as one firmware update does, and every details answer of the run goes to the device's
    // row, so the list shows the versions the devices really have.
    // With `max_failures`, no device starts once that many have failed.
    FirmwareCampaignJob *update_firmware_campaign(const QList<FirmwarePlanRow> &rows, bool first_alone,
                                                  std::optional<int> max_failures = std::nullopt);
    // Downloads the signature's latest firmware into the folder.
    FirmwareDownloadJob *download_firmware(const QString &signature, const QString &folder);
    // Downloads the latest firmware of each signature into the folder, one after another.
    LatestFirmwareJob *download_latest_firmware(const QStringList &signatures, const QString &folder);

    // Whether the tool of a device operation runs now.
    bool is_operation_running() const { return guard_.is_running(); }
    // The device operation under way (its tool runs, it waits for its port, or a firmware update waits
    // between its steps or shows its end), and what interrupting it may do to its device.
    std::optional<QString> active_operation() const { return operations_.active_description(); }
    QString active_operation_risk() const { return operations_.active_risk(); }
    bool is_search_held() const { return search_held_; }
    // Ends all the device work for good, as closing the window does: the operation under way (logged as
    // interrupted, on the occasion given), the search, the details queries and the download (no partial file
    // stays). No tool starts afterwards, not even one that was waiting for a port let go meanwhile.
    void shut_down(const QString &occasion = QStringLiteral("при закрытии окна"));
    // Ends what only reads or fetches (the search, the details queries, the downloads) at once and lets the
    // writes under way finish (see RunningOperations::wind_down), as the program does when it is asked to end;
    // wound_down() follows from the event loop once no operation is under way.
    void wind_down();

signals:
    // A device operation holds the Search button, or the whole devices panel (a firmware update).
    void search_held(bool held);
    void panel_held(bool held);
    void scanning_changed(bool scanning);
    // The last details query under way or due has ended.
    void details_done();
    // After wind_down(): no device operation is under way any more.
    void wound_down();

private:
    // The row of the device with its new address.
    void apply_new_address(const DeviceRecord &device, int new_address);
    void remove_after_speed_change(const DeviceRecord &device);

    void set_scanning(bool scanning);
    void note_incomplete_speeds(const QString &port, const SearchJob &search);
    // Ends the search of a previous press that still winds down: its output no longer belongs anywhere.
    void drop_previous_search();
    // What every scan does at its end: its count logged, and the details refresh of its port (at its speed
    // only, when given) after the refresh delay.
    void end_scan(const QString &port, const std::optional<QString> &baud_rate, int count);
    // The details refresh of the devices found on the port (at this speed only, when given).
    void query_details(const QString &port, const std::optional<QString> &baud_rate);
    void query_device(int row, const DeviceRecord &device, std::chrono::milliseconds delay);
    void on_details_answered(const QPersistentModelIndex &queried_row, const DeviceRecord &device,
                             const DeviceInfo &info);

    DeviceListModel devices_;
    OperationManager guard_;
    PortGate gate_;
    RunningOperations operations_;
    DetailsRefresh details_;
    Timings timings_;
    QString firmware_server_;
    // The current or last search (a scan, or a search over every speed).
    QPointer<SearchJob> search_;
    struct IncompleteSearch {
        QString port;
        QString speed;
        QString why;
    };
    QList<IncompleteSearch> incomplete_searches_;
    bool scanning_ = false;
    bool details_after_scan_ = true;
    bool search_held_ = false;
    QPointer<FirmwareDownloadJob> download_;
    QPointer<LatestFirmwareJob> latest_download_;
};
