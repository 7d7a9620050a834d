#pragma once

#include "core/records/device_record.h"

#include <QGroupBox>
#include <QHash>
#include <QList>

#include <functional>
#include <optional>

class AppSettings;
class DeviceListModel;
class DevicesView;
class QPushButton;

// The devices table: a view of the found devices, the current row, copying and saving the list.
class DevicesTableGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DevicesTableGroup(const DeviceListModel &devices, QWidget *parent = nullptr);
    ~DevicesTableGroup() override;

    int current_row() const;
    std::optional<DeviceRecord> get_selected_device() const;
    // Holds the table's repaint back for a moment, so that rows arriving in quick succession are drawn
    // together; the table itself keeps every change at once.
    void coalesce_repaints();

    // Where the save dialog opens: the folder of the last saved list.
    void set_settings(AppSettings *settings);
    // The file the list goes to (the save dialog by default, proposing the given path); empty: cancelled.
    void set_save_file_chooser(std::function<QString(const QString &proposed)> chooser);
    // Saves the table as a CSV file the user picks; a failure is told in a box and leaves no file.
    void save_device_list();
    // The current row as tab-separated text, the way Ctrl+C copies it; empty without one.
    QString current_row_text() const;

signals:
    void on_device_selected(const std::optional<DeviceRecord> &device);
    // The current row's device left the list; no row is current now.
    void current_device_left();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void notify_selection();
    // The current row leaves (a speed change, a new search of its port): no row stays current.
    void on_device_leaving(int row);

    // Columns sized to their contents, measured cell by cell as they change.
    int cell_width(int row, int column) const;
    void apply_width(int column, int content_width);
    void fit_columns(int first_row, int last_row, int first_column, int last_column);
    void refit_columns_later();
    void refit_columns();

    const DeviceListModel &devices_;
    DevicesView *table_devices = nullptr;
    QPushButton *btn_save_list = nullptr;
    AppSettings *settings_ = nullptr;
    std::function<QString(const QString &)> choose_save_file_;
    QList<int> content_widths_;
    mutable QList<QHash<QString, int>> measured_widths_;
    bool equal_width_digits_ = false;
    bool refit_pending_ = false;
};
