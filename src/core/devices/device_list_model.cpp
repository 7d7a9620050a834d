/*
 * Keeps the device list as a flat Qt table model and tells the views about its changes. Field
 * edits go through set_field, which emits dataChanged only when the shown text differs; removals
 * first send a signal of their own while the row still exists. Scan blocks are tied to rows by
 * persistent indexes, so begin_scan_rows has to run before the first blocks of a new scan.
 * Searches for a single device walk from the top, and the first match wins.
 */
#include "core/devices/device_list_model.h"

#include "core/app/constants.h"

namespace {
// The record's field shown in each column, in the order of TABLE_HEADERS.
constexpr DeviceRecord::Field COLUMN_FIELDS[] = {
    &DeviceRecord::number,     &DeviceRecord::model,    &DeviceRecord::modbus_id,
    &DeviceRecord::serial_dec, &DeviceRecord::port,     &DeviceRecord::baud_rate,
    &DeviceRecord::bootloader, &DeviceRecord::firmware, &DeviceRecord::signature,
};
constexpr int COLUMN_COUNT = static_cast<int>(std::size(COLUMN_FIELDS));

// The fields the scanner gives.
constexpr DeviceRecord::Field SCANNED_FIELDS[] = {
    &DeviceRecord::number,     &DeviceRecord::model,      &DeviceRecord::modbus_id, &DeviceRecord::serial_dec,
    &DeviceRecord::serial_hex, &DeviceRecord::port,       &DeviceRecord::baud_rate,
};

bool is_detail(int column)
{
    return column == COLUMN_BOOTLOADER || column == COLUMN_FIRMWARE || column == COLUMN_SIGNATURE;
}

// Gives -1 for a field without a column, such as serial_hex: it is stored, but no view shows it.
int column_of(DeviceRecord::Field field)
{
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (COLUMN_FIELDS[column] == field)
            return column;
    }
    return -1;
}

// An answer's "N/A" is no value: the field stays absent.
std::optional<QString> told(const QString &value)
{
    return value == NOT_AVAILABLE ? std::nullopt : std::optional<QString>(value);
}
} // namespace

DeviceListModel::DeviceListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // COLUMN_FIELDS and TABLE_HEADERS are both indexed by column, so a new column has to be added
    // to both at the same position. The assertion compares only their lengths, and release builds
    // normally compile it out.
    Q_ASSERT(COLUMN_COUNT == TABLE_HEADERS.size());
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children, so Qt expects 0 for
    // it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return cell_text(index.row(), index.column());
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        && section >= 0 && section < TABLE_HEADERS.size())
        return TABLE_HEADERS[section];
    // Vertical headers end up here too; Qt's default numbers the rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString DeviceListModel::cell_text(int row, int column) const
{
    if (row < 0 || row >= rows_.size() || column < 0 || column >= COLUMN_COUNT)
        return QString();
    const std::optional<QString> &value = rows_[row].*COLUMN_FIELDS[column];
    // Only an absent detail becomes "N/A"; one that is present but empty is shown empty.
    return is_detail(column) ? value.value_or(NOT_AVAILABLE) : value.value_or(QString());
}

QStringList DeviceListModel::row_cells(int row) const
{
    QStringList cells;
    if (row < 0 || row >= rows_.size())
        return cells;
    for (int column = 0; column < COLUMN_COUNT; ++column)
        cells << cell_text(row, column);
    return cells;
}

void DeviceListModel::set_field(int row, DeviceRecord::Field field, const std::optional<QString> &value)
{
    // The row is not range-checked here: callers check it or take it from a successful search.
    DeviceRecord &device = rows_[row];
    if (device.*field == value)
        return;
    const int column = column_of(field);
    // A stored change need not be visible: a model going from absent to an empty string leaves the
    // cell blank, so the texts before and after are compared, not the values.
    const QString before = column < 0 ? QString() : cell_text(row, column);
    device.*field = value;
    if (column >= 0 && cell_text(row, column) != before) {
        const QModelIndex changed = index(row, column);
        emit dataChanged(changed, changed, {Qt::DisplayRole});
    }
}

int DeviceListModel::add_device(const DeviceRecord &device)
{
    // Qt wants the position the new row will have, which is the list's size before the append.
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.append(device);
    endInsertRows();
    return row;
}

void DeviceListModel::update_device_info(int row, const DeviceInfo &info)
{
    if (row < 0 || row >= rows_.size())
        return;
    // An answer of "N/A" also clears a value stored earlier, because told() turns it into an
    // absent field.
    set_field(row, &DeviceRecord::bootloader, told(info.bootloader));
    set_field(row, &DeviceRecord::firmware, told(info.firmware));
    set_field(row, &DeviceRecord::signature, told(info.signature));
}

void DeviceListModel::update_scanned_fields(int row, const DeviceRecord &device)
{
    if (row < 0 || row >= rows_.size())
        return;
    // A field missing from the new record becomes absent in the row too. Bootloader, firmware and
    // signature are not in the list, so they survive a rescan.
    for (DeviceRecord::Field field : SCANNED_FIELDS)
        set_field(row, field, device.*field);
}

// The device must carry its old address, since the address is part of its identity. Once a
// different address is set, that old record no longer matches this row.
int DeviceListModel::set_address(const DeviceRecord &device, const QString &address)
{
    const int row = find_device_row(device);
    if (row >= 0)
        set_field(row, &DeviceRecord::modbus_id, address);
    return row;
}

void DeviceListModel::remove_port_row(int row)
{
    // Sent before beginRemoveRows, so receivers can still read the row by its number. The row must
    // be valid; nothing here checks it.
    emit row_replaced(row);
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

void DeviceListModel::remove_row(int row)
{
    emit device_leaving(row);
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

void DeviceListModel::remove_devices_by_port(const QString &port)
{
    const QList<int> rows = rows_of_port(port);
    // Goes from the last row up so that the collected numbers stay right: with rows 2 and 5,
    // removing 2 first would move the other to 4.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        remove_port_row(*it);
}

int DeviceListModel::remove_device(const DeviceRecord &device)
{
    const int row = find_device_row(device);
    if (row < 0)
        return -1;
    remove_row(row);
    return row;
}

void DeviceListModel::begin_scan_rows()
{
    scan_rows_.clear();
}

void DeviceListModel::show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    if (updates.isEmpty())
        return;
    for (const ScannerOutputReader::BlockUpdate &update : updates) {
        // A block's index is also its position in scan_rows_, so new blocks must arrive in order
        // and without gaps: with two known, index 2 lands in slot 2, but index 3 would land there
        // as well.
        if (update.index < scan_rows_.size()) {
            // A row the user's own operation removed meanwhile stays removed.
            if (const QPersistentModelIndex &row = scan_rows_[update.index]; row.isValid())
                update_scanned_fields(row.row(), update.device);
            continue;
        }
        const int row = add_device(update.device);
        // The persistent index follows its row when others are removed and turns invalid when the
        // row itself goes, which the branch above tests.
        scan_rows_.append(QPersistentModelIndex(index(row, COLUMN_NUMBER)));
    }
    // Sent once for the whole batch, even if its blocks belonged only to rows already removed.
    emit scan_rows_changed();
}

std::optional<DeviceRecord> DeviceListModel::device_at(int row) const
{
    if (row < 0 || row >= rows_.size())
        return std::nullopt;
    return rows_[row];
}

int DeviceListModel::find_device_row(const DeviceRecord &device) const
{
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row].same_device(device))
            return row;
    }
    return -1;
}

int DeviceListModel::answer_row(const QPersistentModelIndex &queried_row, const DeviceRecord &device) const
{
    // The model check comes before the row number is used, since a number from another model means
    // nothing in rows_. If the device is listed twice, the queried row wins over the first match.
    // A device without a serial number always gives -1, because same_device never matches it.
    if (queried_row.isValid() && queried_row.model() == this && rows_[queried_row.row()].same_device(device))
        return queried_row.row();
    return find_device_row(device);
}

std::optional<DeviceRecord> DeviceListModel::find_device_at(const QString &port, const QString &baud_rate,
                                                            const QString &address) const
{
    for (const DeviceRecord &device : rows_) {
        // Speed and address are compared as text, so spelling counts, and an absent field matches
        // an empty argument.
        if (same_port(device.text(&DeviceRecord::port), port) && device.text(&DeviceRecord::baud_rate) == baud_rate
            && device.text(&DeviceRecord::modbus_id) == address)
            return device;
    }
    return std::nullopt;
}

QList<DeviceRecord> DeviceListModel::devices_on_line(const QString &port, const QString &baud_rate) const
{
    QList<DeviceRecord> devices;
    for (const DeviceRecord &device : rows_) {
        if (same_port(device.text(&DeviceRecord::port), port) && device.text(&DeviceRecord::baud_rate) == baud_rate)
            devices.append(device);
    }
    return devices;
}

QList<int> DeviceListModel::rows_of_port(const QString &port) const
{
    // Ascending order matters: remove_devices_by_port walks this list backwards.
    QList<int> rows;
    for (int row = 0; row < rows_.size(); ++row) {
        if (same_port(rows_[row].text(&DeviceRecord::port), port))
            rows.append(row);
    }
    return rows;
}
