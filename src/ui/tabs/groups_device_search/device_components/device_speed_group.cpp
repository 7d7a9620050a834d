/*
 * Offers the known line speeds and emits the chosen one as text when the button is clicked; the
 * change itself is left to whoever receives on_change_speed. update_current_speed moves the choice
 * to a given speed, but only to one already in the list.
 */
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"

#include "core/app/constants.h"
#include "ui/accessibility.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

DeviceSpeedGroup::DeviceSpeedGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Смена скорости"), parent)
{
    // Creation comes first, since the layout and the connections use the widget pointers.
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceSpeedGroup::create_widgets()
{
    lbl_new_speed = named("lbl_new_speed", new QLabel(QStringLiteral("Новая скорость:"), this));
    combo_new_speed = named("combo_new_speed", new QComboBox(this));
    btn_change_speed = named("btn_change_speed", new QPushButton(QStringLiteral("Сменить скорость"), this));
}

void DeviceSpeedGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_new_speed, 0, 0);
    grid->addWidget(combo_new_speed, 1, 0);
    grid->addWidget(btn_change_speed, 2, 0);
    grid->setColumnStretch(0, 0);
    // The empty row 3 takes the spare height and keeps the controls at the top.
    grid->setRowStretch(3, 1);
}

void DeviceSpeedGroup::setup_widgets()
{
    setAccessibleName(title());
    name_by_label(lbl_new_speed, combo_new_speed);
    combo_new_speed->addItems(DEFAULT_BAUD_RATES);
    combo_new_speed->setCurrentIndex(0);
    connect(btn_change_speed, &QPushButton::clicked, this, &DeviceSpeedGroup::_on_change_speed);
}

void DeviceSpeedGroup::_on_change_speed()
{
    emit on_change_speed(combo_new_speed->currentText());
}

void DeviceSpeedGroup::update_current_speed(const std::optional<QString> &speed)
{
    if (!speed)
        return;
    // The whole text must match: "9600" finds an entry "9600", but "9600 " does not. Without a
    // match findText returns -1 and the present choice stays, as it does for an absent speed.
    const int index = combo_new_speed->findText(*speed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo_new_speed->setCurrentIndex(index);
}
