#include "ui/tabs/groups_device_search/found_devices.h"

#include "core/constants.h"
#include "core/device_info_manager.h"
#include "core/log.h"
#include "core/utils.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/device_components.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>


GroupFoundDevices::GroupFoundDevices(QWidget *parent)
    : QGroupBox(QStringLiteral("Настройка устройств"), parent)
{
    setAccessibleName(title());
    _create_components();
    _setup_layout();
    _setup_connections();
    _initialize_state();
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
    devices_table->on_device_selected = [this](const std::optional<DeviceRecord> &device) { _on_device_selected(device); };
    device_control->on_change_address = [this](int new_address) { _on_change_address(new_address); };
    device_speed->on_change_speed = [this](const QString &new_speed) { _on_change_speed(new_speed); };
    device_update->on_select_firmware = [this] { _on_select_firmware(); };
    device_update->on_update_firmware = [this] { _on_update_firmware(); };
    device_update->on_download_firmware = [this] { _on_download_firmware(); };
}

void GroupFoundDevices::_initialize_state()
{
    current_device.reset();
    current_firmware.reset();
}

void GroupFoundDevices::set_search_button(QPushButton *button)
{
    search_button_ = button;
}

void GroupFoundDevices::set_timings(const Timings &timings)
{
    timings_ = timings;
    device_info->set_timings(timings);
    device_update->set_timings(timings);
}

void GroupFoundDevices::set_firmware_file_chooser(std::function<QString()> chooser)
{
    choose_firmware_file_ = std::move(chooser);
}

bool GroupFoundDevices::is_operation_running() const
{
    return operation_manager.process_manager.is_running();
}

std::optional<QString> GroupFoundDevices::active_operation() const
{
    if (current_device)
        return QStringLiteral("обновление прошивки");
    if (is_operation_running())
        return tool_operation_;
    return std::nullopt;
}

void GroupFoundDevices::abort_operation()
{
    const std::optional<QString> operation = active_operation();
    if (!operation)
        return;
    ++operation_generation_;
    log_message(QStringLiteral("🛑 Операция прервана при закрытии окна: ") + *operation);
    operation_manager.process_manager.terminate_and_release(STOP_KILL_TIMEOUT_MS);
    current_device.reset();
    current_firmware.reset();
}

void GroupFoundDevices::_report_start_failure(const QStringList &command)
{
    const QString error = operation_manager.process_manager.start_error();
    if (!error.isEmpty() && !command.isEmpty())
        show_tool_start_failure(this, command.first(), error);
}

bool GroupFoundDevices::_confirm_address_is_free(const DeviceRecord &device, int new_address)
{
    const QString address = QString::number(new_address);
    for (int row = 0; row < devices_table->table_devices->rowCount(); ++row) {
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

// ---------------------------------------------------------------- details refresh

void GroupFoundDevices::get_devices_additional_info(const QString &port)
{
    const int count = devices_table->table_devices->rowCount();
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
    const DeviceInfo info = DeviceInfoManager::get_device_info(device, timings_.details_query_timeout);
    const int row = _row_of_queried_device(queried_row, device);
    if (row < 0)
        return;
    DeviceRecord details;
    details.bootloader = info.bootloader;
    details.firmware = info.firmware;
    details.signature = info.signature;
    devices_table->update_device_info(row, details);
}

// ---------------------------------------------------------------- selection and shared operation frame

void GroupFoundDevices::_on_device_selected(const std::optional<DeviceRecord> &device)
{
    if (!device) {
        device_info->update_device_info(std::nullopt);
        device_update->lbl_compatibility->hide();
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
    if (check_firmware_compatible(signature, firmware_file))
        device_update->lbl_compatibility->setText(QStringLiteral("✅ Прошивка совместима"));
    else
        device_update->lbl_compatibility->setText(QStringLiteral("❌ Прошивка несовместимо c ") + signature);
    device_update->lbl_compatibility->show();
}

void GroupFoundDevices::_set_control_panel_enabled(bool enabled)
{
    for (QWidget *widget : {static_cast<QWidget *>(device_info), static_cast<QWidget *>(device_control),
                            static_cast<QWidget *>(device_speed), static_cast<QWidget *>(device_update),
                            static_cast<QWidget *>(devices_table)})
        widget->setEnabled(enabled);
}

void GroupFoundDevices::_handle_operation_error(const QString &message)
{
    log_message(QStringLiteral("❌ Ошибка: ") + message);
    CustomMessageBox::critical(this, QStringLiteral("Ошибка операции"),
                               QStringLiteral("Упс, произошла ошибка:\n\n%1\n\nПожалуйста, обратитесь в поддержку.")
                                   .arg(message));
    _reset_operation_state();
}

void GroupFoundDevices::_fail_operation(const QString &message)
{
    log_message(QStringLiteral("❌ ") + message);
    _handle_operation_error(message);
}

void GroupFoundDevices::_reset_operation_state()
{
    current_device.reset();
    current_firmware.reset();
    device_update->set_update_in_progress(false);
    _set_control_panel_enabled(true);
    _set_search_enabled(true);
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
    _change_device_address(*device, new_address);
}

void GroupFoundDevices::_change_device_address(const DeviceRecord &device, int new_address)
{
    const QString old_address = device.text(&DeviceRecord::modbus_id);
    if (old_address == QString::number(new_address)) {
        CustomMessageBox::warning(this, QStringLiteral("Совпадение адреса"),
                                  QStringLiteral("Адрес устройства совпадает\n\nУстройство: %1\nТекущий адрес: %2\n"
                                                 "Новый адрес: %3\n\nУкажите другой адрес для смены.")
                                      .arg(device.text(&DeviceRecord::model), old_address, QString::number(new_address)));
        return;
    }
    if (!_confirm_address_is_free(device, new_address))
        return;
    const QStringList command = device_manager.create_address_change_command(device, new_address);
    log_message(QStringLiteral("🔄 Выполняем смену адреса устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Серийный номер: ") + device.text(&DeviceRecord::serial_dec));
    log_message(QStringLiteral("   Текущий адрес: %1 -> Новый адрес: %2").arg(old_address).arg(new_address));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    _set_search_enabled(false);
    tool_operation_ = QStringLiteral("смена адреса");
    const bool started = operation_manager.execute_operation_async(
        command, [this](const QString &data) { _handle_address_change_output(data); },
        [this, new_address, old_address, device](int exit_code, QProcess::ExitStatus) {
            _on_address_change_finished(exit_code, new_address, old_address, device);
        });
    if (!started) {
        log_message(QStringLiteral("❌ Не удалось запустить процесс смены адреса"));
        _set_search_enabled(true);
        _report_start_failure(command);
    }
}

void GroupFoundDevices::_handle_address_change_output(const QString &data)
{
    const QString text = data.trimmed();
    if (!text.isEmpty())
        log_message(QStringLiteral("Смена адреса: ") + text);
}

void GroupFoundDevices::_on_address_change_finished(int exit_code, int new_address, const QString &old_address,
                                                    const DeviceRecord &device)
{
    _set_search_enabled(true);
    if (exit_code != 0) {
        _fail_operation(QStringLiteral("Ошибка смены адреса (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Адрес успешно изменен\nСтарый Адрес: %1\nНовый Адрес: %2").arg(old_address).arg(new_address));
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
    devices_table->table_devices->setItem(row, COLUMN_MODBUS_ID, new QTableWidgetItem(text));
    if (devices_table->table_devices->currentRow() == row) {
        device_info->le_current_address->setText(text);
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
    _change_device_baud_rate_async(*device, new_speed);
}

void GroupFoundDevices::_change_device_baud_rate_async(const DeviceRecord &device, const QString &new_baud_rate)
{
    const QString old_speed = device.text(&DeviceRecord::baud_rate);
    if (old_speed == new_baud_rate) {
        CustomMessageBox::warning(this, QStringLiteral("Совпадение скорости"),
                                  QStringLiteral("Скорость устройства совпадает\n\nУстройство: %1\nТекущая скорость: %2\n"
                                                 "Новая скорость: %3\n\nУкажите другую скорость для смены.")
                                      .arg(device.text(&DeviceRecord::model), old_speed, new_baud_rate));
        return;
    }
    const QStringList command =
        device_manager.create_modbus_command(device, QStringLiteral("change_baud_rate"), new_baud_rate);
    log_message(QStringLiteral("🔄 Изменение скорости устройства:"));
    log_message(QStringLiteral("   Устройство: ") + device.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + device.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Текущая скорость: %1 -> Новая скорость: %2").arg(old_speed, new_baud_rate));
    log_message(QStringLiteral("   Команда: ") + command.join(QLatin1Char(' ')));
    tool_operation_ = QStringLiteral("смена скорости");
    const bool started = operation_manager.execute_operation_async(
        command, {}, [this, new_baud_rate, old_speed, device](int exit_code, QProcess::ExitStatus) {
            _on_baud_rate_change_finished(exit_code, new_baud_rate, old_speed, device);
        });
    if (!started) {
        log_message(QStringLiteral("❌ Не удалось запустить процесс изменения скорости"));
        _report_start_failure(command);
    }
}

void GroupFoundDevices::_on_baud_rate_change_finished(int exit_code, const QString &new_speed,
                                                      const QString &old_speed, const DeviceRecord &device)
{
    if (exit_code != 0) {
        _fail_operation(QStringLiteral("Ошибка изменения скорости (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Скорость успешно изменена\nСтарая скорость: %1\nНовая скорость: %2").arg(old_speed, new_speed));
    // Only the changed device leaves the table, wherever its row is now.
    const int row = devices_table->find_device_row_by_serial(device.text(&DeviceRecord::port),
                                                             device.text(&DeviceRecord::serial_dec));
    if (row >= 0) {
        const DeviceRecord removed = *devices_table->get_device_by_row(row);
        log_message(QStringLiteral("🗑️ Удаляем устройство из таблицы после смены скорости:"));
        log_message(QStringLiteral("   Устройство: ") + removed.text(&DeviceRecord::model));
        log_message(QStringLiteral("   Адрес: ") + removed.text(&DeviceRecord::modbus_id));
        log_message(QStringLiteral("   Серийный номер: ") + removed.text(&DeviceRecord::serial_dec));
        // The groups show the selected device: they empty only when it is the one that goes.
        const bool was_current = devices_table->table_devices->currentRow() == row;
        devices_table->table_devices->removeRow(row);
        if (was_current) {
            device_info->update_device_info(std::nullopt);
            device_update->lbl_compatibility->hide();
            device_update->clear_firmware_file();
        }
        log_message(QStringLiteral("✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."));
    }
    CustomMessageBox::information(this, QStringLiteral("Смена скорости"),
                                  QStringLiteral("Скорость устройства была изменена\n\nТекущая скорость: %1\n"
                                                 "Новая скорость: %2")
                                      .arg(old_speed, new_speed));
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
    _start_firmware_update(*device, firmware_file);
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

void GroupFoundDevices::_start_firmware_update(const DeviceRecord &device, const QString &firmware_file)
{
    current_device = device;
    current_firmware = firmware_file;
    device_update->set_update_in_progress(true, 0);
    _set_control_panel_enabled(false);
    _set_search_enabled(false);
    log_message(QStringLiteral("🔧 Начинаем обновление прошивки..."));
    _check_J_support(device);
}

void GroupFoundDevices::_check_J_support(const DeviceRecord &device)
{
    const QStringList command = device_manager.create_register_131_check_command(device);
    log_message(QStringLiteral("🔍 Проверяем поддержку -J: ") + command.join(QLatin1Char(' ')));
    const bool started = operation_manager.execute_operation_async(
        command, {}, [this](int exit_code, QProcess::ExitStatus status) { _on_J_check_finished(exit_code, status); });
    if (!started) {
        log_message(QStringLiteral("❌ Не удалось запустить проверку поддержки -J"));
        QTimer::singleShot(timings_.flash_start_delay, this, [this, generation = operation_generation_] {
            if (generation == operation_generation_)
                _flash_firmware_async(true);
        });
    }
}

void GroupFoundDevices::_on_J_check_finished(int exit_code, QProcess::ExitStatus)
{
    const bool use_j_flag = exit_code != 0;
    if (use_j_flag)
        log_message(QStringLiteral("❌ Устройство НЕ поддерживает -J, используем стандартные настройки (-j)"));
    else
        log_message(QStringLiteral("✅ Устройство поддерживает -J, используем текущую скорость"));
    // Started from a timer: the check's own notification is still being delivered here.
    QTimer::singleShot(timings_.flash_start_delay, this, [this, use_j_flag, generation = operation_generation_] {
        if (generation == operation_generation_)
            _flash_firmware_async(use_j_flag);
    });
}

void GroupFoundDevices::_flash_firmware_async(bool use_j_flag)
{
    if (!current_device || !current_firmware) {
        _fail_operation(QStringLiteral("Ошибка прошивки: нет данных об обновляемом устройстве"));
        return;
    }
    const QStringList command = use_j_flag
        ? device_manager.create_standard_flash_command(*current_device, *current_firmware)
        : device_manager.create_flash_command(*current_device, *current_firmware);
    log_message(use_j_flag ? QStringLiteral("🔄 Прошиваем со стандартными настройками (-j)")
                           : QStringLiteral("⚡ Прошиваем с текущими настройками (-J)"));
    log_message(QStringLiteral("Команда: ") + command.join(QLatin1Char(' ')));
    device_update->update_progress(0);
    const bool started = operation_manager.execute_operation_async(
        command, [this](const QString &output) { _handle_flash_output(output); },
        [this](int exit_code, QProcess::ExitStatus) { _on_flash_finished(exit_code); });
    if (!started)
        _fail_operation(QStringLiteral("Не удалось запустить процесс прошивки"));
}

void GroupFoundDevices::_handle_flash_output(const QString &output)
{
    const QString text = output.trimmed();
    if (text.isEmpty())
        return;
    log_message(QStringLiteral("Прошивка: ") + text);
    if (const std::optional<int> progress = parse_flash_progress(output))
        device_update->update_progress(*progress);
}

void GroupFoundDevices::_on_flash_finished(int exit_code)
{
    if (exit_code != 0) {
        device_update->update_progress(0);
        _fail_operation(QStringLiteral("Ошибка прошивки (код: %1)").arg(exit_code));
        return;
    }
    log_message(QStringLiteral("✅ Прошивка успешно завершена!"));
    device_update->update_progress(100);
    QTimer::singleShot(timings_.flash_completion_delay, this, [this, generation = operation_generation_] {
        if (generation == operation_generation_)
            _firmware_update_complete();
    });
}

void GroupFoundDevices::_firmware_update_complete()
{
    log_message(QStringLiteral("🎉 Обновление прошивки полностью завершено!"));
    CustomMessageBox::information(this, QStringLiteral("Обновление прошивки"), QStringLiteral("Прошивка успешно обновлена!"));
    _reset_operation_state();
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
    device_update->set_update_in_progress(true, 0);
    device_update->btn_update_firmware->setText(QStringLiteral("Скачивание..."));
    // Back to the event loop first, so the window shows the state before the download blocks it.
    QTimer::singleShot(timings_.download_start_delay, this, [this, signature] { _download_firmware_async(signature); });
}

void GroupFoundDevices::_download_firmware_async(const QString &signature)
{
    const auto [success, result] = device_update->download_firmware(signature);
    if (success) {
        log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + result);
        CustomMessageBox::warning(this, QStringLiteral("Скачивание прошивки"),
                                  QStringLiteral("Прошивка успешно скачана!\n\n") + result);
        if (const std::optional<DeviceRecord> device = get_selected_device())
            device_update->update_compatibility(device->text(&DeviceRecord::signature));
    } else {
        log_message(QStringLiteral("❌ Ошибка скачивания: ") + result);
        CustomMessageBox::warning(this, QStringLiteral("Ошибка скачивания"),
                                  QStringLiteral("Не удалось скачать прошивку:\n\n") + result);
    }
    device_update->set_update_in_progress(false);
    device_update->btn_update_firmware->setText(QStringLiteral("Обновить прошивку"));
}
