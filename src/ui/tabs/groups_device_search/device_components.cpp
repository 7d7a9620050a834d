/*
 * Implements the widget groups of the devices panel: the table of found devices, the details of
 * one device, and the controls for its address, speed and firmware. The groups do not call each
 * other: presses and selections leave through optional on_ callbacks, and new values come in
 * through the update methods. The table keeps no records beside its cells, so a DeviceRecord is
 * rebuilt from the cell texts at each request. Column widths follow the model's signals: added or
 * changed cells can widen a column at once, while removals and font changes lead to one later
 * measurement of the whole table.
 */
#include "ui/tabs/groups_device_search/device_components.h"

#include "core/constants.h"
#include "core/device_manager.h"
#include "core/log.h"
#include "core/process_manager.h"
#include "core/utils.h"
#include "ui/accessibility.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

// ---------------------------------------------------------------- DevicesTableGroup

namespace {
// A header whose size is measured once per font and style, not at every layout of the table: the view
// lays itself out at every added row, and the header's titles never change.
class DevicesHeader : public QHeaderView
{
public:
    using QHeaderView::QHeaderView;

    QSize sizeHint() const override
    {
        if (!cached_size_.isValid())
            cached_size_ = QHeaderView::sizeHint();
        return cached_size_;
    }

protected:
    // The size is dropped before the base class handles the event, so a size hint requested during
    // that handling is already measured anew.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
            || event->type() == QEvent::Polish)
            cached_size_ = QSize();
        return QHeaderView::event(event);
    }

private:
    // An invalid size means not measured yet. It is mutable because sizeHint() is const and fills
    // it on demand.
    mutable QSize cached_size_;
};
} // namespace

DevicesTableGroup::DevicesTableGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Устройства"), parent)
{
    table_devices = new QTableWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_devices);

    setAccessibleName(title());
    table_devices->setAccessibleName(title());
    table_devices->verticalHeader()->setVisible(false);
    table_devices->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // This replaces the table's default header, so the header pointer and the resize modes below
    // must be taken and set after it.
    table_devices->setHorizontalHeader(new DevicesHeader(Qt::Horizontal, table_devices));
    table_devices->setColumnCount(TABLE_HEADERS.size());
    table_devices->setHorizontalHeaderLabels(TABLE_HEADERS);
    QHeaderView *header = table_devices->horizontalHeader();
    // Every column but the model's fits its contents. The header would measure every row at each change;
    // the table measures only the cells that change and grows the column, and measures all after removals.
    for (int column = 0; column < TABLE_HEADERS.size(); ++column)
        header->setSectionResizeMode(column, column == COLUMN_MODEL ? QHeaderView::Stretch : QHeaderView::Fixed);
    // Both lists have one entry per column and must be filled before the signals are connected,
    // because fit_columns and cell_width index them by column.
    content_widths_ = QList<int>(TABLE_HEADERS.size(), 0);
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    QAbstractItemModel *model = table_devices->model();
    // add_device inserts the row before its items, so this measures empty cells. The texts follow
    // through dataChanged, one setItem at a time.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { fit_columns(first, last, 0, TABLE_HEADERS.size() - 1); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
        fit_columns(top_left.row(), bottom_right.row(), top_left.column(), bottom_right.column());
    });
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DevicesTableGroup::refit_columns_later);
    connect(model, &QAbstractItemModel::modelReset, this, &DevicesTableGroup::refit_columns_later);
    // Both are watched because mouse presses arrive at the viewport and key presses at the table
    // itself.
    table_devices->installEventFilter(this);
    table_devices->viewport()->installEventFilter(this);
    // The table is still empty, so this gives the fixed columns the widths their titles need.
    refit_columns();

    table_devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(table_devices, &QTableWidget::itemSelectionChanged, this, &DevicesTableGroup::notify_selection);
    header->setSectionsClickable(false);
    // A click on the row already selected changes no selection, so only this signal reports it. A
    // click on another row reports twice, so on_device_selected must tolerate repeats.
    connect(table_devices, &QTableWidget::cellClicked, this, &DevicesTableGroup::notify_selection);
}

DevicesTableGroup::~DevicesTableGroup()
{
    // The table outlives this part of the object: its model's last signals must not reach it.
    table_devices->model()->disconnect(this);
    table_devices->removeEventFilter(this);
    table_devices->viewport()->removeEventFilter(this);
}

// Watches without consuming: the event goes on to the table, so the click that turns repainting on
// still selects its row.
bool DevicesTableGroup::eventFilter(QObject *watched, QEvent *event)
{
    // Sizes follow the font and style the table ends up with.
    if (watched == table_devices
        && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
            || event->type() == QEvent::FontChange || event->type() == QEvent::Show))
        refit_columns_later();
    // What the user does shows at once, even while a scan's repaints are held back.
    if ((watched == table_devices || watched == table_devices->viewport())
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        && !table_devices->updatesEnabled())
        table_devices->setUpdatesEnabled(true);
    return QGroupBox::eventFilter(watched, event);
}

int DevicesTableGroup::cell_width(int row, int column) const
{
    // Cells of a column repeat their texts (ports, speeds, "N/A"): each text is measured once. Where all
    // digits are equally wide, numbers of one length are one text too.
    QString text = cell_text(row, column);
    // With equal digits "19200" and "57600" both become "00000" and share one measurement, while
    // "N/A" keeps its own. Only the local copy of the text changes.
    if (equal_width_digits_) {
        for (QChar &character : text) {
            if (character >= QLatin1Char('1') && character <= QLatin1Char('9'))
                character = QLatin1Char('0');
        }
    }
    // The cache is filled from this const method and grows until refit_columns replaces it. Its
    // keys depend on equal_width_digits_, so the two must change together.
    QHash<QString, int> &known = measured_widths_[column];
    if (const auto found = known.constFind(text); found != known.constEnd())
        return *found;
    // The cell's size hint leaves out the grid line, which takes one pixel of the column.
    const int grid = table_devices->showGrid() ? 1 : 0;
    const int width = table_devices->sizeHintForIndex(table_devices->model()->index(row, column)).width() + grid;
    known.insert(text, width);
    return width;
}

void DevicesTableGroup::apply_width(int column, int content_width)
{
    QHeaderView *header = table_devices->horizontalHeader();
    // The title sets the lower bound: if it needs 60 pixels, content of 80 gives 80 and content of
    // 40 gives 60. The header's own limits apply last.
    const int width = qBound(header->minimumSectionSize(), qMax(header->sectionSizeHint(column), content_width),
                             header->maximumSectionSize());
    // Resizing makes the view lay itself out again, so an unchanged width is left alone.
    if (header->sectionSize(column) != width)
        header->resizeSection(column, width);
}

// Can only widen a column. A cell whose text becomes shorter leaves the width as it was, until
// refit_columns measures every row.
void DevicesTableGroup::fit_columns(int first_row, int last_row, int first_column, int last_column)
{
    // The pending refit will read these cells anyway, so measuring them now would be wasted.
    if (refit_pending_)
        return;
    // The range comes from the model's signal and is clamped here, so that it stays within
    // content_widths_.
    for (int column = qMax(first_column, 0); column <= last_column && column < content_widths_.size(); ++column) {
        if (column == COLUMN_MODEL)
            continue;
        // The search starts from the known width: with 70 stored, a new cell of 65 changes nothing
        // and one of 90 widens the column without reading the other rows.
        int widest = content_widths_[column];
        for (int row = first_row; row <= last_row; ++row)
            widest = qMax(widest, cell_width(row, column));
        if (widest != content_widths_[column]) {
            content_widths_[column] = widest;
            apply_width(column, widest);
        }
    }
}

// Merges requests: removing five rows sends five signals, but the first sets the flag and starts
// the timer, and the other four return. The measurement runs once, when control is back in the
// event loop.
void DevicesTableGroup::refit_columns_later()
{
    if (refit_pending_)
        return;
    refit_pending_ = true;
    // With this object as the timer's context, the call is dropped if the group is destroyed
    // first.
    QTimer::singleShot(0, this, &DevicesTableGroup::refit_columns);
}

void DevicesTableGroup::refit_columns()
{
    // Cleared first, so that a change arriving while the columns are measured can schedule a refit
    // of its own.
    refit_pending_ = false;
    // Fonts or styles may have changed since the texts were measured.
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    const QFontMetrics metrics(table_devices->font());
    // Ten digits are compared instead of one because the width is a whole number of pixels: a
    // difference of 0.2 per digit may be lost in rounding but makes 2 pixels over ten.
    const int zeros = metrics.horizontalAdvance(QStringLiteral("0000000000"));
    // Must be settled before the loop over the columns, since cell_width builds its cache keys by
    // it.
    equal_width_digits_ = true;
    for (char digit = '1'; digit <= '9'; ++digit)
        equal_width_digits_ = equal_width_digits_ && metrics.horizontalAdvance(QString(10, QLatin1Char(digit))) == zeros;
    for (int column = 0; column < content_widths_.size(); ++column) {
        if (column == COLUMN_MODEL)
            continue;
        // Starting from zero instead of the stored width is what lets a column shrink after
        // removals.
        int widest = 0;
        for (int row = 0; row < table_devices->rowCount(); ++row)
            widest = qMax(widest, cell_width(row, column));
        content_widths_[column] = widest;
        apply_width(column, widest);
    }
}

// Passes nullopt when the table has no current row, which tells the listener to drop what it shows
// or allows for a device.
void DevicesTableGroup::notify_selection()
{
    if (on_device_selected)
        on_device_selected(get_selected_device());
}

// A cell without an item reads as an empty string, so the methods that build or compare records
// need no null checks.
QString DevicesTableGroup::cell_text(int row, int column) const
{
    const QTableWidgetItem *item = table_devices->item(row, column);
    return item ? item->text() : QString();
}

namespace {
// The cells that the scanner's fields fill, by column.
QList<std::pair<int, QString>> scanned_cells(const DeviceRecord &device)
{
    // This one mapping serves both add_device and update_scanned_fields. The bootloader, firmware
    // and signature are left out, so a repeated scan does not wipe values already read from the
    // device.
    return {
        {COLUMN_NUMBER, device.text(&DeviceRecord::number)},
        {COLUMN_MODEL, device.text(&DeviceRecord::model)},
        {COLUMN_MODBUS_ID, device.text(&DeviceRecord::modbus_id)},
        {COLUMN_SERIAL, device.text(&DeviceRecord::serial_dec)},
        {COLUMN_PORT, device.text(&DeviceRecord::port)},
        {COLUMN_BAUD_RATE, device.text(&DeviceRecord::baud_rate)},
    };
}
} // namespace

// Always appends and does not look for an existing row of the same device; find_device_row answers
// that beforehand.
void DevicesTableGroup::add_device(const DeviceRecord &device)
{
    // The count before the insertion is the index of the new last row.
    const int row = table_devices->rowCount();
    table_devices->insertRow(row);
    QList<std::pair<int, QString>> cells = scanned_cells(device);
    cells.append({{COLUMN_BOOTLOADER, device.bootloader.value_or(NOT_AVAILABLE)},
                  {COLUMN_FIRMWARE, device.firmware.value_or(NOT_AVAILABLE)},
                  {COLUMN_SIGNATURE, device.signature.value_or(NOT_AVAILABLE)}});
    // The table takes ownership of each item.
    for (const auto &[column, text] : cells)
        table_devices->setItem(row, column, new QTableWidgetItem(text));
}

// An output with no devices in it adds nothing, and rows already in the table stay.
void DevicesTableGroup::parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate)
{
    for (const DeviceRecord &device : parse_scanner_output(output, port, baud_rate))
        add_device(device);
}

// Only fields that hold a value are written, so a partial reading keeps what the other cells show.
// A row out of range is ignored, including the -1 that the find methods return for no match.
void DevicesTableGroup::update_device_info(int row, const DeviceRecord &info)
{
    if (row < 0 || row >= table_devices->rowCount())
        return;
    const std::pair<int, std::optional<QString>> values[] = {
        {COLUMN_BOOTLOADER, info.bootloader}, {COLUMN_FIRMWARE, info.firmware}, {COLUMN_SIGNATURE, info.signature}};
    for (const auto &[column, value] : values) {
        if (value)
            table_devices->setItem(row, column, new QTableWidgetItem(*value));
    }
}

void DevicesTableGroup::update_scanned_fields(int row, const DeviceRecord &device)
{
    if (row < 0 || row >= table_devices->rowCount())
        return;
    // Existing items are kept and only differing texts are set, because each change signals the
    // model and has the cell measured and painted again.
    for (const auto &[column, text] : scanned_cells(device)) {
        QTableWidgetItem *item = table_devices->item(row, column);
        if (!item)
            table_devices->setItem(row, column, new QTableWidgetItem(text));
        else if (item->text() != text)
            item->setText(text);
    }
}

// Holds painting back for one interval at a time. The first call stops it and starts the timer,
// and calls during the pause return at once, so a burst of added rows is painted together when the
// interval ends.
void DevicesTableGroup::coalesce_repaints()
{
    if (!table_devices->updatesEnabled())
        return;
    table_devices->setUpdatesEnabled(false);
    // The timer depends on the table and captures only the table, not the group, so painting comes
    // back even if the group goes first.
    QTimer::singleShot(SCAN_REPAINT_INTERVAL_MS, table_devices, [table = table_devices] { table->setUpdatesEnabled(true); });
}

void DevicesTableGroup::remove_devices_by_port(const QString &port)
{
    QList<int> rows;
    for (int row = 0; row < table_devices->rowCount(); ++row) {
        const QTableWidgetItem *item = table_devices->item(row, COLUMN_PORT);
        if (item && item->text() == port)
            rows.append(row);
    }
    // Removed from the bottom up, because each removal shifts the rows below it. For rows 1 and 3,
    // taking 3 first leaves 1 in place, while taking 1 first would turn 3 into 2.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        table_devices->removeRow(*it);
}

// Goes by the current row. Unlike get_device_by_row it also fills the bootloader, firmware and
// signature, with the texts shown, so an unknown value arrives as the NOT_AVAILABLE text and not
// as nullopt.
std::optional<DeviceRecord> DevicesTableGroup::get_selected_device() const
{
    const int row = table_devices->currentRow();
    if (row < 0 || row >= table_devices->rowCount())
        return std::nullopt;
    // The row was checked just above, so the optional holds a record here.
    DeviceRecord device = *get_device_by_row(row);
    device.bootloader = cell_text(row, COLUMN_BOOTLOADER);
    device.firmware = cell_text(row, COLUMN_FIRMWARE);
    device.signature = cell_text(row, COLUMN_SIGNATURE);
    return device;
}

// Leaves bootloader, firmware and signature unset, which differs from an empty text: passed to
// update_device_info, such a record changes none of those cells.
std::optional<DeviceRecord> DevicesTableGroup::get_device_by_row(int row) const
{
    if (row < 0 || row >= table_devices->rowCount())
        return std::nullopt;
    DeviceRecord device;
    device.number = cell_text(row, COLUMN_NUMBER);
    device.model = cell_text(row, COLUMN_MODEL);
    device.modbus_id = cell_text(row, COLUMN_MODBUS_ID);
    device.serial_dec = cell_text(row, COLUMN_SERIAL);
    device.port = cell_text(row, COLUMN_PORT);
    device.baud_rate = cell_text(row, COLUMN_BAUD_RATE);
    return device;
}

// Returns the first matching row from the top, or -1; same_device decides what counts as a match.
int DevicesTableGroup::find_device_row(const DeviceRecord &device) const
{
    for (int row = 0; row < table_devices->rowCount(); ++row) {
        if (get_device_by_row(row)->same_device(device))
            return row;
    }
    return -1;
}

int DevicesTableGroup::find_device_row_by_serial(const QString &port, const QString &serial_dec) const
{
    // An empty serial number would match any row on the port whose serial cell is blank, so it
    // finds nothing.
    if (serial_dec.isEmpty())
        return -1;
    for (int row = 0; row < table_devices->rowCount(); ++row) {
        if (cell_text(row, COLUMN_PORT) == port && cell_text(row, COLUMN_SERIAL) == serial_dec)
            return row;
    }
    return -1;
}

// ---------------------------------------------------------------- DeviceInfoGroup

namespace {
const QString FIELD_STYLE = QStringLiteral("QLineEdit { background: transparent; border: 1px solid transparent; "
                                           "padding: 2px; font-weight: bold; }\n"
                                           "QLineEdit:hover { border: 1px solid #cccccc; }\n"
                                           "QLineEdit:focus { border: 1px solid #0078d4; }");
// Appended after FIELD_STYLE: of two equally specific rules the later one wins, so it changes the
// border and leaves the padding and weight as they were.
const QString HIGHLIGHT_RULE = QStringLiteral("\nQLineEdit { border: 1px solid #0078d4; }");

// The box is returned without a parent; the grid takes it over in addLayout.
QVBoxLayout *labelled(QLabel *label, QWidget *field)
{
    auto *box = new QVBoxLayout;
    box->addWidget(label);
    box->addWidget(field);
    return box;
}
} // namespace

void DeviceField::mousePressEvent(QMouseEvent *event)
{
    // The base class goes first, so the cursor and focus are settled before the callback runs.
    QLineEdit::mousePressEvent(event);
    if (on_pressed)
        on_pressed();
}

DeviceInfoGroup::DeviceInfoGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Информация об устройстве"), parent)
{
    // The widgets must be created first, because each later step uses their pointers.
    create_widgets();
    layout_widgets();
    setup_widgets();
    setup_styles();
}

// The order is part of the contract: setup_widgets pairs this list with its labels by index, so a
// new field must take the same place in both lists.
QList<DeviceField *> DeviceInfoGroup::fields() const
{
    return {le_serial_number, le_current_address, le_bootloader, le_firmware, le_signature};
}

void DeviceInfoGroup::set_timings(const Timings &timings)
{
    timings_ = timings;
}

void DeviceInfoGroup::create_widgets()
{
    lbl_serial_number = new QLabel(QStringLiteral("Серийный номер:"), this);
    le_serial_number = new DeviceField(this);
    lbl_current_address = new QLabel(QStringLiteral("Текущий адрес:"), this);
    le_current_address = new DeviceField(this);
    lbl_bootloader = new QLabel(QStringLiteral("Версия загрузчика:"), this);
    le_bootloader = new DeviceField(this);
    lbl_firmware = new QLabel(QStringLiteral("Версия прошивки:"), this);
    le_firmware = new DeviceField(this);
    lbl_signature = new QLabel(QStringLiteral("Сигнатура прошивки:"), this);
    le_signature = new DeviceField(this);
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
    const QList<QLabel *> labels{lbl_serial_number, lbl_current_address, lbl_bootloader, lbl_firmware, lbl_signature};
    for (int i = 0; i < labels.size(); ++i)
        name_by_label(labels[i], fields()[i]);
    for (DeviceField *field : fields()) {
        field->setReadOnly(true);
        // A press on a filled field copies it at once. Blank fields and NOT_AVAILABLE are left
        // out, as in copy_to_clipboard, which the context menu calls directly.
        field->on_pressed = [this, field] {
            if (!field->text().isEmpty() && field->text() != NOT_AVAILABLE)
                copy_to_clipboard(field);
        };
        setup_context_menu(field);
    }
}

void DeviceInfoGroup::setup_context_menu(DeviceField *field)
{
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field](const QPoint &position) {
        QMenu menu(field);
        menu.addAction(QStringLiteral("Копировать"), this, [this, field] { copy_to_clipboard(field); });
        menu.addAction(QStringLiteral("Выделить всё"), field, &QLineEdit::selectAll);
        // exec() returns only when the menu has closed, so the menu can live on the stack and the
        // chosen action runs before it is gone.
        menu.exec(field->mapToGlobal(position));
    });
}

void DeviceInfoGroup::setup_styles()
{
    for (DeviceField *field : fields())
        field->setStyleSheet(FIELD_STYLE);
}

// No device, or a record without any field, blanks everything. For a device, versions not read yet
// show NOT_AVAILABLE, so a blank panel and an unread value look different.
void DeviceInfoGroup::update_device_info(const std::optional<DeviceRecord> &device)
{
    if (!device || !device->has_any_field()) {
        for (DeviceField *field : fields())
            field->clear();
        return;
    }
    le_serial_number->setText(device->text(&DeviceRecord::serial_dec));
    le_current_address->setText(device->text(&DeviceRecord::modbus_id));
    le_bootloader->setText(device->bootloader.value_or(NOT_AVAILABLE));
    le_firmware->setText(device->firmware.value_or(NOT_AVAILABLE));
    le_signature->setText(device->signature.value_or(NOT_AVAILABLE));
}

void DeviceInfoGroup::copy_to_clipboard(QLineEdit *field)
{
    const QString text = field->text();
    if (text.isEmpty() || text == NOT_AVAILABLE)
        return;
    QApplication::clipboard()->setText(text);
    field->setStyleSheet(FIELD_STYLE + HIGHLIGHT_RULE);
    // The field is the timer's context, so nothing is restored on a field already destroyed. The
    // duration is read at each copy, so set_timings affects the next one.
    QTimer::singleShot(timings_.copy_highlight, field, [field] { field->setStyleSheet(FIELD_STYLE); });
    log_message(QStringLiteral("✅ Скопировано: ") + text);
    send_status_message(QStringLiteral("Скопировано: ") + text);
}

// Looks up through the parents for the nearest widget with a status_message(QString) signal and
// emits it there, so the group need not know the panel's class. The signal is found by its text,
// so renaming it or changing its parameter compiles but silences these messages. Without such a
// parent the text is dropped.
void DeviceInfoGroup::send_status_message(const QString &text)
{
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        const int index = widget->metaObject()->indexOfSignal("status_message(QString)");
        if (index >= 0) {
            widget->metaObject()->method(index).invoke(widget, Qt::DirectConnection, Q_ARG(QString, text));
            return;
        }
    }
}

// ---------------------------------------------------------------- DeviceControlGroup

DeviceControlGroup::DeviceControlGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Смена адреса"), parent)
{
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceControlGroup::create_widgets()
{
    lbl_new_address = new QLabel(QStringLiteral("Новый адрес:"), this);
    spin_new_address = new QSpinBox(this);
    btn_change_address = new QPushButton(QStringLiteral("Сменить адрес"), this);
}

void DeviceControlGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_new_address, 0, 0);
    grid->addWidget(spin_new_address, 1, 0);
    grid->addWidget(btn_change_address, 2, 0);
    grid->setColumnStretch(0, 0);
    // The empty row below the controls takes all spare height and keeps them at the top.
    grid->setRowStretch(3, 1);
}

void DeviceControlGroup::setup_widgets()
{
    setAccessibleName(title());
    name_by_label(lbl_new_address, spin_new_address);
    // The range comes before the value, and the spin box clamps later values to it, so
    // on_change_address receives only addresses within it.
    spin_new_address->setRange(DEFAULT_MODBUS_ID_RANGE.first, DEFAULT_MODBUS_ID_RANGE.second);
    spin_new_address->setValue(1);
    connect(btn_change_address, &QPushButton::clicked, this, &DeviceControlGroup::_on_change_address);
}

void DeviceControlGroup::_on_change_address()
{
    // The callback is optional; without one the press does nothing.
    if (on_change_address)
        on_change_address(spin_new_address->value());
}

// An address outside the spin box's range is clamped to its nearest end.
void DeviceControlGroup::update_current_address(int address)
{
    spin_new_address->setValue(address);
}

// Takes the address as the table shows it: " 17 " gives 17, while no value, an empty text or "N/A"
// fails to parse and gives 1.
void DeviceControlGroup::update_current_address(const std::optional<QString> &address)
{
    bool ok = false;
    const int number = address ? address->trimmed().toInt(&ok, 10) : 0;
    spin_new_address->setValue(ok ? number : 1);
}

// ---------------------------------------------------------------- DeviceSpeedGroup

DeviceSpeedGroup::DeviceSpeedGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Смена скорости"), parent)
{
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceSpeedGroup::create_widgets()
{
    lbl_new_speed = new QLabel(QStringLiteral("Новая скорость:"), this);
    combo_new_speed = new QComboBox(this);
    btn_change_speed = new QPushButton(QStringLiteral("Сменить скорость"), this);
}

void DeviceSpeedGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_new_speed, 0, 0);
    grid->addWidget(combo_new_speed, 1, 0);
    grid->addWidget(btn_change_speed, 2, 0);
    grid->setColumnStretch(0, 0);
    // As in the address group, the spare height goes to the empty row under the button.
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
    // The speed is handed over as the text of the list entry, not as a number.
    if (on_change_speed)
        on_change_speed(combo_new_speed->currentText());
}

// A missing speed, or one that is not in the list, leaves the present choice; nothing is added to
// the list.
void DeviceSpeedGroup::update_current_speed(const std::optional<QString> &speed)
{
    if (!speed)
        return;
    const int index = combo_new_speed->findText(*speed, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo_new_speed->setCurrentIndex(index);
}

// ---------------------------------------------------------------- DeviceUpdateGroup

DeviceUpdateGroup::DeviceUpdateGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Обновление устройства"), parent)
    , firmware_server_(FIRMWARE_SERVER_URL)
{
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceUpdateGroup::create_widgets()
{
    lbl_firmware_file = new QLabel(QStringLiteral("Файл прошивки:"), this);
    le_firmware_file = new QLineEdit(this);
    btn_select_firmware = new QPushButton(QStringLiteral("Выбрать файл..."), this);
    lbl_compatibility = new QLabel(this);
    progress_update = new QProgressBar(this);
    btn_download_firmware = new QPushButton(QStringLiteral("Скачать прошивку"), this);
    btn_update_firmware = new QPushButton(QStringLiteral("Обновить прошивку"), this);
}

void DeviceUpdateGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_firmware_file, 0, 0);
    auto *file_row = new QHBoxLayout;
    file_row->addWidget(le_firmware_file);
    file_row->addWidget(btn_select_firmware);
    grid->addLayout(file_row, 1, 0);
    grid->addWidget(lbl_compatibility, 2, 0);
    grid->addWidget(progress_update, 3, 0);
    auto *button_row = new QHBoxLayout;
    button_row->addWidget(btn_download_firmware);
    button_row->addWidget(btn_update_firmware);
    grid->addLayout(button_row, 4, 0);
    grid->setColumnStretch(0, 0);
    grid->setRowStretch(5, 1);
}

void DeviceUpdateGroup::setup_widgets()
{
    setAccessibleName(title());
    // update_compatibility puts the device's signature into this label, and plain text keeps
    // QLabel from reading any of it as markup.
    lbl_compatibility->setTextFormat(Qt::PlainText);
    name_by_label(lbl_firmware_file, le_firmware_file);
    progress_update->setAccessibleName(QStringLiteral("Ход обновления прошивки"));
    // The path cannot be typed: it changes through set_firmware_file and clear_firmware_file.
    le_firmware_file->setReadOnly(true);
    lbl_compatibility->hide();
    progress_update->setRange(0, 100);
    progress_update->setValue(0);
    progress_update->hide();
    connect(btn_select_firmware, &QPushButton::clicked, this, [this] {
        // Checked at the click and not at the connection, so the callbacks can be assigned after
        // construction.
        if (on_select_firmware)
            on_select_firmware();
    });
    connect(btn_update_firmware, &QPushButton::clicked, this, [this] {
        if (on_update_firmware)
            on_update_firmware();
    });
    connect(btn_download_firmware, &QPushButton::clicked, this, [this] {
        if (on_download_firmware)
            on_download_firmware();
    });
    // The default chooser asks the user and returns an empty string when the dialog is cancelled,
    // which download_firmware takes as a refusal.
    choose_download_folder_ = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Выберите папку для сохранения прошивки"),
                                                 QString(), QFileDialog::ShowDirsOnly);
    };
}

void DeviceUpdateGroup::set_timings(const Timings &timings)
{
    timings_ = timings;
}

// A replacement must keep the same rule: an empty string means cancelled. An empty function has
// the same effect.
void DeviceUpdateGroup::set_download_folder_chooser(std::function<QString()> chooser)
{
    choose_download_folder_ = std::move(chooser);
}

void DeviceUpdateGroup::set_firmware_server(const QString &server)
{
    firmware_server_ = server;
}

QString DeviceUpdateGroup::get_firmware_file() const
{
    return le_firmware_file->text();
}

void DeviceUpdateGroup::set_firmware_file(const QString &path)
{
    le_firmware_file->setText(path);
}

void DeviceUpdateGroup::clear_firmware_file()
{
    le_firmware_file->clear();
}

// The progress value counts only while an update runs; at its end the bar returns to 0 and is
// hidden. update_compatibility also enables and disables btn_update_firmware, so the later of the
// two calls decides its state.
void DeviceUpdateGroup::set_update_in_progress(bool in_progress, int progress)
{
    btn_update_firmware->setEnabled(!in_progress);
    btn_select_firmware->setEnabled(!in_progress);
    btn_download_firmware->setEnabled(!in_progress);
    progress_update->setVisible(in_progress);
    if (in_progress) {
        btn_update_firmware->setText(QStringLiteral("Обновление..."));
        progress_update->setValue(progress);
    } else {
        btn_update_firmware->setText(QStringLiteral("Обновить прошивку"));
        progress_update->setValue(0);
    }
}

// A value outside 0 to 100 is ignored and not clamped: after 40, a 101 leaves the bar at 40.
void DeviceUpdateGroup::update_progress(int value)
{
    if (value < 0 || value > 100)
        return;
    progress_update->setValue(value);
}

// Judges the file now in the field against this signature. Nothing here calls it when the path
// changes, so it has to be called again after a new file or device is chosen.
void DeviceUpdateGroup::update_compatibility(const QString &signature)
{
    const QString path = le_firmware_file->text();
    // Without a file there is nothing to judge, so an earlier verdict is hidden and the button it
    // may have disabled is enabled again.
    if (path.isEmpty()) {
        lbl_compatibility->hide();
        btn_update_firmware->setEnabled(true);
        return;
    }
    if (check_firmware_compatible(signature, path)) {
        lbl_compatibility->setText(QStringLiteral("✅ Прошивка совместима"));
        btn_update_firmware->setEnabled(true);
    } else {
        lbl_compatibility->setText(QStringLiteral("❌ Несовместимая прошивка! Устройство: ") + signature);
        btn_update_firmware->setEnabled(false);
    }
    lbl_compatibility->show();
}

// Asks for a folder, downloads, and puts the file into the field, all before it returns. The pair
// is true with the saved path, or false with a text that tells the reason.
std::pair<bool, QString> DeviceUpdateGroup::download_firmware(const QString &signature)
{
    // Checked before the folder is asked for, so the user does not choose one for a download that
    // cannot start.
    if (!is_signature_usable_for_download(signature))
        return {false, QStringLiteral("Сигнатура прошивки не доступна")};
    const QString folder = choose_download_folder_ ? choose_download_folder_() : QString();
    if (folder.isEmpty())
        return {false, QStringLiteral("Отменено пользователем")};

    const QString url = DeviceManager::create_firmware_download_url(firmware_server_, signature);
    const QString file_path = DeviceManager::create_firmware_download_path(folder, signature);
    QString display_path = file_path;
    // Only the text for the log and the result gets forward slashes, as "C:\fw" becomes "C:/fw";
    // the file itself is handled by file_path.
    display_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    log_message(QStringLiteral("📥 Скачиваем прошивку: ") + url);
    log_message(QStringLiteral("💾 Сохраняем в: ") + display_path);

    // The download lands beside the target and replaces it only when complete.
    const QString partial_path = file_path + QStringLiteral(".part");
    // Failures from here on leave through this helper, so each one removes the partial file, is
    // logged, and returns the same text that was logged. Removing a file that was not created does
    // nothing.
    const auto fail = [&](const QString &text) -> std::pair<bool, QString> {
        QFile::remove(partial_path);
        log_message(QStringLiteral("❌ ") + text);
        return {false, text};
    };
    const SyncRunResult result =
        run_process_sync(DeviceManager::create_download_command(url, partial_path), timings_.download_timeout);
    // The order matters: a timeout and a failed start are told apart first, because the exit code
    // says something only about a process that ran to its end.
    if (result.timed_out)
        return fail(QStringLiteral("Таймаут при скачивании прошивки"));
    if (!result.started)
        return fail(QStringLiteral("Ошибка при скачивании: ") + result.error);
    if (result.exit_code != 0) {
        // The tool's message is decoded with the system's local encoding; if it wrote nothing, a
        // fixed text stands in so the error is not blank.
        const QString standard_error = QString::fromLocal8Bit(result.standard_error);
        return fail(QStringLiteral("Ошибка скачивания: ")
                    + (result.standard_error.isEmpty() ? QStringLiteral("Unknown error") : standard_error.trimmed()));
    }
    // Here a value means failure: the optional holds the error text and is empty when the move
    // succeeded.
    if (const std::optional<QString> error = move_file_into_place(partial_path, file_path))
        return fail(QStringLiteral("Ошибка при скачивании: ") + *error);
    log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + display_path);
    // Set only after the move, so the field does not point to an incomplete file. The
    // compatibility label is not refreshed here; that takes a call to update_compatibility.
    set_firmware_file(file_path);
    return {true, display_path};
}
