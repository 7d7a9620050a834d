/*
 * Lets the user pick a new Modbus address and passes the request on as a signal; no device is
 * contacted here. The constructor creates the widgets, lays them out, then connects them, in that
 * order, because the later steps use the pointers set by the first. Values come in through
 * update_current_address, and a click sends the spin box's value out through on_change_address.
 */
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"

#include "core/app/constants.h"
#include "core/log/log.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

DeviceControlGroup::DeviceControlGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Смена адреса"), parent)
{
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceControlGroup::create_widgets()
{
    lbl_new_address = named("lbl_new_address", new QLabel(QStringLiteral("Новый адрес:"), this));
    spin_new_address = named("spin_new_address", new QSpinBox(this));
    btn_change_address = named("btn_change_address", new QPushButton(QStringLiteral("Сменить адрес"), this));
    btn_assign_addresses = named("btn_assign_addresses", new QPushButton(QStringLiteral("Назначить адреса..."), this));
}

void DeviceControlGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_new_address, 0, 0);
    grid->addWidget(spin_new_address, 1, 0);
    grid->addWidget(btn_change_address, 2, 0);
    grid->addWidget(btn_assign_addresses, 3, 0);
    grid->setColumnStretch(0, 0);
    // The empty row 4 takes the spare height, which keeps rows 0 to 3 together at the top.
    grid->setRowStretch(4, 1);
}

void DeviceControlGroup::setup_widgets()
{
    setAccessibleName(title());
    name_by_label(lbl_new_address, spin_new_address);
    // The range is set before any value: a spin box clamps what it is given, and its default upper
    // limit is 99.
    spin_new_address->setRange(DEFAULT_MODBUS_ID_RANGE.first, DEFAULT_MODBUS_ID_RANGE.second);
    spin_new_address->setValue(1);
    connect(btn_change_address, &QPushButton::clicked, this, &DeviceControlGroup::_on_change_address);
    // Stays off until allow_assign_addresses(true) is called.
    btn_assign_addresses->setEnabled(false);
    connect(btn_assign_addresses, &QPushButton::clicked, this, &DeviceControlGroup::on_assign_addresses);
}

void DeviceControlGroup::_on_change_address()
{
    emit on_change_address(spin_new_address->value());
}

void DeviceControlGroup::update_current_address(int address)
{
    spin_new_address->setValue(address);
}

void DeviceControlGroup::update_current_address(const std::optional<QString> &address)
{
    bool ok = false;
    // Parsed in base 10 after trimming: " 12 " gives 12, while "0x10", "abc" or an absent address
    // falls back to 1.
    const int number = address ? address->trimmed().toInt(&ok, 10) : 0;
    spin_new_address->setValue(ok ? number : 1);
}

void DeviceControlGroup::allow_assign_addresses(bool allowed)
{
    btn_assign_addresses->setEnabled(allowed);
}

// Returns the user's answer; only a "no" is logged, with the line carried by the refusal.
bool DeviceControlGroup::confirm_taken_address(const Refusal &taken)
{
    const bool confirmed = CustomMessageBox::ask_yes_no(this, taken.title, taken.text);
    if (!confirmed)
        log_message(taken.log_line);
    return confirmed;
}
