/*
 * Lets the user choose a serial port and a speed, and turns the choice into a SearchSettings
 * value. The port list is rebuilt once at construction and again on a press on the port box,
 * keeping the earlier choice where it can be found. A real port carries its name as item data,
 * while the "no ports" entry has text only; reading, validation and restoring depend on that
 * difference.
 */
#include "ui/tabs/groups_device_search/search_settings.h"

#include "core/app/constants.h"
#include "core/log/log.h"
#include "ui/accessibility.h"
#include "ui/tabs/groups_device_search/press_hook_combo_box.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <exception>

namespace {
// validate_settings recognises this entry by the words "не найдены", so the two texts must change
// together.
const QString NO_PORTS = QStringLiteral("Порты не найдены!");
}

GroupSearchSettings::GroupSearchSettings(QWidget *parent)
    : QGroupBox(QStringLiteral("Настройки последовательного порта"), parent)
{
    // A group box is announced by its own title, not by that of the group around it.
    setAccessibleName(title());
    // Creation comes first because the other two steps use the widgets, and setup comes last
    // because it fills the port list.
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void GroupSearchSettings::create_widgets()
{
    lbl_serial_port = named("lbl_serial_port", new QLabel(QStringLiteral("Serial порт"), this));
    cmb_serial_port = named("cmb_serial_port", new PressHookComboBox(this));
    lbl_baud_rate = named("lbl_baud_rate", new QLabel(QStringLiteral("Скорость"), this));
    cmb_baud_rate = named("cmb_baud_rate", new QComboBox(this));
    chb_all_speeds = named("chb_all_speeds", new QCheckBox(QStringLiteral("Все скорости"), this));
    // Created but never placed: the scanner's debug and legacy switches stay off.
    lbl_debug_mode = named("lbl_debug_mode", new QLabel(QStringLiteral("Режим отладки"), this));
    chb_debug_mode = named("chb_debug_mode", new QCheckBox(QStringLiteral("Debug mode"), this));
    lbl_legacy_mode = named("lbl_legacy_mode", new QLabel(QStringLiteral("Устаревший режим"), this));
    chb_legacy_mode = named("chb_legacy_mode", new QCheckBox(QStringLiteral("Legacy mode"), this));
    // Children of the group that are in no layout would still be drawn over it when it is shown,
    // so they are hidden explicitly. Nothing here checks the boxes, and get_settings reports both
    // modes as off.
    for (QWidget *hidden : {static_cast<QWidget *>(lbl_debug_mode), static_cast<QWidget *>(chb_debug_mode),
                            static_cast<QWidget *>(lbl_legacy_mode), static_cast<QWidget *>(chb_legacy_mode)})
        hidden->hide();
}

void GroupSearchSettings::layout_widgets()
{
    auto *row = new QHBoxLayout(this);
    auto *port_column = new QVBoxLayout;
    port_column->addWidget(lbl_serial_port);
    port_column->addWidget(cmb_serial_port);
    auto *speed_column = new QVBoxLayout;
    speed_column->addWidget(lbl_baud_rate);
    auto *speed_row = new QHBoxLayout;
    speed_row->addWidget(cmb_baud_rate);
    speed_row->addWidget(chb_all_speeds);
    speed_column->addLayout(speed_row);
    row->addLayout(port_column);
    row->addLayout(speed_column);
    row->addStretch();
}

void GroupSearchSettings::setup_widgets()
{
    connect(cmb_serial_port, &PressHookComboBox::on_press, this, &GroupSearchSettings::_on_serial_port_combo_click);
    // Must precede the lineEdit() call below, which returns null for a combo box that is not
    // editable.
    cmb_serial_port->setEditable(true);
    name_by_label(lbl_serial_port, cmb_serial_port);
    cmb_serial_port->lineEdit()->setAccessibleName(lbl_serial_port->text());
    name_by_label(lbl_baud_rate, cmb_baud_rate);
    cmb_baud_rate->addItems(DEFAULT_BAUD_RATES);
    cmb_baud_rate->setCurrentIndex(0);
    // A search over every speed has no speed of its own to pick.
    connect(chb_all_speeds, &QCheckBox::toggled, cmb_baud_rate, [this](bool all) { cmb_baud_rate->setEnabled(!all); });
    // Fills the list at once, so a port can be current before the user first presses the box.
    _update_ports_list();
}

SearchSettings GroupSearchSettings::get_settings() const
{
    SearchSettings settings;
    const QVariant data = cmb_serial_port->currentData();
    // Item data wins over the visible text: "COM3 - USB Serial" gives "COM3". An entry without
    // data gives its text, which is how the "no ports" message reaches validate_settings.
    settings.serial_port = data.isValid() ? data.toString() : cmb_serial_port->currentText();
    settings.baud_rate = cmb_baud_rate->currentText();
    settings.debug_mode = chb_debug_mode->isChecked();
    settings.legacy_mode = chb_legacy_mode->isChecked();
    settings.all_speeds = chb_all_speeds->isChecked();
    return settings;
}

std::pair<bool, QString> GroupSearchSettings::validate_settings() const
{
    const SearchSettings settings = get_settings();
    // An empty list is caught by its message text, since get_settings returns that text as if it
    // were a port name.
    if (settings.serial_port.isEmpty() || settings.serial_port.contains(QStringLiteral("не найдены")))
        return {false, QStringLiteral("Не выбран корректный serial порт")};
    if (settings.baud_rate.isEmpty())
        return {false, QStringLiteral("Не выбрана скорость соединения")};
    return {true, QStringLiteral("Настройки корректны")};
}

void GroupSearchSettings::prefer(const std::optional<QString> &port, const std::optional<QString> &baud_rate,
                                 bool all_speeds)
{
    // Runs the toggled handler, which may disable the speed box. The speed is still restored
    // below, because a disabled combo box accepts an index set from code, and it is ready when the
    // box is unchecked.
    chb_all_speeds->setChecked(all_speeds);
    if (port) {
        // The remembered port is compared with the item data, the bare name, and not with the
        // longer label.
        if (const int index = cmb_serial_port->findData(*port); index >= 0)
            cmb_serial_port->setCurrentIndex(index);
    }
    if (baud_rate) {
        if (const int index = cmb_baud_rate->findText(*baud_rate, Qt::MatchExactly); index >= 0)
            cmb_baud_rate->setCurrentIndex(index);
    }
}

void GroupSearchSettings::_update_ports_list()
{
    QString previous;
    // The earlier choice has to be read before clear() removes it. The name in the item data is
    // preferred; otherwise the text is cut at the first " - ", so "COM3 - USB Serial" becomes
    // "COM3" and text without the separator stays whole.
    const QString previous_data = cmb_serial_port->currentData().toString();
    if (!previous_data.isEmpty()) {
        previous = previous_data;
    } else if (!cmb_serial_port->currentText().isEmpty()) {
        previous = cmb_serial_port->currentText();
        const qsizetype cut = previous.indexOf(QStringLiteral(" - "));
        if (cut >= 0)
            previous = previous.left(cut);
    }

    cmb_serial_port->clear();
    const PortCatalogue catalogue = serial_ports.find_ports();
    if (catalogue.empty()) {
        _show_ports_error();
        return;
    }
    // The catalogue key becomes the item data, and the later searches by findData rely on it.
    for (const auto &[name, info] : catalogue)
        cmb_serial_port->addItem(QStringLiteral("%1 - %2").arg(info.name, info.description), name);

    if (!previous.isEmpty()) {
        int found = cmb_serial_port->findData(previous);
        // With no exact name the first label containing the text is taken, so "USB" selects the
        // first port with "USB" in its name or description.
        if (found < 0) {
            for (int i = 0; i < cmb_serial_port->count(); ++i) {
                if (cmb_serial_port->itemText(i).contains(previous)) {
                    found = i;
                    break;
                }
            }
        }
        if (found >= 0) {
            cmb_serial_port->setCurrentIndex(found);
            return;
        }
    }
    // Reached only when there was no earlier choice or it is no longer listed. The first
    // recommended port wins; with none recommended, the combo box stays on the first item, which
    // Qt made current when it was added to the empty list.
    for (const auto &[name, info] : catalogue) {
        if (info.recommended) {
            cmb_serial_port->setCurrentIndex(cmb_serial_port->findData(name));
            return;
        }
    }
}

void GroupSearchSettings::_show_ports_error()
{
    cmb_serial_port->addItem(NO_PORTS);
}

void GroupSearchSettings::_on_serial_port_combo_click(QMouseEvent *)
{
    // Runs before the drop-down opens, so the list that appears already holds the ports found at
    // this press.
    _update_ports_list();
}
