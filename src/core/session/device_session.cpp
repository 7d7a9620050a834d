#include "core/session/device_session.h"

#include "core/app/log.h"
#include "core/jobs/address_change_job.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/scan_job.h"
#include "core/jobs/speed_change_job.h"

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
    connect(&operations_, &RunningOperations::search_held, this, [this](bool held) {
        search_held_ = held;
        emit search_held(held);
    });
    connect(&operations_, &RunningOperations::panel_held, this, &DeviceSession::panel_held);
}

DeviceSession::~DeviceSession()
{
    // The jobs are children: they go before the guard and the gate they refer to.
    operations_.kill_all();
    details_.end_all();
    qDeleteAll(findChildren<DeviceJob *>(QString(), Qt::FindDirectChildrenOnly));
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
    return scan_ && scan_->is_tool_running();
}

QString DeviceSession::scan_start_error() const
{
    return scan_ ? scan_->start_error() : QString();
}

void DeviceSession::drop_previous_scan()
{
    if (speed_search_)
        end_speed_search();
    if (scan_) {
        scan_->disconnect(this);
        scan_->kill();
        scan_->deleteLater();
    }
}

ScanJob *DeviceSession::create_scan(const QString &port, const QString &baud_rate, const SearchSettings &settings)
{
    auto *job = new ScanJob(gate_, port, baud_rate, settings.debug_mode, settings.legacy_mode, this);
    scan_ = job;
    connect(job, &ScanJob::blocks_found, &devices_, &DeviceListModel::show_scan_blocks);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) {
        if (outcome != DeviceJob::Outcome::NotStarted)
            return;
        set_scanning(false);
        emit scan_not_started(job->command().value(0), job->start_error());
    });
    devices_.begin_scan_rows();
    return job;
}

bool DeviceSession::start_search(const SearchSettings &settings)
{
    drop_previous_scan();
    if (settings.all_speeds)
        return start_speed_search(settings);
    ScanJob *job = create_scan(settings.serial_port, settings.baud_rate, settings);
    // The scan's first output replaces the port's rows; later output only adds and completes rows.
    connect(job, &ScanJob::output_began, this, [this, job] { devices_.remove_devices_by_port(job->port()); });
    connect(job, &ScanJob::finished, this, &DeviceSession::on_scan_finished);
    set_scanning(true);
    if (job->start())
        return true;
    set_scanning(false);
    // Without it, a scanner that cannot start looks like a search that found nothing.
    emit scan_not_started(job->command().value(0), job->start_error());
    return false;
}

bool DeviceSession::start_speed_search(const SearchSettings &settings)
{
    speed_search_ = SpeedSearch{settings, DEFAULT_BAUD_RATES, -1, {}, gate_.new_ticket(), false};
    // The rows of every speed stand together: the port's old rows go once, now.
    devices_.remove_devices_by_port(settings.serial_port);
    set_scanning(true);
    const QString port = settings.serial_port;
    if (gate_.take(port, speed_search_->ticket, PortGate::Use::Scan, [this] { start_next_speed(); }))
        return start_next_speed();
    log_message(port_wait_line(port, gate_.holder(port).value_or(PortGate::Use::Query), QStringLiteral("поиск устройств")));
    return true;
}

bool DeviceSession::start_next_speed()
{
    SpeedSearch &search = *speed_search_;
    ++search.current;
    const QString speed = search.speeds[search.current];
    emit speed_scan_started(speed, search.current + 1, static_cast<int>(search.speeds.size()));
    // The previous speed's scan has ended; its job goes once its own notification is over.
    if (scan_)
        scan_->deleteLater();
    ScanJob *job = create_scan(search.settings.serial_port, speed, search.settings);
    job->set_port_held(true);
    connect(job, &ScanJob::finished, this, &DeviceSession::on_speed_scan_finished);
    if (job->start())
        return true;
    end_speed_search();
    set_scanning(false);
    emit scan_not_started(job->command().value(0), job->start_error());
    return false;
}

void DeviceSession::on_speed_scan_finished()
{
    SpeedSearch &search = *speed_search_;
    const QString port = search.settings.serial_port;
    const QString speed = search.speeds[search.current];
    // Each speed's scan ends as a search at that speed does; its details wait for the port until the last.
    end_scan(port, speed);
    search.found.append({speed, static_cast<int>(devices_.devices_on_line(port, speed).size())});
    if (!search.stopped && search.current + 1 < search.speeds.size()) {
        start_next_speed();
        return;
    }
    const QString summary = speed_search_summary(search.found);
    log_message(summary.startsWith(QStringLiteral("❌")) ? summary : QStringLiteral("✅ ") + summary);
    end_speed_search();
    set_scanning(false);
    emit speed_search_finished(summary);
}

void DeviceSession::end_speed_search()
{
    if (!speed_search_)
        return;
    const PortGate::Ticket ticket = speed_search_->ticket;
    speed_search_.reset();
    gate_.release(ticket);
}

QString speed_search_summary(const QList<QPair<QString, int>> &found)
{
    QStringList speeds;
    int total = 0;
    for (const auto &[speed, count] : found) {
        if (count == 0)
            continue;
        speeds << QStringLiteral("%1: %2").arg(speed).arg(count);
        total += count;
    }
    if (total == 0)
        return QStringLiteral("❌ Устройства не найдены");
    return QStringLiteral("Найдено устройств: %1 (%2)").arg(total).arg(speeds.join(QStringLiteral(", ")));
}

void DeviceSession::stop_search()
{
    log_message(QStringLiteral("🛑 Поиск устройств остановлен"));
    if (speed_search_) {
        speed_search_->stopped = true;
        // Still waiting for the port: nothing was scanned, and nothing will be.
        if (speed_search_->current < 0)
            end_speed_search();
    }
    if (scan_)
        scan_->stop();
    set_scanning(false);
}

void DeviceSession::read_scan_output(const QString &text)
{
    if (scan_)
        scan_->read_stdout(text);
}

void DeviceSession::read_scan_end(int exit_code)
{
    if (scan_)
        scan_->read_end(exit_code);
}

void DeviceSession::on_scan_finished()
{
    end_scan(scan_->port(), std::nullopt);
    set_scanning(false);
}

void DeviceSession::end_scan(const QString &port, const std::optional<QString> &baud_rate)
{
    devices_.begin_scan_rows();
    const int count = devices_.rowCount();
    if (count > 0) {
        log_message(QStringLiteral("✅ Найдено устройств: %1").arg(count));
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
    const int count = devices_.rowCount();
    if (count == 0)
        return;
    log_message(QStringLiteral("🔍 Запускаем получение дополнительной информации для %1 устройств...").arg(count));
    for (int row : devices_.rows_of_port(port)) {
        const DeviceRecord device = *devices_.device_at(row);
        if (!baud_rate || device.baud_rate == baud_rate)
            query_device(row, device, timings_.details_query_spacing);
    }
}

void DeviceSession::query_device(int row, const DeviceRecord &device, std::chrono::milliseconds spacing)
{
    if (row < 0)
        return;
    details_.schedule(row, device, {spacing, timings_.details_query_timeout}, [this, row, device] {
        if (devices_.row_of_queried_device(row, device) < 0)
            return false;
        log_message(QStringLiteral("🔍 Получаем информацию для устройства %1 на порту %2")
                        .arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port)));
        return true;
    });
}

void DeviceSession::on_details_answered(int queried_row, const DeviceRecord &device, const DeviceInfo &info)
{
    const int row = devices_.row_of_queried_device(queried_row, device);
    if (row < 0)
        return;
    DeviceRecord details;
    details.bootloader = info.bootloader;
    details.firmware = info.firmware;
    details.signature = info.signature;
    devices_.update_device_info(row, details);
    emit details_answered(row);
}

bool DeviceSession::start_operation(DeviceJob *job, RunningOperations::Holds holds)
{
    if (operations_.start(job, holds))
        return true;
    report_start_failure(*job);
    job->deleteLater();
    return false;
}

void DeviceSession::report_start_failure(const DeviceJob &job)
{
    const QString error = job.start_error();
    if (!error.isEmpty() && !job.command().isEmpty())
        emit tool_not_started(job.command().first(), error);
}

bool DeviceSession::handle_failure(DeviceJob *job, DeviceJob::Outcome outcome, const QString &message)
{
    // An operation that holds the panel keeps it while its failure is told; the others let go first.
    const QPointer<DeviceJob> ended(job);
    const bool keeps_panel = operations_.holds_panel(job);
    if (outcome == DeviceJob::Outcome::NotStarted) {
        operations_.release(job);
        report_start_failure(*job);
        return true;
    }
    if (outcome != DeviceJob::Outcome::Failed)
        return false;
    if (!keeps_panel)
        operations_.release(job);
    log_message(QStringLiteral("❌ ") + message);
    log_message(QStringLiteral("❌ Ошибка: ") + message);
    emit operation_failed(message);
    if (keeps_panel)
        operations_.release(ended);
    return true;
}

bool DeviceSession::change_address(const DeviceRecord &device, int new_address)
{
    auto *job = new AddressChangeJob(guard_, gate_, device, new_address, this);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        on_address_changed(job, outcome, message);
    });
    const bool started = start_operation(job, ADDRESS_CHANGE_HOLDS);
    if (!started && job->changes_nothing())
        emit address_unchanged(device, new_address);
    return started;
}

void DeviceSession::on_address_changed(AddressChangeJob *job, DeviceJob::Outcome outcome, const QString &message)
{
    const DeviceRecord device = job->device();
    const int new_address = job->new_address();
    const QString old_address = job->old_address();
    if (handle_failure(job, outcome, message))
        return;
    operations_.release(job);
    apply_new_address(device, new_address);
    emit address_changed(device, old_address, new_address);
}

void DeviceSession::apply_new_address(const DeviceRecord &device, int new_address)
{
    // The changed device's row, wherever selections or rescans have moved it since the request.
    const int row = devices_.set_address_by_serial(device.text(&DeviceRecord::port),
                                                   device.text(&DeviceRecord::serial_dec), QString::number(new_address));
    if (row < 0)
        return;
    emit device_address_changed(row, new_address);
    log_message(QStringLiteral("📋 Интерфейс обновлен: адрес изменен на %1").arg(new_address));
}

bool DeviceSession::change_speed(const DeviceRecord &device, const QString &new_speed)
{
    auto *job = new SpeedChangeJob(guard_, gate_, device, new_speed, this);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        on_speed_changed(job, outcome, message);
    });
    const bool started = start_operation(job, SPEED_CHANGE_HOLDS);
    if (!started && job->changes_nothing())
        emit speed_unchanged(device, new_speed);
    return started;
}

void DeviceSession::on_speed_changed(SpeedChangeJob *job, DeviceJob::Outcome outcome, const QString &message)
{
    const DeviceRecord device = job->device();
    const QString old_speed = job->old_speed();
    const QString new_speed = job->new_speed();
    if (handle_failure(job, outcome, message))
        return;
    operations_.release(job);
    devices_.remove_device_after_speed_change(device);
    emit speed_changed(device, old_speed, new_speed);
}

bool DeviceSession::update_firmware(const DeviceRecord &device, const QString &firmware_file)
{
    auto *job = new FirmwareUpdateJob(guard_, gate_, device, firmware_file,
                                      {timings_.flash_start_delay, timings_.flash_completion_delay}, this);
    connect(job, &DeviceJob::progress, this, &DeviceSession::firmware_progress);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        on_firmware_updated(job, outcome, message);
    });
    return start_operation(job, FIRMWARE_UPDATE_HOLDS);
}

void DeviceSession::on_firmware_updated(FirmwareUpdateJob *job, DeviceJob::Outcome outcome, const QString &message)
{
    if (handle_failure(job, outcome, message))
        return;
    const QPointer<DeviceJob> updated(job);
    const DeviceRecord device = job->device();
    emit firmware_updated(device);
    operations_.release(updated);
    // The row shows what the device runs now: one ordinary details query.
    query_device(devices_.find_device_row(device), device, std::chrono::milliseconds(0));
}

bool DeviceSession::assign_addresses(const QList<AddressPlanJob::Step> &steps)
{
    auto *job = new AddressPlanJob(guard_, gate_, steps, this);
    plan_ = job;
    connect(job, &AddressPlanJob::step_started, this, &DeviceSession::plan_step_started);
    connect(job, &AddressPlanJob::step_finished, this, &DeviceSession::on_plan_step_finished);
    connect(job, &DeviceJob::result, this, [this, job] {
        plan_ = nullptr;
        job->disconnect(this);
        operations_.release(job);
        emit plan_ended(*job);
    });
    if (start_operation(job, ADDRESS_CHANGE_HOLDS))
        return true;
    plan_ = nullptr;
    return false;
}

void DeviceSession::on_plan_step_finished(int index, bool changed, const QString &message)
{
    if (changed && plan_) {
        const AddressPlanJob::Step &step = plan_->step(index);
        apply_new_address(step.device, step.new_address);
    }
    emit plan_step_finished(index, changed, message);
}

void DeviceSession::stop_address_plan()
{
    if (plan_)
        plan_->stop();
}

void DeviceSession::download_firmware(const QString &signature, const QString &folder)
{
    auto *job = new FirmwareDownloadJob(firmware_server_, signature, folder, timings_.download_timeout, this);
    download_ = job;
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        download_ = nullptr;
        emit download_ended(outcome == DeviceJob::Outcome::Succeeded, job->file_path(), message);
        job->deleteLater();
    });
    job->start();
}

void DeviceSession::abort_operation()
{
    const std::optional<QString> operation = active_operation();
    if (!operation)
        return;
    log_message(QStringLiteral("🛑 Операция прервана при закрытии окна: ") + *operation);
    const bool plan_running = plan_ != nullptr;
    operations_.kill_all();
    plan_ = nullptr;
    if (plan_running)
        emit plan_gone();
}

void DeviceSession::end_background_work()
{
    details_.end_all();
    if (download_) {
        download_->kill();
        download_->deleteLater();
        download_ = nullptr;
    }
}
