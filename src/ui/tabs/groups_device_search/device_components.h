#pragma once

#include "core/constants.h"
#include "core/device_record.h"

#include <QGroupBox>
#include <QHash>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

using DeviceSelectedCallback = std::function<void(const std::optional<DeviceRecord> &)>;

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
    // Holds the table's repaint back for a moment, so that rows arriving in quick succession are drawn
    // together; the table itself keeps every change at once.
    void coalesce_repaints();
    void remove_devices_by_port(const QString &port);
    std::optional<DeviceRecord> get_selected_device() const;
    // Row-shape record of a row, or absent outside the table.
    std::optional<DeviceRecord> get_device_by_row(int row) const;
    // The row that holds this device (same port, address and serial number), or -1.
    int find_device_row(const DeviceRecord &device) const;
    // The row of the device with this serial number on this port, or -1.
    int find_device_row_by_serial(const QString &port, const QString &serial_dec) const;

    QTableWidget *table_devices = nullptr;
    DeviceSelectedCallback on_device_selected;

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
    QList<int> content_widths_;
    mutable QList<QHash<QString, int>> measured_widths_;
    bool equal_width_digits_ = false;
    bool refit_pending_ = false;
};

// A read-only device field that reports presses after its own press handling.
class DeviceField : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    std::function<void()> on_pressed;

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

class DeviceInfoGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceInfoGroup(QWidget *parent = nullptr);

    void update_device_info(const std::optional<DeviceRecord> &device);
    // The copy highlight's length comes from here.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }

    QLabel *lbl_serial_number = nullptr;
    DeviceField *le_serial_number = nullptr;
    QLabel *lbl_current_address = nullptr;
    DeviceField *le_current_address = nullptr;
    QLabel *lbl_bootloader = nullptr;
    DeviceField *le_bootloader = nullptr;
    QLabel *lbl_firmware = nullptr;
    DeviceField *le_firmware = nullptr;
    QLabel *lbl_signature = nullptr;
    DeviceField *le_signature = nullptr;

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void setup_context_menu(DeviceField *field);
    void setup_styles();
    QList<DeviceField *> fields() const;
    void copy_to_clipboard(QLineEdit *field);
    void send_status_message(const QString &text);

    Timings timings_;
};

class DeviceControlGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceControlGroup(QWidget *parent = nullptr);

    void update_current_address(int address);
    void update_current_address(const std::optional<QString> &address);

    QLabel *lbl_new_address = nullptr;
    QSpinBox *spin_new_address = nullptr;
    QPushButton *btn_change_address = nullptr;
    std::function<void(int)> on_change_address;

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void _on_change_address();
};

class DeviceSpeedGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceSpeedGroup(QWidget *parent = nullptr);

    void update_current_speed(const std::optional<QString> &speed);

    QLabel *lbl_new_speed = nullptr;
    QComboBox *combo_new_speed = nullptr;
    QPushButton *btn_change_speed = nullptr;
    std::function<void(const QString &)> on_change_speed;

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void _on_change_speed();
};

class DeviceUpdateGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceUpdateGroup(QWidget *parent = nullptr);

    QString get_firmware_file() const;
    void set_firmware_file(const QString &path);
    void clear_firmware_file();
    void set_update_in_progress(bool in_progress, int progress = 0);
    void update_progress(int value);
    void update_compatibility(const QString &signature);
    // Folder choice and curl; the pair is (success, display path or failure text).
    std::pair<bool, QString> download_firmware(const QString &signature);
    // The download's time limit comes from here.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }
    // The folder choice (the folder dialog by default); an empty answer means cancelled.
    void set_download_folder_chooser(std::function<QString()> chooser);
    // Base address of the firmware-release server (the program's constant by default).
    void set_firmware_server(const QString &server);

    QLabel *lbl_firmware_file = nullptr;
    QLineEdit *le_firmware_file = nullptr;
    QPushButton *btn_select_firmware = nullptr;
    QLabel *lbl_compatibility = nullptr;
    QProgressBar *progress_update = nullptr;
    QPushButton *btn_download_firmware = nullptr;
    QPushButton *btn_update_firmware = nullptr;
    std::function<void()> on_select_firmware;
    std::function<void()> on_update_firmware;
    std::function<void()> on_download_firmware;

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();

    QString firmware_server_;
    Timings timings_;
    std::function<QString()> choose_download_folder_;
};
