#pragma once

#include "core/platform/serial_port.h"
#include "core/session/search_parameters.h"

#include <QGroupBox>

#include <optional>
#include <utility>

class PressHookComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QMouseEvent;

// The search settings row: the port, the speed and the scanner's two modes.
class GroupSearchSettings : public QGroupBox
{
    Q_OBJECT

public:
    explicit GroupSearchSettings(QWidget *parent = nullptr);

    SearchSettings get_settings() const;
    std::pair<bool, QString> validate_settings() const;
    // A remembered choice: the port is taken when it is listed, the speed when it is offered; otherwise the
    // present choice stays. The search over every speed is taken as it was.
    void prefer(const std::optional<QString> &port, const std::optional<QString> &baud_rate, bool all_speeds = false);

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
    QCheckBox *chb_all_speeds = nullptr;
    QLabel *lbl_debug_mode = nullptr;
    QCheckBox *chb_debug_mode = nullptr;
    QLabel *lbl_legacy_mode = nullptr;
    QCheckBox *chb_legacy_mode = nullptr;
};
