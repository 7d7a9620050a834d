#include "core/session/device_session.h"

#include "core/log/log.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/scan_job.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operations.h"
#include "core/platform/port_name.h"

#include <QTimer>

namespace {
// What each operation holds while it runs. An address change (and a line's addresses) holds Search while its
// tool runs; a firmware update holds the panel and Search until its result has been told; a speed change
// holds nothing.
constexpr RunningOperations::Holds ADDRESS_CHANGE_HOLDS{true, false};
constexpr RunningOperations::Holds SPEED_CHANGE_HOLDS{false, false};
constexpr RunningOperations::Holds FIRMWARE_UPDATE_HOLDS{true, true};
} // namespace

DeviceSession::DeviceSession(QObject *parent)
    : QObject(parent)
    , details_(gate_)
    , firmware_server_(FIRMWARE_SERVER_URL)
{
    connect(&details_, &DetailsRefresh::answered, this, &DeviceSession::on_details_answered);
    connect(&details_, &DetailsRefresh::idle, this, &DeviceSession::details_done);
    connect(&operations_, &RunningOperations::search_held, this, [this](bool held) {
        search_held_ = held;
        emit search_held(held);
    });
    connect(&operations_, &RunningOperations::panel_held, this, &DeviceSession::panel_held);
}

DeviceSession::~DeviceSession()
{
    // The jobs are children: they end while the guard and the gate they refer to are still there.
    gate_.close();
    operations_.disconnect(this);
    operations_.kill_all();
    details_.end_all();
    for (DeviceJob *job : findChildren<DeviceJob *>(QString(), Qt::FindDirectChildrenOnly))
        job->kill();
}

void DeviceSession::set_scanning(bool scanning)
{
    if (scanning_ == scanning)
        return;
    scanning_ = scanning;
    emit scanning_changed(scanning);
}

bool DeviceSession::is_scanner_running() const
{
    return search_ && search_->is_tool_running();
}

void DeviceSession::drop_previous_search()
{
    if (!search_)
        return;
    search_->disconnect(this);
    // Its scanner goes before its port is let go.
    search_->kill();
    search_ = nullptr;
}

SearchJob *DeviceSession::start_search(const SearchSettings &settings)
{
    drop_previous_search();
    const QString port = settings.serial_port;
    // Queries still to come for this port's rows would only hold the new search up: the rows they were for
    // are about to be replaced, and the new rows get queries of their own after the scan.
    details_.call_off(port);
    set_scanning(true);
    incomplete_searches_.removeIf([&port](const IncompleteSearch &line) { return same_port(line.port, port); });
    if (settings.all_speeds) {
        auto *search = new SpeedSearchJob(gate_, port, DEFAULT_BAUD_RATES, settings.debug_mode, settings.legacy_mode, this);
        search_ = search;
        // The rows of every speed stand together: the port's old rows go once, now.
        devices_.remove_devices_by_port(port);
        connect(search, &SpeedSearchJob::speed_started, this, [this] { devices_.begin_scan_rows(); });
        connect(search, &SpeedSearchJob::blocks_found, &devices_, &DeviceListModel::show_scan_blocks);
        // Each speed's scan ends as a search at that speed does; its details wait for the port until the last.
        connect(search, &SpeedSearchJob::speed_finished, this,
                [this, port](const QString &speed, int found) { end_scan(port, speed, found); });
        connect(search, &DeviceJob::result, this, [this, search, port] {
            note_incomplete_speeds(port, *search);
            set_scanning(false);
        });
        search->start();
        return search;
    }
    auto *scan = new ScanJob(gate_, port, settings.baud_rate, settings.debug_mode, settings.legacy_mode, this);
    search_ = scan;
    devices_.begin_scan_rows();
    // The scan's first output replaces the port's rows; later output only adds and completes rows.
    connect(scan, &ScanJob::output_began, this, [this, port] { devices_.remove_devices_by_port(port); });
    connect(scan, &ScanJob::blocks_found, &devices_, &DeviceListModel::show_scan_blocks);
    connect(scan, &DeviceJob::result, this, [this, scan, port](DeviceJob::Outcome outcome) {
        note_incomplete_speeds(port, *scan);
        if (outcome == DeviceJob::Outcome::Succeeded)
            end_scan(port, std::nullopt, devices_.rowCount());
        set_scanning(false);
    });
    scan->start();
    return scan;
}

void DeviceSession::note_incomplete_speeds(const QString &port, const SearchJob &search)
{
    const QHash<QString, QString> speeds = search.incomplete_speeds();
    for (auto it = speeds.cbegin(); it != speeds.cend(); ++it)
        incomplete_searches_.append({port, it.key(), it.value()});
}

std::optional<QString> DeviceSession::incomplete_search(const QString &port, const QString &speed) const
{
    for (const IncompleteSearch &line : incomplete_searches_) {
        if (line.speed == speed && same_port(line.port, port))
            return line.why;
    }
    return std::nullopt;
}

QList<FirmwarePlanRow> DeviceSession::firmware_plan(const QHash<QString, FirmwareChoice> &choices) const
{
    QList<FirmwarePlanRow> rows = ::firmware_plan(devices_.all_devices(), choices);
    exclude_incomplete_lines(rows, [this](const QString &port, const QString &speed) { return incomplete_search(port, speed); });
    return rows;
}

void DeviceSession::stop_search()
{
    log_message(QStringLiteral("🛑 Поиск устройств остановлен"));
    if (search_)
        search_->stop();
    set_scanning(false);
}

void DeviceSession::end_scan(const QString &port, const std::optional<QString> &baud_rate, int count)
{
    devices_.begin_scan_rows();
    if (count > 0) {
        log_message(QStringLiteral("✅ Найдено устройств: %1").arg(count));
        if (details_after_scan_)
            QTimer::singleShot(timings_.details_refresh_delay, this,
                               [this, port, baud_rate] { query_details(port, baud_rate); });
    } else {
        log_message(QStringLiteral("❌ Устройства не найдены"));
    }
}

void DeviceSession::query_details(const QString &port)
{
    query_details(port, std::nullopt);
}

void DeviceSession::query_details(const QString &port, const std::optional<QString> &baud_rate)
{
    QList<int> rows;
    for (int row : devices_.rows_of_port(port)) {
        if (!baud_rate || devices_.device_at(row)->baud_rate == baud_rate)
            rows << row;
    }
    // A search at one speed counts the whole list; a speed of a search over every speed counts its own.
    const int count = baud_rate ? static_cast<int>(rows.size()) : devices_.rowCount();
    if (count == 0)
        return;
    log_message(QStringLiteral("🔍 Запускаем получение дополнительной информации для %1 устройств...").arg(count));
    for (int row : rows)
        query_device(row, *devices_.device_at(row), timings_.details_query_spacing * row);
}

void DeviceSession::query_device_details(const DeviceRecord &device)
{
    query_device(devices_.find_device_row(device), device, std::chrono::milliseconds(0));
}

void DeviceSession::query_device(int row, const DeviceRecord &device, std::chrono::milliseconds delay)
{
    if (row < 0)
        return;
    const QPersistentModelIndex index(devices_.index(row, 0));
    details_.schedule(index, device, delay, timings_.details_query_timeout, [this, index, device] {
        if (!index.isValid() && devices_.find_device_row(device) < 0)
            return false;
        log_message(QStringLiteral("🔍 Получаем информацию для устройства %1 на порту %2")
                        .arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port)));
        return true;
    });
}

void DeviceSession::on_details_answered(const QPersistentModelIndex &queried_row, const DeviceRecord &device,
                                        const DeviceInfo &info)
{
    devices_.update_device_info(devices_.answer_row(queried_row, device), info);
}

ToolOperationJob *DeviceSession::change_address(const DeviceRecord &device, int new_address)
{
    auto *job = new ToolOperationJob(guard_, gate_, device, address_change(device, new_address), this);
    connect(job, &DeviceJob::result, this, [this, device, new_address](DeviceJob::Outcome outcome) {
        if (outcome == DeviceJob::Outcome::Succeeded)
            apply_new_address(device, new_address);
    });
    operations_.start(job, ADDRESS_CHANGE_HOLDS);
    return job;
}

void DeviceSession::apply_new_address(const DeviceRecord &device, int new_address)
{
    // The tool reached the device by its serial number: without one no row is known to be it.
    if (device.text(&DeviceRecord::serial_dec).isEmpty())
        return;
    // The changed device's row, wherever selections or rescans have moved it since the request.
    if (devices_.set_address(device, QString::number(new_address)) < 0)
        return;
    log_message(QStringLiteral("📋 Интерфейс обновлен: адрес изменен на %1").arg(new_address));
}

ToolOperationJob *DeviceSession::change_speed(const DeviceRecord &device, const QString &new_speed)
{
    auto *job = new ToolOperationJob(guard_, gate_, device, speed_change(device, new_speed), this);
    connect(job, &DeviceJob::result, this, [this, device](DeviceJob::Outcome outcome) {
        if (outcome == DeviceJob::Outcome::Succeeded)
            remove_after_speed_change(device);
    });
    operations_.start(job, SPEED_CHANGE_HOLDS);
    return job;
}

void DeviceSession::remove_after_speed_change(const DeviceRecord &device)
{
    // Without a serial number nothing tells which of the line's rows the changed device was.
    if (device.text(&DeviceRecord::serial_dec).isEmpty())
        return;
    const int row = devices_.find_device_row(device);
    if (row < 0)
        return;
    const DeviceRecord removed = *devices_.device_at(row);
    log_message(QStringLiteral("🗑️ Удаляем устройство из таблицы после смены скорости:"));
    log_message(QStringLiteral("   Устройство: ") + removed.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + removed.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Серийный номер: ") + removed.text(&DeviceRecord::serial_dec));
    devices_.remove_device(removed);
    log_message(QStringLiteral("✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."));
}

FirmwareUpdateJob *DeviceSession::update_firmware(const DeviceRecord &device, const QString &firmware_file)
{
    auto *job = new FirmwareUpdateJob(guard_, gate_, device, firmware_file,
                                      {timings_.flash_start_delay, timings_.flash_completion_delay}, this);
    connect(job, &DeviceJob::result, this, [this, job, device](DeviceJob::Outcome outcome) {
        if (outcome != DeviceJob::Outcome::Succeeded)
            return;
        // The row shows what the device runs now: one ordinary details query, once the update is over for
        // the window too (its box closed, its panel let go).
        connect(job, &DeviceJob::finished, this,
                [this, device] { query_device(devices_.find_device_row(device), device, std::chrono::milliseconds(0)); });
    });
    operations_.start(job, FIRMWARE_UPDATE_HOLDS);
    return job;
}

DeviceRestoreJob *DeviceSession::restore_device(const DeviceRecord &device)
{
    auto *job = new DeviceRestoreJob(guard_, gate_, device, DEFAULT_BAUD_RATES, this);
    operations_.start(job, ADDRESS_CHANGE_HOLDS);
    return job;
}

AddressPlanJob *DeviceSession::assign_addresses(const QList<AddressPlanJob::Step> &steps)
{
    auto *job = new AddressPlanJob(guard_, gate_, steps, this);
    connect(job, &AddressPlanJob::step_finished, this, [this, job](int index, bool changed) {
        if (changed)
            apply_new_address(job->step(index).device, job->step(index).new_address);
    });
    operations_.start(job, ADDRESS_CHANGE_HOLDS);
    return job;
}

FirmwareCampaignJob *DeviceSession::update_firmware_campaign(const QList<FirmwarePlanRow> &rows, bool first_alone,
                                                            std::optional<int> max_failures)
{
    FirmwareCampaignJob::Settings settings{
        first_alone, {timings_.details_query_timeout, {timings_.flash_start_delay, timings_.flash_completion_delay}}};
    settings.max_failures = max_failures;
    auto *job = new FirmwareCampaignJob(guard_, gate_, rows, settings, this);
    connect(job, &FirmwareCampaignJob::details_answered, this, [this](const DeviceRecord &device, const DeviceInfo &info) {
        devices_.update_device_info(devices_.find_device_row(device), info);
    });
    operations_.start(job, FIRMWARE_UPDATE_HOLDS);
    return job;
}

FirmwareDownloadJob *DeviceSession::download_firmware(const QString &signature, const QString &folder)
{
    auto *job = new FirmwareDownloadJob(firmware_server_, signature, folder, timings_.download_timeout, this);
    download_ = job;
    job->start();
    return job;
}

LatestFirmwareJob *DeviceSession::download_latest_firmware(const QStringList &signatures, const QString &folder)
{
    auto *job = new LatestFirmwareJob(firmware_server_, signatures, folder, timings_.download_timeout, this);
    latest_download_ = job;
    job->start();
    return job;
}

void DeviceSession::wind_down()
{
    operations_.wind_down();
    details_.end_all();
    if (search_) {
        search_->disconnect(this);
        search_->kill();
        set_scanning(false);
    }
    if (download_)
        download_->kill();
    if (latest_download_)
        latest_download_->kill();
    if (!operations_.is_under_way()) {
        QTimer::singleShot(0, this, &DeviceSession::wound_down);
        return;
    }
    // From the loop: the result that ended the last operation is still being told.
    connect(
        &operations_, &RunningOperations::all_ended, this,
        [this] { QTimer::singleShot(0, this, &DeviceSession::wound_down); }, Qt::SingleShotConnection);
}

void DeviceSession::shut_down(const QString &occasion)
{
    // Nothing waiting may have a port that the work ended here lets go.
    gate_.close();
    // One that has told its result, and still shows it, is over: nothing of it is cut.
    if (const std::optional<QString> operation = active_operation(); operation && operations_.is_under_way())
        log_message(QStringLiteral("🛑 Операция прервана %1: %2").arg(occasion, *operation));
    operations_.kill_all();
    details_.end_all();
    if (search_) {
        search_->disconnect(this);
        search_->kill();
    }
    if (download_)
        download_->kill();
    if (latest_download_)
        latest_download_->kill();
}
