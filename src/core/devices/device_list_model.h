#pragma once

#include "core/records/device_record.h"
#include "core/tools/scanner_output.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPersistentModelIndex>
#include <QStringList>

#include <optional>

// The found devices, one DeviceRecord a row, shown in the columns of TABLE_HEADERS (absent details as "N/A").
// A device is found by the one identity rule of DeviceRecord::same_device. Scans, details answers and device
// operations change it through the session; the devices table only reads it.
class DeviceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends the device as a row; its row.
    int add_device(const DeviceRecord &device);
    // The details of the answer in the row (a detail the device did not tell stays absent); others stay.
    void update_device_info(int row, const DeviceInfo &info);
    // The scanner's fields of a row (number, model, address, serial numbers, port, speed), set in place.
    void update_scanned_fields(int row, const DeviceRecord &device);
    // A new address for the device; its row, or -1 when it is no longer listed.
    int set_address(const DeviceRecord &device, const QString &address);
    void remove_devices_by_port(const QString &port);
    // The device leaves the list; its row before the removal, or -1 when it was not
    // listed.
    int remove_device(const DeviceRecord &device);

    // A scan's blocks: a new block appends a row, a grown one updates its row wherever it has moved.
    // begin_scan_rows() forgets the rows of the previous scan.
    void begin_scan_rows();
    void show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);

    // The row's device, or absent outside the list.
    std::optional<DeviceRecord> device_at(int row) const;
    QString cell_text(int row, int column) const;
    QStringList row_cells(int row) const;
    // The row that holds this device, or -1.
    int find_device_row(const DeviceRecord &device) const;
    // Where an answer about the device goes that was asked for at this row: the row, wherever removals have
    // moved it, while it holds the device; else the device's row found anew; -1 when it is gone.
    int answer_row(const QPersistentModelIndex &queried_row, const DeviceRecord &device) const;
    // The first device at this address on this line (port and speed).
    std::optional<DeviceRecord> find_device_at(const QString &port, const QString &baud_rate,
                                               const QString &address) const;
    // Every listed device, in list order.
    const QList<DeviceRecord> &all_devices() const { return rows_; }
    // The devices on this port at this speed, in list order.
    QList<DeviceRecord> devices_on_line(const QString &port, const QString &baud_rate) const;
    // The rows of the devices found on this port, in list order.
    QList<int> rows_of_port(const QString &port) const;

signals:
    // The device of this row is about to leave the list; told before the views hear of it, so that a view
    // can let go of its current row before Qt moves it to a neighbour.
    void device_leaving(int row);
    // The row goes with its port's rows, which a new search replaces; told as device_leaving is.
    void row_replaced(int row);
    // A scan's output changed rows (added or completed them).
    void scan_rows_changed();

private:
    void remove_row(int row);
    void remove_port_row(int row);
    // Sets the record's field and tells the views when its column's text changed.
    void set_field(int row, DeviceRecord::Field field, const std::optional<QString> &value);

    QList<DeviceRecord> rows_;
    // The row of each of the current scan's blocks, wherever other rows' removal moves it.
    QList<QPersistentModelIndex> scan_rows_;
};
