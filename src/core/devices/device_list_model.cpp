#include "core/devices/device_list_model.h"

#include "core/app/constants.h"
#include "core/app/log.h"

namespace {
// The cells that the scanner's fields fill, by column.
QList<std::pair<int, QString>> scanned_cells(const DeviceRecord &device)
{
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

DeviceListModel::DeviceListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(TABLE_HEADERS.size());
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
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString DeviceListModel::cell_text(int row, int column) const
{
    if (row < 0 || row >= rows_.size())
        return QString();
    return rows_[row].value(column);
}

QStringList DeviceListModel::row_cells(int row) const
{
    return row < 0 || row >= rows_.size() ? QStringList() : rows_[row];
}

void DeviceListModel::set_cell(int row, int column, const QString &text)
{
    if (rows_[row][column] == text)
        return;
    rows_[row][column] = text;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

int DeviceListModel::add_device(const DeviceRecord &device)
{
    QStringList cells(TABLE_HEADERS.size());
    for (const auto &[column, text] : scanned_cells(device))
        cells[column] = text;
    cells[COLUMN_BOOTLOADER] = device.bootloader.value_or(NOT_AVAILABLE);
    cells[COLUMN_FIRMWARE] = device.firmware.value_or(NOT_AVAILABLE);
    cells[COLUMN_SIGNATURE] = device.signature.value_or(NOT_AVAILABLE);
    const int row = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.append(cells);
    endInsertRows();
    return row;
}

void DeviceListModel::parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate)
{
    for (const DeviceRecord &device : parse_scanner_output(output, port, baud_rate))
        add_device(device);
}

void DeviceListModel::update_device_info(int row, const DeviceRecord &info)
{
    if (row < 0 || row >= rows_.size())
        return;
    const std::pair<int, std::optional<QString>> values[] = {
        {COLUMN_BOOTLOADER, info.bootloader}, {COLUMN_FIRMWARE, info.firmware}, {COLUMN_SIGNATURE, info.signature}};
    for (const auto &[column, value] : values) {
        if (value)
            set_cell(row, column, *value);
    }
}

void DeviceListModel::update_scanned_fields(int row, const DeviceRecord &device)
{
    if (row < 0 || row >= rows_.size())
        return;
    for (const auto &[column, text] : scanned_cells(device))
        set_cell(row, column, text);
}

int DeviceListModel::set_address_by_serial(const QString &port, const QString &serial_dec, const QString &address)
{
    const int row = find_device_row_by_serial(port, serial_dec);
    if (row >= 0)
        set_cell(row, COLUMN_MODBUS_ID, address);
    return row;
}

void DeviceListModel::remove_row(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

void DeviceListModel::remove_devices_by_port(const QString &port)
{
    const QList<int> rows = rows_of_port(port);
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        remove_row(*it);
}

int DeviceListModel::remove_device_after_speed_change(const DeviceRecord &device)
{
    const int row = find_device_row_by_serial(device.text(&DeviceRecord::port), device.text(&DeviceRecord::serial_dec));
    if (row < 0)
        return -1;
    const DeviceRecord removed = *device_at(row);
    log_message(QStringLiteral("🗑️ Удаляем устройство из таблицы после смены скорости:"));
    log_message(QStringLiteral("   Устройство: ") + removed.text(&DeviceRecord::model));
    log_message(QStringLiteral("   Адрес: ") + removed.text(&DeviceRecord::modbus_id));
    log_message(QStringLiteral("   Серийный номер: ") + removed.text(&DeviceRecord::serial_dec));
    emit device_leaving(row);
    remove_row(row);
    log_message(QStringLiteral("✅ Устройство удалено из таблицы. Для повторного поиска выполните сканирование."));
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
        if (update.index < scan_rows_.size()) {
            // A row the user's own operation removed meanwhile stays removed.
            if (const QPersistentModelIndex &row = scan_rows_[update.index]; row.isValid())
                update_scanned_fields(row.row(), update.device);
            continue;
        }
        const int row = add_device(update.device);
        scan_rows_.append(QPersistentModelIndex(index(row, COLUMN_NUMBER)));
    }
    emit scan_rows_changed();
}

std::optional<DeviceRecord> DeviceListModel::device_at(int row) const
{
    if (row < 0 || row >= rows_.size())
        return std::nullopt;
    const QStringList &cells = rows_[row];
    DeviceRecord device;
    device.number = cells[COLUMN_NUMBER];
    device.model = cells[COLUMN_MODEL];
    device.modbus_id = cells[COLUMN_MODBUS_ID];
    device.serial_dec = cells[COLUMN_SERIAL];
    device.port = cells[COLUMN_PORT];
    device.baud_rate = cells[COLUMN_BAUD_RATE];
    return device;
}

std::optional<DeviceRecord> DeviceListModel::device_with_details(int row) const
{
    std::optional<DeviceRecord> device = device_at(row);
    if (device) {
        device->bootloader = rows_[row][COLUMN_BOOTLOADER];
        device->firmware = rows_[row][COLUMN_FIRMWARE];
        device->signature = rows_[row][COLUMN_SIGNATURE];
    }
    return device;
}

int DeviceListModel::find_device_row(const DeviceRecord &device) const
{
    for (int row = 0; row < rows_.size(); ++row) {
        if (device_at(row)->same_device(device))
            return row;
    }
    return -1;
}

int DeviceListModel::find_device_row_by_serial(const QString &port, const QString &serial_dec) const
{
    if (serial_dec.isEmpty())
        return -1;
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row][COLUMN_PORT] == port && rows_[row][COLUMN_SERIAL] == serial_dec)
            return row;
    }
    return -1;
}

std::optional<DeviceRecord> DeviceListModel::find_device_at(const QString &port, const QString &baud_rate,
                                                            const QString &address) const
{
    for (int row = 0; row < rows_.size(); ++row) {
        const QStringList &cells = rows_[row];
        if (cells[COLUMN_PORT] == port && cells[COLUMN_BAUD_RATE] == baud_rate && cells[COLUMN_MODBUS_ID] == address)
            return device_at(row);
    }
    return std::nullopt;
}

int DeviceListModel::row_of_queried_device(int row, const DeviceRecord &device) const
{
    // Rows may have moved since the refresh began: the answer belongs to the queried device's row,
    // which is still the row it was asked for unless that now holds another device.
    const std::optional<DeviceRecord> at_row = device_at(row);
    if (at_row && at_row->text(&DeviceRecord::port) == device.text(&DeviceRecord::port)
        && at_row->text(&DeviceRecord::modbus_id) == device.text(&DeviceRecord::modbus_id)
        && at_row->text(&DeviceRecord::serial_dec) == device.text(&DeviceRecord::serial_dec)
        && at_row->text(&DeviceRecord::model) == device.text(&DeviceRecord::model))
        return row;
    return find_device_row(device);
}

QList<DeviceRecord> DeviceListModel::devices_on_line(const QString &port, const QString &baud_rate) const
{
    QList<DeviceRecord> devices;
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row][COLUMN_PORT] == port && rows_[row][COLUMN_BAUD_RATE] == baud_rate)
            devices.append(*device_at(row));
    }
    return devices;
}

QList<int> DeviceListModel::rows_of_port(const QString &port) const
{
    QList<int> rows;
    for (int row = 0; row < rows_.size(); ++row) {
        if (rows_[row][COLUMN_PORT] == port)
            rows.append(row);
    }
    return rows;
}
