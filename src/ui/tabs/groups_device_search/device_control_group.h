#pragma once

#include <QGroupBox>

#include <optional>

class QLabel;
class QPushButton;
class QSpinBox;

// The address change: the new address and the button that asks for it.
class DeviceControlGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceControlGroup(QWidget *parent = nullptr);

    void update_current_address(int address);
    void update_current_address(const std::optional<QString> &address);

signals:
    void on_change_address(int new_address);

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void _on_change_address();

    QLabel *lbl_new_address = nullptr;
    QSpinBox *spin_new_address = nullptr;
    QPushButton *btn_change_address = nullptr;
};
