/*
 * Shows the selected device's details in five read-only fields and copies a field's value on
 * request. update_device_info fills or clears the fields. A press or the context menu leads to
 * copy_to_clipboard, which writes the clipboard, highlights the field for a moment, logs the copy
 * and emits status_message. Code that treats the fields alike goes through fields(), so a new
 * field has to be added there as well as to the widgets, the layout and the label list.
 */
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"

#include "core/log/log.h"
#include "ui/accessibility.h"
#include "ui/tabs/groups_device_search/device_components/device_field.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString FIELD_STYLE = QStringLiteral("QLineEdit { background: transparent; border: 1px solid transparent; "
                                           "padding: 2px; font-weight: bold; }\n"
                                           "QLineEdit:hover { border: 1px solid #cccccc; }\n"
                                           "QLineEdit:focus { border: 1px solid #0078d4; }");
// Appended after FIELD_STYLE: of two rules with the same selector the later one wins, so this
// border replaces the transparent one.
const QString HIGHLIGHT_RULE = QStringLiteral("\nQLineEdit { border: 1px solid #0078d4; }");

// Stacks a label over its field. The box has no parent yet; the grid takes ownership of it in
// addLayout.
QVBoxLayout *labelled(QLabel *label, QWidget *field)
{
    auto *box = new QVBoxLayout;
    box->addWidget(label);
    box->addWidget(field);
    return box;
}
} // namespace

DeviceInfoGroup::DeviceInfoGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Информация об устройстве"), parent)
{
    // The widgets must exist before the other steps, which use their pointers without checking
    // them.
    create_widgets();
    layout_widgets();
    setup_widgets();
    setup_styles();
}

QList<DeviceField *> DeviceInfoGroup::fields() const
{
    // The order matters: setup_widgets pairs this list with its labels by index.
    return {le_serial_number, le_current_address, le_bootloader, le_firmware, le_signature};
}

void DeviceInfoGroup::set_timings(const Timings &timings)
{
    // Read at the moment of each copy, so a highlight already running keeps its old length.
    timings_ = timings;
}

void DeviceInfoGroup::create_widgets()
{
    lbl_serial_number = named("lbl_serial_number", new QLabel(QStringLiteral("Серийный номер:"), this));
    le_serial_number = named("le_serial_number", new DeviceField(this));
    lbl_current_address = named("lbl_current_address", new QLabel(QStringLiteral("Текущий адрес:"), this));
    le_current_address = named("le_current_address", new DeviceField(this));
    lbl_bootloader = named("lbl_bootloader", new QLabel(QStringLiteral("Версия загрузчика:"), this));
    le_bootloader = named("le_bootloader", new DeviceField(this));
    lbl_firmware = named("lbl_firmware", new QLabel(QStringLiteral("Версия прошивки:"), this));
    le_firmware = named("le_firmware", new DeviceField(this));
    lbl_signature = named("lbl_signature", new QLabel(QStringLiteral("Сигнатура прошивки:"), this));
    le_signature = named("le_signature", new DeviceField(this));
}

void DeviceInfoGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addLayout(labelled(lbl_serial_number, le_serial_number), 0, 0);
    grid->addLayout(labelled(lbl_current_address, le_current_address), 0, 1);
    grid->addLayout(labelled(lbl_bootloader, le_bootloader), 1, 0);
    grid->addLayout(labelled(lbl_firmware, le_firmware), 1, 1);
    grid->addLayout(labelled(lbl_signature, le_signature), 1, 2);
}

void DeviceInfoGroup::setup_widgets()
{
    setAccessibleName(title());
    // Same order and length as fields(); a label out of place would give its name to the wrong
    // field.
    const QList<QLabel *> labels{lbl_serial_number, lbl_current_address, lbl_bootloader, lbl_firmware, lbl_signature};
    for (int i = 0; i < labels.size(); ++i)
        name_by_label(labels[i], fields()[i]);
    for (DeviceField *field : fields()) {
        field->setReadOnly(true);
        // A press on an empty field or on the NOT_AVAILABLE placeholder does nothing.
        connect(field, &DeviceField::on_pressed, this, [this, field] {
            if (!field->text().isEmpty() && field->text() != NOT_AVAILABLE)
                copy_to_clipboard(field);
        });
        setup_context_menu(field);
    }
}

void DeviceInfoGroup::setup_context_menu(DeviceField *field)
{
    // The custom policy replaces the line edit's standard menu with the signal handled below.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint &position) {
        // The menu can live on the stack because exec returns only after it has closed.
        QMenu menu(field);
        menu.addAction(QStringLiteral("Копировать"), this, [this, field] { copy_to_clipboard(field); });
        menu.addAction(QStringLiteral("Выделить всё"), field, &QLineEdit::selectAll);
        // The position arrives in the field's own coordinates, while exec expects screen
        // coordinates.
        menu.exec(field->mapToGlobal(position));
    });
}

void DeviceInfoGroup::setup_styles()
{
    for (DeviceField *field : fields())
        field->setStyleSheet(FIELD_STYLE);
}

void DeviceInfoGroup::update_device_info(const std::optional<DeviceRecord> &device)
{
    // No device and a record without any field look the same: all five fields become empty,
    // without the placeholder.
    if (!device || !device->has_any_field()) {
        for (DeviceField *field : fields())
            field->clear();
        return;
    }
    le_serial_number->setText(device->text(&DeviceRecord::serial_dec));
    le_current_address->setText(device->text(&DeviceRecord::modbus_id));
    // A version or signature that is absent shows as NOT_AVAILABLE, a text the copy code
    // recognises and skips. A value that is present but empty stays empty.
    le_bootloader->setText(device->bootloader.value_or(NOT_AVAILABLE));
    le_firmware->setText(device->firmware.value_or(NOT_AVAILABLE));
    le_signature->setText(device->signature.value_or(NOT_AVAILABLE));
}

void DeviceInfoGroup::copy_to_clipboard(QLineEdit *field)
{
    const QString text = field->text();
    // Repeats the check made on a press because the context menu calls this method directly.
    if (text.isEmpty() || text == NOT_AVAILABLE)
        return;
    QApplication::clipboard()->setText(text);
    field->setStyleSheet(FIELD_STYLE + HIGHLIGHT_RULE);
    // The field is the timer's context object, so if it is destroyed before the time is up the
    // lambda does not run on a dead pointer.
    QTimer::singleShot(timings_.copy_highlight, field, [field] { field->setStyleSheet(FIELD_STYLE); });
    log_message(QStringLiteral("✅ Скопировано: ") + text);
    emit status_message(QStringLiteral("Скопировано: ") + text);
}

QString DeviceInfoGroup::shown_address() const
{
    // The text as displayed, therefore empty once update_device_info has cleared the fields.
    return le_current_address->text();
}

