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

#include <exception>

GroupFoundDevices::GroupFoundDevices(QWidget *parent)
    : QGroupBox(QStringLiteral("Настройка устройств"), parent)
    , details_query_spacing(DETAILS_QUERY_SPACING_MS)
    , details_query_timeout(DETAILS_QUERY_TIMEOUT_MS)
    , flash_start_delay(FLASH_START_DELAY_MS)
    , flash_completion_delay(FLASH_COMPLETION_DELAY_MS)
    , download_start_delay(DOWNLOAD_START_DELAY_MS)
{
    _create_components();
    _setup_layout();
    _setup_connections();
    _initialize_state();
    choose_firmware_file = [this] {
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

void GroupFoundDevices::set_search_enabled(bool enabled)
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

std::optional<DeviceRecord> GroupFoundDevices::_get_device_by_row(int row) const
{
    return devices_table->get_device_by_row(row);
}

// ---------------------------------------------------------------- details refresh

void GroupFoundDevices::get_devices_additional_info(const QString &port)
{
    const int count = devices_table->table_devices->rowCount();
    if (count == 0)
        return;
    log_message(QStringLiteral("🔍 Запускаем получение дополнительной информации для %1 устройств...").arg(count));
    for (int row = 0; row < count; ++row) {
        const std::optional<DeviceRecord> device = _get_device_by_row(row);
        if (!device || device->port != port)
            continue;
        QTimer::singleShot(details_query_spacing * row, this, [this, row, device = *device] {
            _update_device_info(row, device);
        });
    }
}

void GroupFoundDevices::_update_device_info(int, const DeviceRecord &device)
{
    // Rows may have moved since the refresh began: the answer belongs to the queried device's row.
    if (devices_table->find_device_row(device) < 0)
        return;
    log_message(QStringLiteral("🔍 Получаем информацию для устройства %1 на порту %2")
                    .arg(device.modbus_id.value_or(QString()), device.port.value_or(QString())));
    const DeviceInfo info = DeviceInfoManager::get_device_info(device, details_query_timeout);
    const int row = devices_table->find_device_row(device);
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
    const QString path = device_update->le_firmware_file->text();
    const QString signature = device->signature.value_or(QString());
    if (!path.isEmpty() && !signature.isEmpty() && signature != NOT_AVAILABLE) {
        if (check_firmware_compatible(signature, path))
            device_update->lbl_compatibility->setText(QStringLiteral("✅ Прошивка совместима"));
        else
            device_update->lbl_compatibility->setText(QStringLiteral("❌ Прошивка несовместимо c ") + signature);
        device_update->lbl_compatibility->show();
    }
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

void GroupFoundDevices::_reset_operation_state()
{
    current_device.reset();
    current_firmware.reset();
    device_update->set_update_in_progress(false);
    _set_control_panel_enabled(true);
    set_search_enabled(true);
}

void GroupFoundDevices::_log_operation(const QString &operation, const DeviceRecord &device, const QString &extra)
{
    const QString frame = QStringLiteral("+") + QString(42, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" ") + operation + QStringLiteral(":"));
    log_message(QStringLiteral("  * Устройство     : ") + device.model.value_or(QString()));
    log_message(QStringLiteral("  * Адрес          : ") + device.modbus_id.value_or(QString()));
    log_message(QStringLiteral("  * Серийный номер : ") + device.serial_dec.value_or(QString()));
    log_message(QStringLiteral("  * Порт           : ") + device.port.value_or(QString()));
    log_message(QStringLiteral("  * Скорость       : ") + device.baud_rate.value_or(QString()));
    if (!extra.isEmpty())
        log_message(QStringLiteral("  * ") + extra);
    log_message(frame);
}

// Operations on the selected device follow in their own sections.
void GroupFoundDevices::_on_change_address(int) {}
void GroupFoundDevices::_change_device_address(const DeviceRecord &, int) {}
void GroupFoundDevices::_handle_address_change_output(const QString &) {}
void GroupFoundDevices::_on_address_change_finished(int, int, const QString &, const DeviceRecord &) {}
void GroupFoundDevices::_update_device_address_in_table(int, const DeviceRecord &) {}
void GroupFoundDevices::_on_change_speed(const QString &) {}
void GroupFoundDevices::_change_device_baud_rate_async(const DeviceRecord &, const QString &) {}
void GroupFoundDevices::_on_baud_rate_change_finished(int, const QString &, const QString &, const DeviceRecord &) {}
void GroupFoundDevices::_on_select_firmware() {}
void GroupFoundDevices::_on_update_firmware() {}
bool GroupFoundDevices::_validate_firmware_update(const std::optional<DeviceRecord> &, const QString &) { return false; }
void GroupFoundDevices::_start_firmware_update(const DeviceRecord &, const QString &) {}
void GroupFoundDevices::_check_J_support(const DeviceRecord &) {}
void GroupFoundDevices::_on_J_check_finished(int, QProcess::ExitStatus) {}
void GroupFoundDevices::_flash_firmware_async(bool) {}
void GroupFoundDevices::_handle_flash_output(const QString &) {}
void GroupFoundDevices::_on_flash_finished(int) {}
void GroupFoundDevices::_firmware_update_complete() {}
void GroupFoundDevices::_on_download_firmware() {}
void GroupFoundDevices::_download_firmware_async(const QString &) {}
