#include "uisupport.h"

#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>

using namespace std::chrono_literals;

BoxCatcher::BoxCatcher()
{
    connect(&timer_, &QTimer::timeout, this, &BoxCatcher::poll);
    timer_.start(10);
}

void BoxCatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    Box seen{box->windowTitle(), box->text(), box->icon(), box->textFormat(), {}, {}};
    QAbstractButton *answering = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        seen.buttons << button->text();
        if (button->text() == answer)
            answering = button;
    }
    if (box->defaultButton())
        seen.default_button = box->defaultButton()->text();
    boxes.append(seen);
    if (on_box)
        on_box(seen);
    if (answering)
        answering->click();
    else
        box->done(QMessageBox::Ok);
}

PanelFixture::PanelFixture()
{
    timings.flash_start_delay = 10ms;
    timings.flash_completion_delay = 10ms;
    timings.download_start_delay = 10ms;
    timings.copy_highlight = 50ms;
    apply_timings();
    panel.set_search_button(&search);
}

void PanelFixture::apply_timings()
{
    panel.set_timings(timings);
}

QTableWidget *PanelFixture::table() const
{
    return child<QTableWidget>(&panel, "table_devices");
}

int PanelFixture::add(const DeviceRecord &device)
{
    panel.add_device(device);
    return table()->rowCount() - 1;
}

void PanelFixture::select(const DeviceRecord &device)
{
    table()->setCurrentCell(add(device), 0);
}

int PanelFixture::row_of(const QString &port, const QString &serial) const
{
    return group<DevicesTableGroup>(&panel)->find_device_row_by_serial(port, serial);
}

QString PanelFixture::cell(int row, int column) const
{
    const QTableWidgetItem *item = table()->item(row, column);
    return item ? item->text() : QString();
}

void PanelFixture::request_address(int address)
{
    child<QSpinBox>(&panel, "spin_new_address")->setValue(address);
    child<QPushButton>(&panel, "btn_change_address")->click();
}

void PanelFixture::request_speed(const QString &speed)
{
    child<QComboBox>(&panel, "combo_new_speed")->setCurrentText(speed);
    child<QPushButton>(&panel, "btn_change_speed")->click();
}

QList<QWidget *> PanelFixture::groups() const
{
    return {group<DevicesTableGroup>(&panel), group<DeviceInfoGroup>(&panel), group<DeviceControlGroup>(&panel), group<DeviceSpeedGroup>(&panel), group<DeviceUpdateGroup>(&panel)};
}

bool PanelFixture::held() const
{
    for (QWidget *group : groups()) {
        if (group->isEnabled())
            return false;
    }
    return !search.isEnabled();
}

bool PanelFixture::released() const
{
    for (QWidget *group : groups()) {
        if (!group->isEnabled())
            return false;
    }
    return search.isEnabled();
}

DeviceUpdateGroup *PanelFixture::update() const
{
    return group<DeviceUpdateGroup>(&panel);
}

bool PanelFixture::update_idle() const
{
    const DeviceUpdateGroup *g = update();
    return child<QPushButton>(g, "btn_update_firmware")->text() == QStringLiteral("Обновить прошивку") && child<QPushButton>(g, "btn_update_firmware")->isEnabled()
        && child<QPushButton>(g, "btn_select_firmware")->isEnabled() && child<QPushButton>(g, "btn_download_firmware")->isEnabled()
        && child<QProgressBar>(g, "progress_update")->isHidden() && child<QProgressBar>(g, "progress_update")->value() == 0;
}

bool PanelFixture::update_busy(const QString &caption) const
{
    const DeviceUpdateGroup *g = update();
    return child<QPushButton>(g, "btn_update_firmware")->text() == caption && !child<QPushButton>(g, "btn_update_firmware")->isEnabled()
        && !child<QPushButton>(g, "btn_select_firmware")->isEnabled() && !child<QPushButton>(g, "btn_download_firmware")->isEnabled()
        && !child<QProgressBar>(g, "progress_update")->isHidden();
}
