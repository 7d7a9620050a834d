/*
 * Keeps the found devices as the text of a table's cells and rebuilds device records from that
 * text on request, so the cells are the shared state the methods work on. Scanner output comes in
 * through add_device for new rows and update_scanned_fields for known ones, and scan_rows_ ties
 * each block of the running scan to its row. The model's signals drive the column widths: added or
 * changed cells widen a column at once, while removals queue one full measurement. A selection or
 * a click goes out as on_device_selected, and the same cells feed the clipboard and the CSV file.
 * A new scan has to call begin_scan_rows before its first show_scan_blocks, or its blocks would
 * overwrite the rows of the previous scan.
 */
#include "ui/tabs/groups_device_search/devices_table_group.h"

#include "core/app_settings.h"
#include "core/constants.h"
#include "core/device_list.h"
#include "core/log.h"
#include "core/scanner_output.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A header whose size is measured once per font and style, not at every layout of the table: the view
// lays itself out at every added row, and the header's titles never change.
class DevicesHeader : public QHeaderView
{
public:
    using QHeaderView::QHeaderView;

    // A default QSize is invalid, so the first call measures and later calls return the stored
    // size until event() resets it.
    QSize sizeHint() const override
    {
        if (!cached_size_.isValid())
            cached_size_ = QHeaderView::sizeHint();
        return cached_size_;
    }

protected:
    bool event(QEvent *event) override
    {
        // The size is dropped before the base class handles the event, so a layout that the event
        // sets off already measures with the new font or style.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange
            || event->type() == QEvent::Polish)
            cached_size_ = QSize();
        return QHeaderView::event(event);
    }

private:
    // Invalid means not measured yet. It is mutable because sizeHint() is const and fills it.
    mutable QSize cached_size_;
};
} // namespace

DevicesTableGroup::DevicesTableGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Устройства"), parent)
{
    table_devices = named("table_devices", new QTableWidget(this));
    btn_save_list = named("btn_save_list", new QPushButton(QStringLiteral("Сохранить список..."), this));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_devices);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_save_list);
    layout->addLayout(buttons);
    // The table starts empty. The row signals connected below switch the button on with the first
    // row and off again with the last.
    btn_save_list->setEnabled(false);
    connect(btn_save_list, &QPushButton::clicked, this, &DevicesTableGroup::save_device_list);
    choose_save_file_ = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить список устройств"), proposed,
                                            QStringLiteral("CSV (*.csv)"));
    };

    setAccessibleName(title());
    table_devices->setAccessibleName(title());
    table_devices->verticalHeader()->setVisible(false);
    table_devices->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The header goes in before the resize modes are set, because the modes belong to the header
    // object and would be lost with a replaced one.
    table_devices->setHorizontalHeader(new DevicesHeader(Qt::Horizontal, table_devices));
    table_devices->setColumnCount(TABLE_HEADERS.size());
    table_devices->setHorizontalHeaderLabels(TABLE_HEADERS);
    QHeaderView *header = table_devices->horizontalHeader();
    // Every column but the model's fits its contents. The header would measure every row at each change;
    // the table measures only the cells that change and grows the column, and measures all after removals.
    for (int column = 0; column < TABLE_HEADERS.size(); ++column)
        header->setSectionResizeMode(column, column == COLUMN_MODEL ? QHeaderView::Stretch : QHeaderView::Fixed);
    // Both lists hold one entry per column, indexed by column number. They must be filled before
    // any cell is measured, since cell_width indexes measured_widths_ without a check.
    content_widths_ = QList<int>(TABLE_HEADERS.size(), 0);
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    QAbstractItemModel *model = table_devices->model();
    // A fresh row arrives here with empty cells. Its texts follow through dataChanged, one signal
    // for each item set.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { fit_columns(first, last, 0, TABLE_HEADERS.size() - 1); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
        fit_columns(top_left.row(), bottom_right.row(), top_left.column(), bottom_right.column());
    });
    // The removed row may have held the widest cell, so the width can't be corrected from the
    // remaining changes alone and all rows are measured again.
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DevicesTableGroup::refit_columns_later);
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, btn_save_list, [this] { btn_save_list->setEnabled(table_devices->rowCount() > 0); });
    connect(model, &QAbstractItemModel::modelReset, this, &DevicesTableGroup::refit_columns_later);
    // Key presses reach the table itself, but mouse presses reach its viewport, so both are
    // watched.
    table_devices->installEventFilter(this);
    table_devices->viewport()->installEventFilter(this);
    // With no rows yet, this first pass sizes the columns by their titles and sets
    // equal_width_digits_ for the rows to come.
    refit_columns();

    table_devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(table_devices, &QTableWidget::itemSelectionChanged, this, &DevicesTableGroup::notify_selection);
    header->setSectionsClickable(false);
    // Clicking the row that is already selected changes no selection, so the click is reported
    // too. A click on another row can therefore emit on_device_selected twice, and receivers must
    // cope with the repeat.
    connect(table_devices, &QTableWidget::cellClicked, this, &DevicesTableGroup::notify_selection);
}

DevicesTableGroup::~DevicesTableGroup()
{
    // The table outlives this part of the object: its model's last signals must not reach it.
    table_devices->model()->disconnect(this);
    // The table is a child widget and is deleted only in the QObject base destructor, after this
    // class's members are gone.
    table_devices->removeEventFilter(this);
    table_devices->viewport()->removeEventFilter(this);
}

bool DevicesTableGroup::eventFilter(QObject *watched, QEvent *event)
{
    // Sizes follow the font and style the table ends up with.
    if (watched == table_devices
        && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
            || event->type() == QEvent::FontChange || event->type() == QEvent::Show))
        refit_columns_later();
    // Returning true keeps the table's own copy, which takes just the current cell, from replacing
    // the whole row on the clipboard. Without a current row the text is empty and the clipboard
    // keeps what it had.
    if (watched == table_devices && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (const QString text = current_row_text(); !text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        return true;
    }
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
    // Only the lookup key is changed, not the cell. For example "115200" and "921600" both become
    // "000000", so the second takes the width measured for the first.
    if (equal_width_digits_) {
        for (QChar &character : text) {
            if (character >= QLatin1Char('1') && character <= QLatin1Char('9'))
                character = QLatin1Char('0');
        }
    }
    QHash<QString, int> &known = measured_widths_[column];
    if (const auto found = known.constFind(text); found != known.constEnd())
        return *found;
    // The size hint covers the cell's contents without the grid line, which takes one more pixel
    // of the section.
    const int grid = table_devices->showGrid() ? 1 : 0;
    const int width = table_devices->sizeHintForIndex(table_devices->model()->index(row, column)).width() + grid;
    known.insert(text, width);
    return width;
}

void DevicesTableGroup::apply_width(int column, int content_width)
{
    QHeaderView *header = table_devices->horizontalHeader();
    // The title counts as well as the contents: a title hint of 80 with contents of 65 gives 80,
    // and contents of 120 give 120, both then kept within the header's limits.
    const int width = qBound(header->minimumSectionSize(), qMax(header->sectionSizeHint(column), content_width),
                             header->maximumSectionSize());
    // Resizing to the same width is skipped, so cells that fit already cause no header work.
    if (header->sectionSize(column) != width)
        header->resizeSection(column, width);
}

void DevicesTableGroup::fit_columns(int first_row, int last_row, int first_column, int last_column)
{
    // The queued refit_columns will measure every row anyway, and until then content_widths_ may
    // still count removed cells.
    if (refit_pending_)
        return;
    for (int column = qMax(first_column, 0); column <= last_column && column < content_widths_.size(); ++column) {
        // The model column stretches over the remaining space, so the header alone decides its
        // width.
        if (column == COLUMN_MODEL)
            continue;
        // Starting from the stored width means a column only grows here. If 60 is stored and a new
        // cell needs 75, it becomes 75, and shortening that cell later leaves 75 until the next
        // full refit.
        int widest = content_widths_[column];
        for (int row = first_row; row <= last_row; ++row)
            widest = qMax(widest, cell_width(row, column));
        if (widest != content_widths_[column]) {
            content_widths_[column] = widest;
            apply_width(column, widest);
        }
    }
}

void DevicesTableGroup::refit_columns_later()
{
    if (refit_pending_)
        return;
    // The flag lets one timer serve many requests: removing five rows in a loop queues a single
    // refit, which runs when control returns to the event loop.
    refit_pending_ = true;
    QTimer::singleShot(0, this, &DevicesTableGroup::refit_columns);
}

void DevicesTableGroup::refit_columns()
{
    // Cleared first, because cell changes are ignored by fit_columns and new requests by
    // refit_columns_later for as long as it is set.
    refit_pending_ = false;
    // Fonts or styles may have changed since the texts were measured.
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    const QFontMetrics metrics(table_devices->font());
    const int zeros = metrics.horizontalAdvance(QStringLiteral("0000000000"));
    // Ten copies of each digit are compared because the advance is a whole number of pixels.
    // Digits 7.0 and 7.2 wide would both round to 7, but ten of them give 70 and 72.
    equal_width_digits_ = true;
    for (char digit = '1'; digit <= '9'; ++digit)
        equal_width_digits_ = equal_width_digits_ && metrics.horizontalAdvance(QString(10, QLatin1Char(digit))) == zeros;
    for (int column = 0; column < content_widths_.size(); ++column) {
        if (column == COLUMN_MODEL)
            continue;
        // Unlike fit_columns this starts from zero, which is what lets a column shrink. An empty
        // table leaves zero, and the title then sets the width.
        int widest = 0;
        for (int row = 0; row < table_devices->rowCount(); ++row)
            widest = qMax(widest, cell_width(row, column));
        content_widths_[column] = widest;
        apply_width(column, widest);
    }
}

void DevicesTableGroup::notify_selection()
{
    // Sends an absent record when no row is current, so receivers must handle both cases.
    emit on_device_selected(get_selected_device());
}

QString DevicesTableGroup::cell_text(int row, int column) const
{
    const QTableWidgetItem *item = table_devices->item(row, column);
    // A cell that was never given an item reads as an empty string, as it does between insertRow
    // and setItem in add_device.
    return item ? item->text() : QString();
}

namespace {
// The cells that the scanner's fields fill, by column.
QList<std::pair<int, QString>> scanned_cells(const DeviceRecord &device)
{
    // Bootloader, firmware and signature are left out on purpose of update_scanned_fields: a later
    // scanner update must not overwrite details already shown in the row.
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

void DevicesTableGroup::add_device(const DeviceRecord &device)
{
    const int row = table_devices->rowCount();
    // The row goes in at the end, and show_scan_blocks relies on this when it takes the last row
    // as the one just added.
    table_devices->insertRow(row);
    QList<std::pair<int, QString>> cells = scanned_cells(device);
    // Missing details are stored as the NOT_AVAILABLE text, so get_selected_device later returns
    // that text as a value, not as an absent field.
    cells.append({{COLUMN_BOOTLOADER, device.bootloader.value_or(NOT_AVAILABLE)},
                  {COLUMN_FIRMWARE, device.firmware.value_or(NOT_AVAILABLE)},
                  {COLUMN_SIGNATURE, device.signature.value_or(NOT_AVAILABLE)}});
    for (const auto &[column, text] : cells)
        table_devices->setItem(row, column, new QTableWidgetItem(text));
}

void DevicesTableGroup::parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate)
{
    // Every parsed device is appended without looking for an existing row, so parsing the same
    // output twice lists its devices twice.
    for (const DeviceRecord &device : parse_scanner_output(output, port, baud_rate))
        add_device(device);
}

void DevicesTableGroup::update_device_info(int row, const DeviceRecord &info)
{
    // A row outside the table is ignored, which includes the -1 that the row lookups return for a
    // missing device.
    if (row < 0 || row >= table_devices->rowCount())
        return;
    const std::pair<int, std::optional<QString>> values[] = {
        {COLUMN_BOOTLOADER, info.bootloader}, {COLUMN_FIRMWARE, info.firmware}, {COLUMN_SIGNATURE, info.signature}};
    for (const auto &[column, value] : values) {
        // An absent value leaves the cell as it is, so a partial answer doesn't erase details that
        // were read before.
        if (value)
            table_devices->setItem(row, column, new QTableWidgetItem(*value));
    }
}

void DevicesTableGroup::update_scanned_fields(int row, const DeviceRecord &device)
{
    if (row < 0 || row >= table_devices->rowCount())
        return;
    for (const auto &[column, text] : scanned_cells(device)) {
        QTableWidgetItem *item = table_devices->item(row, column);
        if (!item)
            table_devices->setItem(row, column, new QTableWidgetItem(text));
        else if (item->text() != text)
            item->setText(text);
    }
}

void DevicesTableGroup::coalesce_repaints()
{
    // A call during a running hold doesn't extend it, so a steady stream of rows is still drawn
    // once per interval. If eventFilter ends a hold early, its timer keeps running and may cut the
    // next hold short.
    if (!table_devices->updatesEnabled())
        return;
    table_devices->setUpdatesEnabled(false);
    // The table is the timer's context and the only capture, so the call is dropped if the table
    // is deleted first.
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
    // Rows are removed from the bottom up so the collected numbers stay valid. With rows 1 and 3,
    // removing 1 first would move the other to 2, and removing 3 would then hit the wrong row.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        table_devices->removeRow(*it);
}

std::optional<DeviceRecord> DevicesTableGroup::get_selected_device() const
{
    const int row = table_devices->currentRow();
    if (row < 0 || row >= table_devices->rowCount())
        return std::nullopt;
    // The row was checked just above, so the record is present. It lacks the three detail fields,
    // which are added from their cells here.
    DeviceRecord device = *get_device_by_row(row);
    device.bootloader = cell_text(row, COLUMN_BOOTLOADER);
    device.firmware = cell_text(row, COLUMN_FIRMWARE);
    device.signature = cell_text(row, COLUMN_SIGNATURE);
    return device;
}

std::optional<DeviceRecord> DevicesTableGroup::get_device_by_row(int row) const
{
    if (row < 0 || row >= table_devices->rowCount())
        return std::nullopt;
    // Only the scanner's fields are filled. Bootloader, firmware and signature stay unset, and
    // get_selected_device is the method that adds them.
    DeviceRecord device;
    device.number = cell_text(row, COLUMN_NUMBER);
    device.model = cell_text(row, COLUMN_MODEL);
    device.modbus_id = cell_text(row, COLUMN_MODBUS_ID);
    device.serial_dec = cell_text(row, COLUMN_SERIAL);
    device.port = cell_text(row, COLUMN_PORT);
    device.baud_rate = cell_text(row, COLUMN_BAUD_RATE);
    return device;
}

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
    // An empty serial number would otherwise match the first row on this port whose serial cell is
    // empty.
    if (serial_dec.isEmpty())
        return -1;
    for (int row = 0; row < table_devices->rowCount(); ++row) {
        if (cell_text(row, COLUMN_PORT) == port && cell_text(row, COLUMN_SERIAL) == serial_dec)
            return row;
    }
    return -1;
}

int DevicesTableGroup::set_address_by_serial(const QString &port, const QString &serial_dec, const QString &address)
{
    // The row is found by serial number because the address is the very value being replaced.
    const int row = find_device_row_by_serial(port, serial_dec);
    if (row >= 0)
        table_devices->setItem(row, COLUMN_MODBUS_ID, new QTableWidgetItem(address));
    return row;
}

int DevicesTableGroup::row_count() const
{
    return table_devices->rowCount();
}

int DevicesTableGroup::current_row() const
{
    return table_devices->currentRow();
}

void DevicesTableGroup::begin_scan_rows()
{
    // Only the links to the rows are dropped. The rows themselves stay in the table.
    scan_rows_.clear();
}

void DevicesTableGroup::show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    if (!updates.isEmpty())
        coalesce_repaints();
    for (const ScannerOutputReader::BlockUpdate &update : updates) {
        // A block's index is its position in scan_rows_. With two blocks known, index 1 updates
        // the second one's row, while index 2 appends a row and takes the next position. New
        // blocks must therefore arrive in index order without gaps.
        if (update.index < scan_rows_.size()) {
            // A row the user's own operation removed meanwhile stays removed.
            if (const QPersistentModelIndex &row = scan_rows_[update.index]; row.isValid())
                update_scanned_fields(row.row(), update.device);
            continue;
        }
        add_device(update.device);
        const int row = table_devices->rowCount() - 1;
        // The persistent index follows its row when rows above it are removed and turns invalid
        // when its own row goes. An invalid entry keeps its place in the list, so later block
        // indexes still line up.
        scan_rows_.append(QPersistentModelIndex(table_devices->model()->index(row, COLUMN_NUMBER)));
    }
}

std::optional<DeviceRecord> DevicesTableGroup::find_device_at(const QString &port, const QString &baud_rate,
                                                              const QString &address) const
{
    for (int row = 0; row < table_devices->rowCount(); ++row) {
        // The comparison is on the displayed text, so the arguments must be written just as the
        // cells show them.
        if (cell_text(row, COLUMN_PORT) == port && cell_text(row, COLUMN_BAUD_RATE) == baud_rate
            && cell_text(row, COLUMN_MODBUS_ID) == address)
            return get_device_by_row(row);
    }
    return std::nullopt;
}

int DevicesTableGroup::row_of_queried_device(int row, const DeviceRecord &device) const
{
    // Rows may have moved since the refresh began: the answer belongs to the queried device's row,
    // which is still the row it was asked for unless that now holds another device.
    const std::optional<DeviceRecord> at_row = get_device_by_row(row);
    // Suppose the query was for row 3 and row 1 has since gone: row 3 now holds another device,
    // and the search finds the queried one at row 2. Checking the given row first also matters
    // when the same device is listed twice, as the search alone would return the first listing. A
    // row outside the table goes straight to the search.
    if (at_row && at_row->text(&DeviceRecord::port) == device.text(&DeviceRecord::port)
        && at_row->text(&DeviceRecord::modbus_id) == device.text(&DeviceRecord::modbus_id)
        && at_row->text(&DeviceRecord::serial_dec) == device.text(&DeviceRecord::serial_dec)
        && at_row->text(&DeviceRecord::model) == device.text(&DeviceRecord::model))
        return row;
    return find_device_row(device);
}

bool DevicesTableGroup::remove_device_after_speed_change(const DeviceRecord &device)
{
    const int row = find_device_row_by_serial(device.text(&DeviceRecord::port), device.text(&DeviceRecord::serial_dec));
    if (row < 0)
        return false;
    const DeviceRecord removed = *get_device_by_row(row);
    log_message(QStringLiteral("🗑️ Удаляем устройство из таблицы после смены скорости:"));
    log_message(QStringLiteral("   Устройство: ") + removed.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + removed.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Серийный номер: ") + removed.text(&DeviceRecord::serial_dec));
    // Read before the removal, because removing the row changes which row is current.
    const bool was_current = table_devices->currentRow() == row;
    // Qt would make a neighbour current: a highlighted row that the emptied groups do not show.
    if (was_current) {
        table_devices->clearSelection();
        table_devices->setCurrentIndex(QModelIndex());
    }
    table_devices->removeRow(row);
    log_message(QStringLiteral("✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."));
    return was_current;
}

void DevicesTableGroup::set_settings(AppSettings *settings)
{
    // The pointer is kept, not owned. It may be null, and then the save dialog starts in the
    // working directory and no folder is remembered.
    settings_ = settings;
}

void DevicesTableGroup::set_save_file_chooser(std::function<QString(const QString &)> chooser)
{
    choose_save_file_ = std::move(chooser);
}

QStringList DevicesTableGroup::row_cells(int row) const
{
    QStringList cells;
    // Cells follow the order of TABLE_HEADERS, so the saved rows line up with the header line
    // passed beside them.
    for (int column = 0; column < TABLE_HEADERS.size(); ++column)
        cells << cell_text(row, column);
    return cells;
}

QString DevicesTableGroup::current_row_text() const
{
    const int row = table_devices->currentRow();
    return row < 0 ? QString() : tab_separated_row(row_cells(row));
}

void DevicesTableGroup::save_device_list()
{
    const QString folder = settings_ && !settings_->save_folder().isEmpty() ? settings_->save_folder() : QDir::currentPath();
    const QString proposed = QDir(folder).filePath(device_list_file_name(QDateTime::currentDateTime()));
    // A chooser that was set to an empty function counts as a cancelled dialog.
    const QString path = choose_save_file_ ? choose_save_file_(proposed) : QString();
    if (path.isEmpty())
        return;
    QList<QStringList> rows;
    for (int row = 0; row < table_devices->rowCount(); ++row)
        rows << row_cells(row);
    // The result holds an error text on failure and is absent on success. The early return keeps
    // the remembered folder unchanged after a failed save.
    if (const std::optional<QString> error = save_file_atomically(path, device_list_csv(TABLE_HEADERS, rows))) {
        log_message(QStringLiteral("❌ Не удалось сохранить список устройств в %1: %2").arg(path, *error));
        CustomMessageBox::critical(this, QStringLiteral("Ошибка сохранения"),
                                   QStringLiteral("Не удалось сохранить список устройств:\n\n%1\n\n%2").arg(path, *error));
        return;
    }
    if (settings_)
        settings_->set_save_folder(QFileInfo(path).absolutePath());
    log_message(QStringLiteral("💾 Список устройств сохранён: %1 (устройств: %2)").arg(path).arg(rows.size()));
}
