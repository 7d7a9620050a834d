/*
 * Joins the device table and four control groups into one panel and turns their signals into work
 * on the session. A request goes through the same stages: read the selected record, turn down what
 * cannot be done, get a job from the session, then show the outcome when the job's result signal
 * arrives. Selection and model changes travel the other way, from the table and the session's
 * device model into the groups. The session is shared by reference with the two dialogs opened
 * here, and its panel_held signal disables the whole panel during a firmware update.
 */
#include "ui/tabs/groups_device_search/found_devices.h"

#include "core/log/log.h"
#include "core/jobs/firmware_download_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/rules/device_rules.h"
#include "core/session/device_session.h"
#include "core/tools/firmware_files.h"
#include "ui/custom_message.h"
#include "ui/dialogs/address_plan_dialog.h"
#include "ui/dialogs/firmware_campaign_dialog.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

GroupFoundDevices::GroupFoundDevices(DeviceSession &session, QWidget *parent)
    : QGroupBox(QStringLiteral("Настройка устройств"), parent)
    , session_(session)
{
    setAccessibleName(title());
    // The order matters: the layout and both connection steps use the child pointers, which are
    // null until _create_components has run.
    _create_components();
    _setup_layout();
    _setup_connections();
    _setup_session_connections();
}

void GroupFoundDevices::_create_components()
{
    // The table works on the session's own device model, the same one whose dataChanged signal is
    // watched in _setup_session_connections.
    devices_table = new DevicesTableGroup(session_.devices(), this);
    device_info = new DeviceInfoGroup(this);
    device_control = new DeviceControlGroup(this);
    device_speed = new DeviceSpeedGroup(this);
    device_update = new DeviceUpdateGroup(this);
}

void GroupFoundDevices::_setup_layout()
{
    auto *layout = new QVBoxLayout(this);
    // The table has stretch 1 and the row of groups stretch 0, so extra height goes to the table.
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
    connect(devices_table, &DevicesTableGroup::current_device_left, this, &GroupFoundDevices::_on_current_device_left);
    connect(device_info, &DeviceInfoGroup::status_message, this, &GroupFoundDevices::status_message);
    connect(device_control, &DeviceControlGroup::on_change_address, this, &GroupFoundDevices::_on_change_address);
    connect(device_control, &DeviceControlGroup::on_assign_addresses, this, &GroupFoundDevices::_on_assign_addresses);
    connect(device_speed, &DeviceSpeedGroup::on_change_speed, this, &GroupFoundDevices::_on_change_speed);
    connect(device_update, &DeviceUpdateGroup::on_select_firmware, this, &GroupFoundDevices::_on_select_firmware);
    connect(device_update, &DeviceUpdateGroup::on_update_firmware, this, &GroupFoundDevices::_on_update_firmware);
    connect(device_update, &DeviceUpdateGroup::on_download_firmware, this, &GroupFoundDevices::_on_download_firmware);
    connect(device_update, &DeviceUpdateGroup::on_update_all, this, &GroupFoundDevices::_on_update_all);
    // A download returns to this class twice: once with the folder, when the job can start, and
    // once with the finished file, when its compatibility can be judged.
    connect(device_update, &DeviceUpdateGroup::download_folder_chosen, this, &GroupFoundDevices::_on_download_folder_chosen);
    connect(device_update, &DeviceUpdateGroup::firmware_downloaded, this, &GroupFoundDevices::_on_firmware_downloaded);
}

void GroupFoundDevices::_setup_session_connections()
{
    // Only the row span is passed on, since the handler reads the record afresh through the table.
    connect(&session_.devices(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                _on_devices_changed(top_left.row(), bottom_right.row());
            });
    // Only a firmware update holds the panel: the update group shows its state for as long.
    connect(&session_, &DeviceSession::panel_held, this, [this](bool held) {
        device_update->set_update_in_progress(held);
        _set_control_panel_enabled(!held);
    });
}

void GroupFoundDevices::set_timings(const Timings &timings)
{
    device_info->set_timings(timings);
}

void GroupFoundDevices::set_firmware_file_chooser(std::function<QString()> chooser)
{
    device_update->set_firmware_file_chooser(std::move(chooser));
}

void GroupFoundDevices::set_settings(AppSettings *settings)
{
    // Kept here as well because _on_update_all hands it to the campaign dialog; a dialog opened
    // before this call gets null.
    settings_ = settings;
    devices_table->set_settings(settings);
    device_update->set_settings(settings);
}

std::optional<DeviceRecord> GroupFoundDevices::get_selected_device() const
{
    return devices_table->get_selected_device();
}

void GroupFoundDevices::get_devices_additional_info(const QString &port)
{
    session_.query_details(port);
}

void GroupFoundDevices::_on_devices_changed(int first_row, int last_row)
{
    const int row = devices_table->current_row();
    // The span includes both ends: for a change of rows 2 to 4 a current row 3 is refreshed, while
    // row 5 leaves the groups as they are.
    if (row < first_row || row > last_row)
        return;
    const std::optional<DeviceRecord> device = devices_table->get_selected_device();
    // Compared before update_device_info puts the new record in the group, while the old address
    // can still be read from it. The control group is then touched only on a real address change,
    // not when other details of the device arrive.
    const bool address_changed = device_info->shown_address() != device->text(&DeviceRecord::modbus_id);
    device_info->update_device_info(device);
    if (address_changed)
        device_control->update_current_address(device->modbus_id);
}

void GroupFoundDevices::_on_device_selected(const std::optional<DeviceRecord> &device)
{
    // Set ahead of the early return, so that losing the selection also withdraws the permission to
    // assign addresses.
    device_control->allow_assign_addresses(device.has_value());
    if (!device) {
        device_info->update_device_info(std::nullopt);
        device_update->show_compatibility(std::nullopt);
        return;
    }
    device_info->update_device_info(device);
    device_control->update_current_address(device->modbus_id);
    device_speed->update_current_speed(device->baud_rate);
    // The chosen file outlives a change of selection, so its verdict has to be worked out again
    // for the newly selected device. With no file there is nothing to judge.
    const QString path = device_update->get_firmware_file();
    if (!path.isEmpty())
        _show_compatibility_verdict(device->text(&DeviceRecord::signature), path);
}

void GroupFoundDevices::_on_current_device_left()
{
    // The groups show the selected device: they empty only when it is the one that goes.
    device_info->update_device_info(std::nullopt);
    device_update->show_compatibility(std::nullopt);
    // Goes further than an empty selection in _on_device_selected, which keeps the file: here the
    // chosen firmware is dropped together with the device.
    device_update->clear_firmware_file();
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
    // The casts give the list a single element type, which the loop needs because the groups are
    // of different classes. The table is included, so the user cannot pick another row while the
    // panel is held.
    for (QWidget *widget : {static_cast<QWidget *>(device_info), static_cast<QWidget *>(device_control),
                            static_cast<QWidget *>(device_speed), static_cast<QWidget *>(device_update),
                            static_cast<QWidget *>(devices_table)})
        widget->setEnabled(enabled);
}

std::optional<DeviceRecord> GroupFoundDevices::_selected_or_tell(const QString &title, const QString &text)
{
    const std::optional<DeviceRecord> device = get_selected_device();
    // The box does not end the caller's work: the empty value is still returned and has to be
    // tested before it is dereferenced.
    if (!device)
        CustomMessageBox::warning(this, title, text);
    return device;
}

bool GroupFoundDevices::_show_failure(const DeviceJob &job, DeviceJob::Outcome outcome, const QString &message)
{
    switch (outcome) {
    case DeviceJob::Outcome::NotStarted:
        // A job that never started is explained from the job itself; the message argument serves
        // only the Failed case.
        show_job_failure(this, job);
        return true;
    case DeviceJob::Outcome::Failed:
        _handle_operation_error(message);
        return true;
    case DeviceJob::Outcome::Busy:
        // The guard has said so in the log; the operation under way shows its own end.
        return true;
    // Other outcomes show nothing here, so a caller that wants to report Succeeded or Unchanged
    // has to do so before calling.
    default:
        return false;
    }
}

void GroupFoundDevices::_handle_operation_error(const QString &message)
{
    // Written before the box opens, so the log already holds the error while the user is reading
    // it.
    log_message(QStringLiteral("❌ Ошибка: ") + message);
    CustomMessageBox::critical(this, QStringLiteral("Ошибка операции"),
                               QStringLiteral("Упс, произошла ошибка:\n\n%1\n\nПожалуйста, обратитесь в поддержку.")
                                   .arg(message));
}

void GroupFoundDevices::_on_change_address(int new_address)
{
    const std::optional<DeviceRecord> device = _selected_or_tell(
        QStringLiteral("Устройство не выбрано"), QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
    // The test for a device comes first because the address question dereferences it. Declining
    // the question ends the request before the port is checked or a job is made.
    if (!device || !_confirm_address_is_free(*device, new_address))
        return;
    if (refuse_inaccessible_port(this, device->text(&DeviceRecord::port)))
        return;
    // The handler runs after this function has returned, so it captures copies. They also keep the
    // record as it was at the request, even if the list changes or another row is selected
    // meanwhile.
    const DeviceRecord requested = *device;
    const QString old_address = requested.text(&DeviceRecord::modbus_id);
    DeviceJob *job = session_.change_address(requested, new_address);
    // Unchanged gets the rule's own explanation, success gets the old and new addresses, and the
    // rest goes to _show_failure. The panel is the context object, so the handler is disconnected
    // if the panel is destroyed first.
    connect(job, &DeviceJob::result, this, [this, job, requested, old_address, new_address](DeviceJob::Outcome outcome, const QString &message) {
        if (outcome == DeviceJob::Outcome::Unchanged)
            _show_refusal(address_unchanged_refusal(requested, new_address));
        else if (outcome == DeviceJob::Outcome::Succeeded)
            _on_address_changed(old_address, new_address);
        else
            _show_failure(*job, outcome, message);
    });
}

bool GroupFoundDevices::_confirm_address_is_free(const DeviceRecord &device, int new_address)
{
    // Only devices listed with the same port and the same speed are compared. If the device is to
    // get address 7 and another one on that line has 7, the rule returns a refusal and the user
    // decides; if nobody has it, the result is true with no question asked.
    const std::optional<Refusal> taken = address_taken_refusal(
        device, new_address,
        session_.devices().devices_on_line(device.text(&DeviceRecord::port), device.text(&DeviceRecord::baud_rate)));
    return !taken || device_control->confirm_taken_address(*taken);
}

void GroupFoundDevices::_show_refusal(const std::optional<Refusal> &refusal)
{
    if (refusal)
        CustomMessageBox::warning(this, refusal->title, refusal->text);
}

void GroupFoundDevices::_on_address_changed(const QString &old_address, int new_address)
{
    // The "current" address in this text is the one held before the change: going from 5 to 12
    // shows 5 first and 12 as the new one.
    CustomMessageBox::information(this, QStringLiteral("Смена адреса"),
                                  QStringLiteral("Адрес устройства был изменен\n\nТекущий адрес: %1\nНовый адрес: %2")
                                      .arg(old_address)
                                      .arg(new_address));
}

void GroupFoundDevices::_on_assign_addresses()
{
    const std::optional<DeviceRecord> selected = get_selected_device();
    // No box here, unlike the other requests: _on_device_selected already tells the control group
    // whether assigning is allowed.
    if (!selected)
        return;
    // The selected device only names the line; the plan covers the listed devices that share its
    // port and speed.
    const QList<DeviceRecord> devices = session_.devices().devices_on_line(selected->text(&DeviceRecord::port),
                                                                           selected->text(&DeviceRecord::baud_rate));
    // Made on the heap because open() returns at once and the dialog has to live on after this
    // function.
    auto *dialog = new AddressPlanDialog(devices, session_, this);
    dialog->open();
}

void GroupFoundDevices::_on_change_speed(const QString &new_speed)
{
    const std::optional<DeviceRecord> device = _selected_or_tell(
        QStringLiteral("Устройство не выбрано"), QStringLiteral("Пожалуйста, выберите устройство из таблицы."));
    // The left side guards the dereference on the right. A speed change asks no question about
    // other devices, so only the selection and the port can stop it.
    if (!device || refuse_inaccessible_port(this, device->text(&DeviceRecord::port)))
        return;
    const DeviceRecord requested = *device;
    DeviceJob *job = session_.change_speed(requested, new_speed);
    // The old speed shown on success comes from the captured record, so it stays the value before
    // the change even if the listed record has been updated by then.
    connect(job, &DeviceJob::result, this, [this, job, requested, new_speed](DeviceJob::Outcome outcome, const QString &message) {
        if (outcome == DeviceJob::Outcome::Unchanged)
            _show_refusal(speed_unchanged_refusal(requested, new_speed));
        else if (outcome == DeviceJob::Outcome::Succeeded)
            _on_speed_changed(requested.text(&DeviceRecord::baud_rate), new_speed);
        else
            _show_failure(*job, outcome, message);
    });
}

void GroupFoundDevices::_on_speed_changed(const QString &old_speed, const QString &new_speed)
{
    CustomMessageBox::information(this, QStringLiteral("Смена скорости"),
                                  QStringLiteral("Скорость устройства была изменена\n\nТекущая скорость: %1\n"
                                                 "Новая скорость: %2")
                                      .arg(old_speed, new_speed));
}

void GroupFoundDevices::_on_select_firmware()
{
    // The choice is made even with no device selected. The verdict then waits for
    // _on_device_selected, which reads the file back from the update group.
    const std::optional<QString> path = device_update->choose_firmware_file();
    const std::optional<DeviceRecord> device = get_selected_device();
    if (path && device)
        _show_compatibility_verdict(device->text(&DeviceRecord::signature), *path);
}

void GroupFoundDevices::_on_update_firmware()
{
    const std::optional<DeviceRecord> device = get_selected_device();
    // The empty selection is handed over too, so refuse_update must return true for it: the lines
    // below dereference the device without another test.
    if (device_update->refuse_update(device))
        return;
    if (refuse_inaccessible_port(this, device->text(&DeviceRecord::port)))
        return;
    FirmwareUpdateJob *job = session_.update_firmware(*device, device_update->get_firmware_file());
    // Progress goes straight to the update group, while the result comes to the panel, which owns
    // the message boxes.
    connect(job, &DeviceJob::progress, device_update, &DeviceUpdateGroup::update_progress);
    // The panel stays held while the end is shown: the job goes only after this.
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        if (outcome == DeviceJob::Outcome::Succeeded)
            _on_firmware_updated(job->standard_settings());
        else
            _show_failure(*job, outcome, message);
    });
}

void GroupFoundDevices::_on_firmware_updated(bool standard_settings)
{
    QString text = QStringLiteral("Прошивка успешно обновлена!");
    // The flasher wrote the standard address and speed: the row's may no longer be the device's.
    if (standard_settings)
        text += QStringLiteral("\n\nУстройство прошито со стандартными настройками: теперь оно может отвечать по другому "
                               "адресу и на другой скорости. Найдите его поиском с отметкой «Все скорости».");
    CustomMessageBox::information(this, QStringLiteral("Обновление прошивки"), text);
}

void GroupFoundDevices::_on_update_all()
{
    // The campaign takes no selected device, so nothing is checked here; it gets the session and
    // the settings, which may be null.
    auto *dialog = new FirmwareCampaignDialog(session_, settings_, this);
    dialog->open();
}

void GroupFoundDevices::_on_download_firmware()
{
    const std::optional<DeviceRecord> device = _selected_or_tell(
        QStringLiteral("Не выбрано устройство"), QStringLiteral("Пожалуйста, выберите устройство для скачивания прошивки."));
    // No port check follows, unlike the address, speed and update requests: a download needs only
    // the signature from the record.
    if (!device)
        return;
    const QString signature = device->text(&DeviceRecord::signature);
    if (!is_signature_usable_for_download(signature)) {
        CustomMessageBox::warning(this, QStringLiteral("Сигнатура недоступна"),
                                  QStringLiteral("Сигнатура прошивки не доступна для выбранного устройства."));
        return;
    }
    log_message(QStringLiteral("🔍 Начинаем скачивание прошивки для сигнатуры: ") + signature);
    // The update group takes over from here and comes back through download_folder_chosen with the
    // signature and the folder. The delay is read from the session's timings at the time of the
    // request.
    device_update->download_firmware(signature, session_.timings().download_start_delay);
}

void GroupFoundDevices::_on_download_folder_chosen(const QString &signature, const QString &folder)
{
    FirmwareDownloadJob *job = session_.download_firmware(signature, folder);
    // The update group is the context object because it shows the result: if it is destroyed, the
    // handler is disconnected.
    connect(job, &DeviceJob::result, device_update, [this, job](DeviceJob::Outcome outcome, const QString &message) {
        // Anything but Succeeded counts as a failed download. The group receives the message and
        // reports it, so _show_failure is not involved.
        device_update->show_download_result(outcome == DeviceJob::Outcome::Succeeded, job->file_path(), message);
    });
}

void GroupFoundDevices::_on_firmware_downloaded(const QString &file_path)
{
    // The verdict is for the device selected now, whichever the download was started for.
    if (const std::optional<DeviceRecord> device = get_selected_device()) {
        const QString selected = device->text(&DeviceRecord::signature);
        // One answer drives both the label and the permission to update, so the two cannot
        // disagree. With no device selected neither is touched.
        const bool fits = check_firmware_compatible(selected, file_path);
        device_update->show_compatibility(fits ? QStringLiteral("✅ Прошивка совместима")
                                               : QStringLiteral("❌ Несовместимая прошивка! Устройство: ") + selected);
        device_update->allow_update(fits);
    }
}
