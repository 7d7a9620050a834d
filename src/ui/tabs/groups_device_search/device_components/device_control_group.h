#pragma once

#include "core/records/device_record.h"
#include "core/rules/refusal.h"

#include <QGroupBox>

#include <optional>

class QLabel;
class QPushButton;
class QSpinBox;

// The address change: the new address and the button that asks for it, and the way to a whole line's addresses.
class DeviceControlGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceControlGroup(QWidget *parent = nullptr);

    void update_current_address(int address);
    void update_current_address(const std::optional<QString> &address);
    // Asks before an address that another device on the line already holds is given; true to go on.
    bool confirm_taken_address(const Refusal &taken);
    // The panel allows the line's addresses while a device is selected.
    void allow_assign_addresses(bool allowed);

signals:
    void on_change_address(int new_address);
    void on_assign_addresses();

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void _on_change_address();

    QLabel *lbl_new_address = nullptr;
    QSpinBox *spin_new_address = nullptr;
    QPushButton *btn_change_address = nullptr;
    QPushButton *btn_assign_addresses = nullptr;
};
