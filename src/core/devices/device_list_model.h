#pragma once

#include "core/devices/device_record.h"
#include "core/tools/scanner_output.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPersistentModelIndex>
#include <QStringList>

#include <optional>

// The found devices, one row each, as text cells in the columns of TABLE_HEADERS. A device is found by its
// port and serial number, or by its address where it has none. Scans, details answers and device operations
// change it; the devices table shows it.
class DeviceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends the device as a row (absent details show "N/A"); its row.
    int add_device(const DeviceRecord &device);
    void parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate);
    // The details the record carries (bootloader, firmware, signature), set in the row; others stay.
    void update_device_info(int row, const DeviceRecord &info);
    // The scanner's fields of a row (number, model, address, serial number, port, speed), set in place.
    void update_scanned_fields(int row, const DeviceRecord &device);
    // A new address for the device with this serial number on this port; its row, or -1 when it is gone.
    int set_address_by_serial(const QString &port, const QString &serial_dec, const QString &address);
    void remove_devices_by_port(const QString &port);
    // After its speed change the device leaves the list, wherever its row is now (logged); its row before
    // the removal, or -1 when it was no longer listed.
    int remove_device_after_speed_change(const DeviceRecord &device);

    // A scan's blocks: a new block appends a row, a grown one updates its row wherever it has moved.
    // begin_scan_rows() forgets the rows of the previous scan.
    void begin_scan_rows();
    void show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);

    // Row-shape record of a row (the scanner's fields), or absent outside the list.
    std::optional<DeviceRecord> device_at(int row) const;
    // The row's record with its details too.
    std::optional<DeviceRecord> device_with_details(int row) const;
    QString cell_text(int row, int column) const;
    QStringList row_cells(int row) const;
    // The row that holds this device (same port, address and serial number), or -1.
    int find_device_row(const DeviceRecord &device) const;
    // The row of the device with this serial number on this port, or -1.
    int find_device_row_by_serial(const QString &port, const QString &serial_dec) const;
    // The first device at this address on this line (port and speed).
    std::optional<DeviceRecord> find_device_at(const QString &port, const QString &baud_rate,
                                               const QString &address) const;
    // Where a details answer goes: the row it was asked for while that holds the device, else the device's row.
    int row_of_queried_device(int row, const DeviceRecord &device) const;
    // The devices on this port at this speed, in list order.
    QList<DeviceRecord> devices_on_line(const QString &port, const QString &baud_rate) const;
    // The rows of the devices found on this port, in list order.
    QList<int> rows_of_port(const QString &port) const;

signals:
    // The device of this row is about to leave after its speed change.
    void device_leaving(int row);
    // A scan's output changed rows (added or completed them).
    void scan_rows_changed();

private:
    void remove_row(int row);
    void set_cell(int row, int column, const QString &text);

    QList<QStringList> rows_;
    // The row of each of the current scan's blocks, wherever other rows' removal moves it.
    QList<QPersistentModelIndex> scan_rows_;
};
