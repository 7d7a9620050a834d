#pragma once

#include <QGroupBox>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

// The speed change: the new line speed and the button that asks for it.
class DeviceSpeedGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceSpeedGroup(QWidget *parent = nullptr);

    void update_current_speed(const std::optional<QString> &speed);

signals:
    void on_change_speed(const QString &new_speed);

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void _on_change_speed();

    QLabel *lbl_new_speed = nullptr;
    QComboBox *combo_new_speed = nullptr;
    QPushButton *btn_change_speed = nullptr;
};
