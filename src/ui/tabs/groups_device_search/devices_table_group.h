#pragma once

#include "core/device_record.h"
#include "core/scanner_output.h"

#include <QGroupBox>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>

#include <functional>
#include <optional>

class AppSettings;
class QPushButton;
class QTableWidget;

// The devices table: the program's only store of found devices.
class DevicesTableGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DevicesTableGroup(QWidget *parent = nullptr);
    ~DevicesTableGroup() override;

    void add_device(const DeviceRecord &device);
    void parse_and_add_devices(const QString &output, const QString &port, const QString &baud_rate);
    void update_device_info(int row, const DeviceRecord &info);
    // The scanner's fields of a row (number, model, address, serial number, port, speed), set in place.
    void update_scanned_fields(int row, const DeviceRecord &device);
    // A new address for the device with this serial number on this port; its row, or -1 when it is gone.
    int set_address_by_serial(const QString &port, const QString &serial_dec, const QString &address);
    // Holds the table's repaint back for a moment, so that rows arriving in quick succession are drawn
    // together; the table itself keeps every change at once.
    void coalesce_repaints();
    void remove_devices_by_port(const QString &port);
    int row_count() const;
    int current_row() const;
    std::optional<DeviceRecord> get_selected_device() const;
    // Row-shape record of a row, or absent outside the table.
    std::optional<DeviceRecord> get_device_by_row(int row) const;
    // The row that holds this device (same port, address and serial number), or -1.
    int find_device_row(const DeviceRecord &device) const;
    // Where a details answer goes: the row it was asked for while that holds the device, else the device's row.
    int row_of_queried_device(int row, const DeviceRecord &device) const;
    // After its speed change the device leaves the table, wherever its row is now (logged); true when its
    // row was the current one.
    bool remove_device_after_speed_change(const DeviceRecord &device);
    // The first device at this address on this line (port and speed).
    std::optional<DeviceRecord> find_device_at(const QString &port, const QString &baud_rate,
                                               const QString &address) const;
    // The row of the device with this serial number on this port, or -1.
    int find_device_row_by_serial(const QString &port, const QString &serial_dec) const;

    // Where the save dialog opens: the folder of the last saved list.
    void set_settings(AppSettings *settings);
    // The file the list goes to (the save dialog by default, proposing the given path); empty: cancelled.
    void set_save_file_chooser(std::function<QString(const QString &proposed)> chooser);
    // Saves the table as a CSV file the user picks; a failure is told in a box and leaves no file.
    void save_device_list();
    // The current row as tab-separated text, the way Ctrl+C copies it; empty without one.
    QString current_row_text() const;

    // A scan's blocks: a new block appends a row, a grown one updates its row wherever it has moved.
    // begin_scan_rows() forgets the rows of the previous scan.
    void begin_scan_rows();
    void show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);

signals:
    void on_device_selected(const std::optional<DeviceRecord> &device);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void notify_selection();
    QString cell_text(int row, int column) const;

    // Columns sized to their contents, measured cell by cell as they change.
    int cell_width(int row, int column) const;
    void apply_width(int column, int content_width);
    void fit_columns(int first_row, int last_row, int first_column, int last_column);
    void refit_columns_later();
    void refit_columns();

    QStringList row_cells(int row) const;

    QTableWidget *table_devices = nullptr;
    QPushButton *btn_save_list = nullptr;
    AppSettings *settings_ = nullptr;
    std::function<QString(const QString &)> choose_save_file_;
    QList<int> content_widths_;
    mutable QList<QHash<QString, int>> measured_widths_;
    bool equal_width_digits_ = false;
    bool refit_pending_ = false;
    // The row of each of the current scan's blocks, wherever other rows' removal moves it.
    QList<QPersistentModelIndex> scan_rows_;
};
