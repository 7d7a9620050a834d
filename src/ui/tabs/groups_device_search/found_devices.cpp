#include "ui/tabs/groups_device_search/found_devices.h"

#include "core/firmware_files.h"
#include "core/jobs/address_change_job.h"
#include "core/jobs/device_details_job.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/speed_change_job.h"
#include "core/log.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/device_control_group.h"
#include "ui/tabs/groups_device_search/device_info_group.h"
#include "ui/tabs/groups_device_search/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_update_group.h"
#include "ui/tabs/groups_device_search/devices_table_group.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// What each operation holds while it runs. An address change holds Search while its tool runs; a firmware
// update holds the panel and Search until its result box is closed; a speed change holds nothing.
constexpr bool HOLDS_SEARCH = true;
constexpr bool HOLDS_PANEL = true;
constexpr bool UNTIL_BOX_CLOSED = true;
} // namespace

GroupFoundDevices::GroupFoundDevices(QWidget *parent)
    : QGroupBox(QStringLiteral("Настройка устройств"), parent)
    , firmware_server_(FIRMWARE_SERVER_URL)
{
    setAccessibleName(title());
    _create_components();
    _setup_layout();
    _setup_connections();
    choose_firmware_file_ = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Выберите файл прошивки"), QString(),
                                            QStringLiteral("Firmware Files (*.wbfw);;All Files (*)"));
    };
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
    connect(device_speed, &DeviceSpeedGroup::on_change_speed, this, &GroupFoundDevices::_on_change_speed);
    connect(device_update, &DeviceUpdateGroup::on_select_firmware, this, &GroupFoundDevices::_on_select_firmware);
    connect(device_update, &DeviceUpdateGroup::on_update_firmware, this, &GroupFoundDevices::_on_update_firmware);
    connect(device_update, &DeviceUpdateGroup::on_download_firmware, this, &GroupFoundDevices::_on_download_firmware);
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
    choose_firmware_file_ = std::move(chooser);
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
    for (auto it = operations_.crbegin(); it != operations_.crend(); ++it) {
        if (it->job)
            return it->job->description();
    }
    return std::nullopt;
}

QString GroupFoundDevices::active_operation_risk() const
{
    for (auto it = operations_.crbegin(); it != operations_.crend(); ++it) {
        if (it->job)
            return it->job->interruption_risk();
    }
    return QString();
}

void GroupFoundDevices::end_background_work()
{
    for (const QPointer<DeviceDetailsJob> &job : std::exchange(details_jobs_, {})) {
        if (job) {
            job->kill();
            job->deleteLater();
        }
    }
    if (download_job_) {
        download_job_->kill();
        download_job_->deleteLater();
        download_job_ = nullptr;
    }
}

bool GroupFoundDevices::_handle_late_start_failure(DeviceJob *job, DeviceJob::Outcome outcome)
{
    if (outcome != DeviceJob::Outcome::NotStarted)
        return false;
    if (qobject_cast<FirmwareUpdateJob *>(job))
        device_update->set_update_in_progress(false);
    _release_operation(job);
    _report_start_failure(*job);
    return true;
}

void GroupFoundDevices::abort_operation()
{
    const std::optional<QString> operation = active_operation();
    if (!operation)
        return;
    log_message(QStringLiteral("🛑 Операция прервана при закрытии окна: ") + *operation);
    for (const RunningOperation &running : std::exchange(operations_, {})) {
        if (!running.job)
            continue;
        running.job->kill();
        running.job->deleteLater();
    }
}

bool GroupFoundDevices::_start_operation(DeviceJob *job, Holds holds)
{
    operations_.append({job, holds});
    if (holds.search)
        _set_search_enabled(false);
    if (holds.panel)
        _set_control_panel_enabled(false);
    if (!job->start()) {
        _release_operation(job);
        _report_start_failure(*job);
        return false;
    }
    return true;
}

void GroupFoundDevices::_release_operation(DeviceJob *job)
{
    Holds released;
    for (qsizetype i = operations_.size() - 1; i >= 0; --i) {
        // A row whose job is gone holds nothing either.
        if (operations_[i].job == job || !operations_[i].job) {
            const Holds holds = operations_.takeAt(i).holds;
            released.search = released.search || holds.search;
            released.panel = released.panel || holds.panel;
        }
    }
    bool search_held = false;
    bool panel_held = false;
    for (const RunningOperation &running : operations_) {
        search_held = search_held || running.holds.search;
        panel_held = panel_held || running.holds.panel;
    }
    if (released.search && !search_held)
        _set_search_enabled(true);
    if (released.panel && !panel_held)
        _set_control_panel_enabled(true);
    if (job)
        job->deleteLater();
}

void GroupFoundDevices::_report_start_failure(const DeviceJob &job)
{
    const QString error = job.start_error();
    if (!error.isEmpty() && !job.command().isEmpty())
        show_tool_start_failure(this, job.command().first(), error);
}

bool GroupFoundDevices::_confirm_address_is_free(const DeviceRecord &device, int new_address)
{
    const QString address = QString::number(new_address);
    for (int row = 0; row < devices_table->row_count(); ++row) {
        const DeviceRecord other = *devices_table->get_device_by_row(row);
        if (other.text(&DeviceRecord::port) != device.text(&DeviceRecord::port)
            || other.text(&DeviceRecord::baud_rate) != device.text(&DeviceRecord::baud_rate)
            || other.text(&DeviceRecord::modbus_id) != address)
            continue;
        const bool confirmed = CustomMessageBox::ask_yes_no(
            this, QStringLiteral("Адрес занят"),
            QStringLiteral("Адрес %1 уже занят другим устройством на этом порту и скорости:\n\n"
                           "Устройство: %2\nСерийный номер: %3\n\n"
                           "Два устройства с одним адресом на одной линии нельзя различить обычными запросами.\n\n"
                           "Всё равно сменить адрес?")
                .arg(address, other.text(&DeviceRecord::model), other.text(&DeviceRecord::serial_dec)));
        if (!confirmed)
            log_message(QStringLiteral("⚠️ Смена адреса отменена: адрес %1 уже занят").arg(address));
        return confirmed;
    }
    return true;
}

void GroupFoundDevices::_set_search_enabled(bool enabled)
{
    if (search_button_)
        search_button_->setEnabled(enabled);
}

// ---------------------------------------------------------------- table delegations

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

// ---------------------------------------------------------------- details refresh

void GroupFoundDevices::get_devices_additional_info(const QString &port)
{
    const int count = devices_table->row_count();
    if (count == 0)
        return;
    log_message(QStringLiteral("🔍 Запускаем получение дополнительной информации для %1 устройств...").arg(count));
    for (int row = 0; row < count; ++row) {
        const std::optional<DeviceRecord> device = devices_table->get_device_by_row(row);
        if (!device || device->port != port)
            continue;
        QTimer::singleShot(timings_.details_query_spacing * row, this, [this, row, device = *device] {
            _update_device_info(row, device);
        });
    }
}

int GroupFoundDevices::_row_of_queried_device(int row, const DeviceRecord &device) const
{
    // Rows may have moved since the refresh began: the answer belongs to the queried device's row,
    // which is still the row it was asked for unless that now holds another device.
    const std::optional<DeviceRecord> at_row = devices_table->get_device_by_row(row);
    if (at_row && at_row->text(&DeviceRecord::port) == device.text(&DeviceRecord::port)
        && at_row->text(&DeviceRecord::modbus_id) == device.text(&DeviceRecord::modbus_id)
        && at_row->text(&DeviceRecord::serial_dec) == device.text(&DeviceRecord::serial_dec)
        && at_row->text(&DeviceRecord::model) == device.text(&DeviceRecord::model))
        return row;
    return devices_table->find_device_row(device);
}

void GroupFoundDevices::_update_device_info(int queried_row, const DeviceRecord &device)
{
    if (_row_of_queried_device(queried_row, device) < 0)
        return;
    log_message(QStringLiteral("🔍 Получаем информацию для устройства %1 на порту %2")
                    .arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port)));
    auto *job = new DeviceDetailsJob(operation_manager.port_gate, device, timings_.details_query_timeout, this);
    details_jobs_.append(job);
    connect(job, &DeviceJob::result, this, [this, job, queried_row] {
        details_jobs_.removeAll(job);
        _on_details_result(queried_row, *job);
        job->deleteLater();
    });
    job->start();
}

void GroupFoundDevices::_on_details_result(int queried_row, const DeviceDetailsJob &job)
{
    const int row = _row_of_queried_device(queried_row, job.device());
    if (row < 0)
        return;
    DeviceRecord details;
    details.bootloader = job.info().bootloader;
    details.firmware = job.info().firmware;
    details.signature = job.info().signature;
    devices_table->update_device_info(row, details);
}

// ---------------------------------------------------------------- selection and shared operation frame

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
                                          : QStringLiteral("❌ Прошивка несовместимо c ") + signature);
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
    // A firmware update (or a job already gone, as only the update's is after its box) ends the update state.
    if (!job || qobject_cast<FirmwareUpdateJob *>(job))
        device_update->set_update_in_progress(false);
    _release_operation(job);
}

void GroupFoundDevices::_log_operation(const QString &operation, const DeviceRecord &device, const QString &extra)
{
    const QString frame = QStringLiteral("+") + QString(42, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" ") + operation + QStringLiteral(":"));
    log_message(QStringLiteral("  * Устройство     : ") + device.text(&DeviceRecord::model));
    log_message(QStringLiteral("  * Адрес          : ") + device.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("  * Серийный номер : ") + device.text(&DeviceRecord::serial_dec));
    log_message(QStringLiteral("  * Порт           : ") + device.text(&DeviceRecord::port));
    log_message(QStringLiteral("  * Скорость       : ") + device.text(&DeviceRecord::baud_rate));
    if (!extra.isEmpty())
        log_message(QStringLiteral("  * ") + extra);
    log_message(frame);
}

// ---------------------------------------------------------------- address change

void GroupFoundDevices::_on_change_address(int new_address)
{
    const std::optional<DeviceRecord> device = get_selected_device();
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Устройство не выбрано"),
                                  QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
        return;
    }
    _log_operation(QStringLiteral("Смена адреса устройства"), *device,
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
    _start_operation(job, {HOLDS_SEARCH, !HOLDS_PANEL, !UNTIL_BOX_CLOSED});
}

void GroupFoundDevices::_on_address_changed(AddressChangeJob *job, DeviceJob::Outcome outcome,
                                            const QString &message)
{
    const DeviceRecord device = job->device();
    const int new_address = job->new_address();
    const QString old_address = job->old_address();
    if (_handle_late_start_failure(job, outcome))
        return;
    if (_handle_late_start_failure(job, outcome))
        return;
    _release_operation(job);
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
    const int row = devices_table->find_device_row_by_serial(device.text(&DeviceRecord::port),
                                                             device.text(&DeviceRecord::serial_dec));
    if (row < 0)
        return;
    const QString text = QString::number(new_address);
    devices_table->set_address(row, text);
    if (devices_table->current_row() == row) {
        device_info->show_address(text);
        device_control->update_current_address(new_address);
    }
    log_message(QStringLiteral("📋 Интерфейс обновлен: адрес изменен на %1").arg(new_address));
}

// ---------------------------------------------------------------- speed change

void GroupFoundDevices::_on_change_speed(const QString &new_speed)
{
    const std::optional<DeviceRecord> device = get_selected_device();
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Устройство не выбрано"),
                                  QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
        return;
    }
    _log_operation(QStringLiteral("Смена скорости устройства"), *device, QStringLiteral("Новая скорость: ") + new_speed);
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
    _start_operation(job, {!HOLDS_SEARCH, !HOLDS_PANEL, !UNTIL_BOX_CLOSED});
}

void GroupFoundDevices::_on_speed_changed(SpeedChangeJob *job, DeviceJob::Outcome outcome,
                                          const QString &message)
{
    const DeviceRecord device = job->device();
    const QString old_speed = job->old_speed();
    const QString new_speed = job->new_speed();
    _release_operation(job);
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
    // Only the changed device leaves the table, wherever its row is now.
    const int row = devices_table->find_device_row_by_serial(device.text(&DeviceRecord::port),
                                                             device.text(&DeviceRecord::serial_dec));
    if (row < 0)
        return;
    const DeviceRecord removed = *devices_table->get_device_by_row(row);
    log_message(QStringLiteral("🗑️ Удаляем устройство из таблицы после смены скорости:"));
    log_message(QStringLiteral("   Устройство: ") + removed.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + removed.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Серийный номер: ") + removed.text(&DeviceRecord::serial_dec));
    // The groups show the selected device: they empty only when it is the one that goes.
    const bool was_current = devices_table->current_row() == row;
    devices_table->remove_row(row);
    if (was_current) {
        device_info->update_device_info(std::nullopt);
        device_update->show_compatibility(std::nullopt);
        device_update->clear_firmware_file();
    }
    log_message(QStringLiteral("✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."));
}

// ---------------------------------------------------------------- firmware update

void GroupFoundDevices::_on_select_firmware()
{
    const QString path = choose_firmware_file_ ? choose_firmware_file_() : QString();
    if (path.isEmpty())
        return;
    device_update->set_firmware_file(path);
    log_message(QStringLiteral("✅ Выбран файл прошивки: ") + path);
    if (const std::optional<DeviceRecord> device = get_selected_device())
        _show_compatibility_verdict(device->text(&DeviceRecord::signature), path);
}

void GroupFoundDevices::_on_update_firmware()
{
    const std::optional<DeviceRecord> device = get_selected_device();
    const QString firmware_file = device_update->get_firmware_file();
    if (!_validate_firmware_update(device, firmware_file))
        return;
    _log_operation(QStringLiteral("Обновление прошивки"), *device, QStringLiteral("Файл: ") + firmware_file);
    device_update->set_update_in_progress(true, 0);
    auto *job = new FirmwareUpdateJob(operation_manager, *device, firmware_file,
                                      {timings_.flash_start_delay, timings_.flash_completion_delay}, this);
    connect(job, &DeviceJob::progress, device_update, &DeviceUpdateGroup::update_progress);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        _on_firmware_updated(job, outcome, message);
    });
    _start_operation(job, {HOLDS_SEARCH, HOLDS_PANEL, UNTIL_BOX_CLOSED});
}

bool GroupFoundDevices::_validate_firmware_update(const std::optional<DeviceRecord> &device,
                                                  const QString &firmware_file)
{
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбрано устройство"),
                                  QStringLiteral("Пожалуйста, выберите устройство для обновления прошивки."));
        return false;
    }
    if (firmware_file.isEmpty()) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбор файла прошивки"),
                                  QStringLiteral("Пожалуйста, выберите файл прошивки для обновления."));
        return false;
    }
    const QString signature = device->text(&DeviceRecord::signature);
    if (is_signature_available(signature) && !check_firmware_compatible(signature, firmware_file)) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбор файла прошивки"),
                                  QStringLiteral("Данный файл пршивки не подходит к данному устойству.\n\n"
                                                 "Сигнотура вабраного устройства: ")
                                      + signature);
        return false;
    }
    return true;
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
    CustomMessageBox::information(this, QStringLiteral("Обновление прошивки"), QStringLiteral("Прошивка успешно обновлена!"));
    _reset_operation_state(updated);
}

// ---------------------------------------------------------------- firmware download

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
    device_update->set_download_in_progress(true);
    // Back to the event loop first, so the window shows the state before the folder question.
    QTimer::singleShot(timings_.download_start_delay, this, [this, signature] { _download_firmware(signature); });
}

void GroupFoundDevices::_download_firmware(const QString &signature)
{
    const QString folder = device_update->choose_download_folder();
    if (folder.isEmpty()) {
        _on_firmware_downloaded(nullptr, DeviceJob::Outcome::Failed, QStringLiteral("Отменено пользователем"));
        return;
    }
    auto *job = new FirmwareDownloadJob(firmware_server_, signature, folder, timings_.download_timeout, this);
    download_job_ = job;
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        download_job_ = nullptr;
        _on_firmware_downloaded(job, outcome, message);
        job->deleteLater();
    });
    job->start();
}

void GroupFoundDevices::_on_firmware_downloaded(const FirmwareDownloadJob *job, DeviceJob::Outcome outcome,
                                                const QString &message)
{
    if (outcome == DeviceJob::Outcome::Succeeded && job) {
        device_update->set_firmware_file(job->file_path());
        log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + message);
        CustomMessageBox::warning(this, QStringLiteral("Скачивание прошивки"),
                                  QStringLiteral("Прошивка успешно скачана!\n\n") + message);
        if (const std::optional<DeviceRecord> device = get_selected_device()) {
            const QString selected = device->text(&DeviceRecord::signature);
            const bool fits = check_firmware_compatible(selected, job->file_path());
            device_update->show_compatibility(fits ? QStringLiteral("✅ Прошивка совместима")
                                                   : QStringLiteral("❌ Несовместимая прошивка! Устройство: ") + selected);
            device_update->allow_update(fits);
        }
    } else {
        log_message(QStringLiteral("❌ Ошибка скачивания: ") + message);
        CustomMessageBox::warning(this, QStringLiteral("Ошибка скачивания"),
                                  QStringLiteral("Не удалось скачать прошивку:\n\n") + message);
    }
    device_update->set_download_in_progress(false);
}
