#include "ui/tabs/groups_device_search/found_devices.h"

#include "core/firmware_files.h"
#include "core/jobs/address_change_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/speed_change_job.h"
#include "core/log.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/address_plan_wiring.h"
#include "ui/tabs/groups_device_search/device_control_group.h"
#include "ui/tabs/groups_device_search/device_info_group.h"
#include "ui/tabs/groups_device_search/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_update_group.h"
#include "ui/tabs/groups_device_search/devices_table_group.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// What each operation holds while it runs. An address change holds Search while its tool runs; a firmware
// update holds the panel and Search until its result box is closed; a speed change holds nothing.
constexpr RunningOperations::Holds ADDRESS_CHANGE_HOLDS{true, false};
constexpr RunningOperations::Holds SPEED_CHANGE_HOLDS{false, false};
constexpr RunningOperations::Holds FIRMWARE_UPDATE_HOLDS{true, true};
} // namespace

GroupFoundDevices::GroupFoundDevices(QWidget *parent)
    : QGroupBox(QStringLiteral("Настройка устройств"), parent)
    , details_refresh_(operation_manager.port_gate)
    , firmware_server_(FIRMWARE_SERVER_URL)
{
    setAccessibleName(title());
    _create_components();
    _setup_layout();
    _setup_connections();
}

void GroupFoundDevices::_create_components()
{
    devices_table = new DevicesTableGroup(this);
    device_info = new DeviceInfoGroup(this);
    device_control = new DeviceControlGroup(this);
    device_speed = new DeviceSpeedGroup(this);
    device_update = new DeviceUpdateGroup(this);
}

void GroupFoundDevices::_setup_layout()
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(devices_table, 1);
    auto *groups_row = new QHBoxLayout;
    groups_row->addWidget(device_info);
    groups_row->addWidget(device_control);
    groups_row->addWidget(device_speed);
    groups_row->addWidget(device_update);
    groups_row->addStretch();
    layout->addLayout(groups_row, 0);
    layout->setAlignment(groups_row, Qt::AlignTop);
}

void GroupFoundDevices::_setup_connections()
{
    connect(devices_table, &DevicesTableGroup::on_device_selected, this, &GroupFoundDevices::_on_device_selected);
    connect(device_info, &DeviceInfoGroup::status_message, this, &GroupFoundDevices::status_message);
    connect(device_control, &DeviceControlGroup::on_change_address, this, &GroupFoundDevices::_on_change_address);
    AddressPlanWiring::connect_panel(*this);
    connect(device_speed, &DeviceSpeedGroup::on_change_speed, this, &GroupFoundDevices::_on_change_speed);
    connect(device_update, &DeviceUpdateGroup::on_select_firmware, this, &GroupFoundDevices::_on_select_firmware);
    connect(device_update, &DeviceUpdateGroup::on_update_firmware, this, &GroupFoundDevices::_on_update_firmware);
    connect(device_update, &DeviceUpdateGroup::on_download_firmware, this, &GroupFoundDevices::_on_download_firmware);
    connect(device_update, &DeviceUpdateGroup::firmware_downloaded, this, &GroupFoundDevices::_on_firmware_downloaded);
    connect(&details_refresh_, &DetailsRefresh::answered, this, &GroupFoundDevices::_on_details_answered);
    connect(&operations_, &RunningOperations::search_held, this, [this](bool held) { _set_search_enabled(!held); });
    // Only a firmware update holds the panel: the update group shows its state for as long.
    connect(&operations_, &RunningOperations::panel_held, this, [this](bool held) {
        device_update->set_update_in_progress(held);
        _set_control_panel_enabled(!held);
    });
}

void GroupFoundDevices::set_search_button(QPushButton *button)
{
    search_button_ = button;
}

void GroupFoundDevices::set_timings(const Timings &timings)
{
    timings_ = timings;
    device_info->set_timings(timings);
}

void GroupFoundDevices::set_firmware_file_chooser(std::function<QString()> chooser)
{
    device_update->set_firmware_file_chooser(std::move(chooser));
}

void GroupFoundDevices::set_settings(AppSettings *settings)
{
    devices_table->set_settings(settings);
    device_update->set_settings(settings);
}

void GroupFoundDevices::set_firmware_server(const QString &server)
{
    firmware_server_ = server;
}

bool GroupFoundDevices::is_operation_running() const
{
    return operation_manager.process_manager.is_running();
}

std::optional<QString> GroupFoundDevices::active_operation() const
{
    return operations_.active_description();
}

QString GroupFoundDevices::active_operation_risk() const
{
    return operations_.active_risk();
}

void GroupFoundDevices::end_background_work()
{
    details_refresh_.end_all();
    device_update->end_download();
}

bool GroupFoundDevices::_handle_late_start_failure(DeviceJob *job, DeviceJob::Outcome outcome)
{
    if (outcome != DeviceJob::Outcome::NotStarted)
        return false;
    operations_.release(job);
    _report_start_failure(*job);
    return true;
}

void GroupFoundDevices::abort_operation()
{
    const std::optional<QString> operation = active_operation();
    if (!operation)
        return;
    log_message(QStringLiteral("🛑 Операция прервана при закрытии окна: ") + *operation);
    operations_.kill_all();
}

bool GroupFoundDevices::_start_operation(DeviceJob *job, RunningOperations::Holds holds)
{
    if (refuse_inaccessible_port(this, job->port())) {
        job->deleteLater();
        return false;
    }
    if (operations_.start(job, holds))
        return true;
    _report_start_failure(*job);
    return false;
}

void GroupFoundDevices::_report_start_failure(const DeviceJob &job)
{
    const QString error = job.start_error();
    if (!error.isEmpty() && !job.command().isEmpty())
        show_tool_start_failure(this, job.command().first(), error);
}

bool GroupFoundDevices::_confirm_address_is_free(const DeviceRecord &device, int new_address)
{
    const std::optional<DeviceRecord> other = devices_table->find_device_at(
        device.text(&DeviceRecord::port), device.text(&DeviceRecord::baud_rate), QString::number(new_address));
    return !other || device_control->confirm_taken_address(*other, new_address);
}

void GroupFoundDevices::_set_search_enabled(bool enabled)
{
    if (search_button_)
        search_button_->setEnabled(enabled);
}

void GroupFoundDevices::parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate)
{
    devices_table->parse_and_add_devices(output, port, baud_rate);
}

void GroupFoundDevices::add_device(const DeviceRecord &device)
{
    devices_table->add_device(device);
}

std::optional<DeviceRecord> GroupFoundDevices::get_selected_device() const
{
    return devices_table->get_selected_device();
}

void GroupFoundDevices::remove_devices_by_port(const QString &port)
{
    devices_table->remove_devices_by_port(port);
}

int GroupFoundDevices::device_count() const
{
    return devices_table->row_count();
}

void GroupFoundDevices::begin_scan_rows()
{
    devices_table->begin_scan_rows();
}

void GroupFoundDevices::show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    devices_table->show_scan_blocks(updates);
}

void GroupFoundDevices::get_devices_additional_info(const QString &port)
{
    const int count = devices_table->row_count();
    if (count == 0)
        return;
    log_message(QStringLiteral("🔍 Запускаем получение дополнительной информации для %1 устройств...").arg(count));
    for (int row = 0; row < count; ++row) {
        const std::optional<DeviceRecord> device = devices_table->get_device_by_row(row);
        if (device && device->port == port)
            _query_details(row, *device, timings_.details_query_spacing);
    }
}

void GroupFoundDevices::_query_details(int row, const DeviceRecord &device, std::chrono::milliseconds spacing)
{
    if (row < 0)
        return;
    details_refresh_.schedule(row, device, {spacing, timings_.details_query_timeout}, [this, row, device] {
        if (devices_table->row_of_queried_device(row, device) < 0)
            return false;
        log_message(QStringLiteral("🔍 Получаем информацию для устройства %1 на порту %2")
                        .arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port)));
        return true;
    });
}

void GroupFoundDevices::_on_details_answered(int queried_row, const DeviceRecord &device, const DeviceInfo &info)
{
    const int row = devices_table->row_of_queried_device(queried_row, device);
    if (row < 0)
        return;
    DeviceRecord details;
    details.bootloader = info.bootloader;
    details.firmware = info.firmware;
    details.signature = info.signature;
    devices_table->update_device_info(row, details);
    if (row == devices_table->current_row())
        device_info->update_device_info(devices_table->get_selected_device());
}

void GroupFoundDevices::_on_device_selected(const std::optional<DeviceRecord> &device)
{
    if (!device) {
        device_info->update_device_info(std::nullopt);
        device_update->show_compatibility(std::nullopt);
        return;
    }
    device_info->update_device_info(device);
    device_control->update_current_address(device->modbus_id);
    device_speed->update_current_speed(device->baud_rate);
    const QString path = device_update->get_firmware_file();
    if (!path.isEmpty())
        _show_compatibility_verdict(device->text(&DeviceRecord::signature), path);
}

void GroupFoundDevices::_show_compatibility_verdict(const QString &signature, const QString &firmware_file)
{
    if (!is_signature_available(signature))
        return;
    device_update->show_compatibility(check_firmware_compatible(signature, firmware_file)
                                          ? QStringLiteral("✅ Прошивка совместима")
                                          : QStringLiteral("❌ Прошивка несовместима с ") + signature);
}

void GroupFoundDevices::_set_control_panel_enabled(bool enabled)
{
    for (QWidget *widget : {static_cast<QWidget *>(device_info), static_cast<QWidget *>(device_control),
                            static_cast<QWidget *>(device_speed), static_cast<QWidget *>(device_update),
                            static_cast<QWidget *>(devices_table)})
        widget->setEnabled(enabled);
}

void GroupFoundDevices::_handle_operation_error(DeviceJob *job, const QString &message)
{
    log_message(QStringLiteral("❌ Ошибка: ") + message);
    // The box's own event loop may see the job go.
    const QPointer<DeviceJob> failed(job);
    CustomMessageBox::critical(this, QStringLiteral("Ошибка операции"),
                               QStringLiteral("Упс, произошла ошибка:\n\n%1\n\nПожалуйста, обратитесь в поддержку.")
                                   .arg(message));
    _reset_operation_state(failed);
}

void GroupFoundDevices::_fail_operation(DeviceJob *job, const QString &message)
{
    log_message(QStringLiteral("❌ ") + message);
    _handle_operation_error(job, message);
}

void GroupFoundDevices::_reset_operation_state(DeviceJob *job)
{
    operations_.release(job);
}

void GroupFoundDevices::_on_change_address(int new_address)
{
    const std::optional<DeviceRecord> device = get_selected_device();
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Устройство не выбрано"),
                                  QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
        return;
    }
    log_operation_banner(QStringLiteral("Смена адреса устройства"), *device,
                   QStringLiteral("Новый адрес: %1").arg(new_address));
    const QString old_address = device->text(&DeviceRecord::modbus_id);
    if (old_address == QString::number(new_address)) {
        CustomMessageBox::warning(this, QStringLiteral("Совпадение адреса"),
                                  QStringLiteral("Адрес устройства совпадает\n\nУстройство: %1\nТекущий адрес: %2\n"
                                                 "Новый адрес: %3\n\nУкажите другой адрес для смены.")
                                      .arg(device->text(&DeviceRecord::model), old_address, QString::number(new_address)));
        return;
    }
    if (!_confirm_address_is_free(*device, new_address))
        return;
    auto *job = new AddressChangeJob(operation_manager, *device, new_address, this);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        _on_address_changed(job, outcome, message);
    });
    _start_operation(job, ADDRESS_CHANGE_HOLDS);
}

void GroupFoundDevices::_on_address_changed(AddressChangeJob *job, DeviceJob::Outcome outcome,
                                            const QString &message)
{
    const DeviceRecord device = job->device();
    const int new_address = job->new_address();
    const QString old_address = job->old_address();
    if (_handle_late_start_failure(job, outcome))
        return;
    operations_.release(job);
    if (outcome == DeviceJob::Outcome::Failed) {
        _fail_operation(job, message);
        return;
    }
    _update_device_address_in_table(new_address, device);
    CustomMessageBox::information(this, QStringLiteral("Смена адреса"),
                                  QStringLiteral("Адрес устройства был изменен\n\nТекущий адрес: %1\nНовый адрес: %2")
                                      .arg(old_address)
                                      .arg(new_address));
}

void GroupFoundDevices::_update_device_address_in_table(int new_address, const DeviceRecord &device)
{
    // The changed device's row, wherever selections or rescans have moved it since the request.
    const QString text = QString::number(new_address);
    const int row = devices_table->set_address_by_serial(device.text(&DeviceRecord::port),
                                                         device.text(&DeviceRecord::serial_dec), text);
    if (row < 0)
        return;
    if (devices_table->current_row() == row) {
        device_info->show_address(text);
        device_control->update_current_address(new_address);
    }
    log_message(QStringLiteral("📋 Интерфейс обновлен: адрес изменен на %1").arg(new_address));
}

void GroupFoundDevices::_on_change_speed(const QString &new_speed)
{
    const std::optional<DeviceRecord> device = get_selected_device();
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Устройство не выбрано"),
                                  QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
        return;
    }
    log_operation_banner(QStringLiteral("Смена скорости устройства"), *device, QStringLiteral("Новая скорость: ") + new_speed);
    const QString old_speed = device->text(&DeviceRecord::baud_rate);
    if (old_speed == new_speed) {
        CustomMessageBox::warning(this, QStringLiteral("Совпадение скорости"),
                                  QStringLiteral("Скорость устройства совпадает\n\nУстройство: %1\nТекущая скорость: %2\n"
                                                 "Новая скорость: %3\n\nУкажите другую скорость для смены.")
                                      .arg(device->text(&DeviceRecord::model), old_speed, new_speed));
        return;
    }
    auto *job = new SpeedChangeJob(operation_manager, *device, new_speed, this);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        _on_speed_changed(job, outcome, message);
    });
    _start_operation(job, SPEED_CHANGE_HOLDS);
}

void GroupFoundDevices::_on_speed_changed(SpeedChangeJob *job, DeviceJob::Outcome outcome,
                                          const QString &message)
{
    const DeviceRecord device = job->device();
    const QString old_speed = job->old_speed();
    const QString new_speed = job->new_speed();
    if (_handle_late_start_failure(job, outcome))
        return;
    operations_.release(job);
    if (outcome == DeviceJob::Outcome::Failed) {
        _fail_operation(job, message);
        return;
    }
    _remove_device_after_speed_change(device);
    CustomMessageBox::information(this, QStringLiteral("Смена скорости"),
                                  QStringLiteral("Скорость устройства была изменена\n\nТекущая скорость: %1\n"
                                                 "Новая скорость: %2")
                                      .arg(old_speed, new_speed));
}

void GroupFoundDevices::_remove_device_after_speed_change(const DeviceRecord &device)
{
    // The groups show the selected device: they empty only when it is the one that goes.
    if (!devices_table->remove_device_after_speed_change(device))
        return;
    device_info->update_device_info(std::nullopt);
    device_update->show_compatibility(std::nullopt);
    device_update->clear_firmware_file();
}

void GroupFoundDevices::_on_select_firmware()
{
    const std::optional<QString> path = device_update->choose_firmware_file();
    const std::optional<DeviceRecord> device = get_selected_device();
    if (path && device)
        _show_compatibility_verdict(device->text(&DeviceRecord::signature), *path);
}

void GroupFoundDevices::_on_update_firmware()
{
    const std::optional<DeviceRecord> device = get_selected_device();
    const QString firmware_file = device_update->get_firmware_file();
    if (device_update->refuse_update(device))
        return;
    log_operation_banner(QStringLiteral("Обновление прошивки"), *device, QStringLiteral("Файл: ") + firmware_file);
    auto *job = new FirmwareUpdateJob(operation_manager, *device, firmware_file,
                                      {timings_.flash_start_delay, timings_.flash_completion_delay}, this);
    connect(job, &DeviceJob::progress, device_update, &DeviceUpdateGroup::update_progress);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        _on_firmware_updated(job, outcome, message);
    });
    _start_operation(job, FIRMWARE_UPDATE_HOLDS);
}

void GroupFoundDevices::_on_firmware_updated(FirmwareUpdateJob *job, DeviceJob::Outcome outcome,
                                             const QString &message)
{
    if (_handle_late_start_failure(job, outcome))
        return;
    if (outcome == DeviceJob::Outcome::Failed) {
        _fail_operation(job, message);
        return;
    }
    const QPointer<DeviceJob> updated(job);
    const DeviceRecord device = job->device();
    CustomMessageBox::information(this, QStringLiteral("Обновление прошивки"), QStringLiteral("Прошивка успешно обновлена!"));
    _reset_operation_state(updated);
    // The row shows what the device runs now: one ordinary details query.
    _query_details(devices_table->find_device_row(device), device, std::chrono::milliseconds(0));
}

void GroupFoundDevices::_on_download_firmware()
{
    const std::optional<DeviceRecord> device = get_selected_device();
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбрано устройство"),
                                  QStringLiteral("Пожалуйста, выберите устройство для скачивания прошивки."));
        return;
    }
    const QString signature = device->text(&DeviceRecord::signature);
    if (!is_signature_usable_for_download(signature)) {
        CustomMessageBox::warning(this, QStringLiteral("Сигнатура недоступна"),
                                  QStringLiteral("Сигнатура прошивки не доступна для выбранного устройства."));
        return;
    }
    log_message(QStringLiteral("🔍 Начинаем скачивание прошивки для сигнатуры: ") + signature);
    device_update->download_firmware(signature, firmware_server_, timings_.download_start_delay,
                                     timings_.download_timeout);
}

void GroupFoundDevices::_on_firmware_downloaded(const QString &file_path)
{
    // The verdict is for the device selected now, whichever the download was started for.
    if (const std::optional<DeviceRecord> device = get_selected_device()) {
        const QString selected = device->text(&DeviceRecord::signature);
        const bool fits = check_firmware_compatible(selected, file_path);
        device_update->show_compatibility(fits ? QStringLiteral("✅ Прошивка совместима")
                                               : QStringLiteral("❌ Несовместимая прошивка! Устройство: ") + selected);
        device_update->allow_update(fits);
    }
}
