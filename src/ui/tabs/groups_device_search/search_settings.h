#pragma once

#include "core/serial_port.h"

#include <QComboBox>
#include <QGroupBox>

#include <optional>

#include <utility>

class QCheckBox;
class QLabel;
#include <QMouseEvent>


struct SearchSettings {
    QString serial_port;
    QString baud_rate;
    bool debug_mode = false;
    bool legacy_mode = false;
};

// A combo box that lets its owner act on a press before the drop-down opens.
class PressHookComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

signals:
    void on_press(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class GroupSearchSettings : public QGroupBox
{
    Q_OBJECT

public:
    explicit GroupSearchSettings(QWidget *parent = nullptr);

    SearchSettings get_settings() const;
    std::pair<bool, QString> validate_settings() const;
    // A remembered choice: the port is taken when it is listed, the speed when it is offered; otherwise the
    // present choice stays.
    void prefer(const std::optional<QString> &port, const std::optional<QString> &baud_rate);

private:
    void _update_ports_list();
    void _show_ports_error();
    void _on_serial_port_combo_click(QMouseEvent *event);

    void create_widgets();
    void layout_widgets();
    void setup_widgets();

    SerialPortManager serial_ports;
    QLabel *lbl_serial_port = nullptr;
    PressHookComboBox *cmb_serial_port = nullptr;
    QLabel *lbl_baud_rate = nullptr;
    QComboBox *cmb_baud_rate = nullptr;
    QLabel *lbl_debug_mode = nullptr;
    QCheckBox *chb_debug_mode = nullptr;
    QLabel *lbl_legacy_mode = nullptr;
    QCheckBox *chb_legacy_mode = nullptr;
};
