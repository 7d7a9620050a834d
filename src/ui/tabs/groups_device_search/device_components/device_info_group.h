#pragma once

#include "core/app/constants.h"
#include "core/records/device_record.h"

#include <QGroupBox>
#include <QList>

#include <optional>

class DeviceField;
class QLabel;
class QLineEdit;

// The selected device's serial number, address and versions; a click on a field copies its value.
class DeviceInfoGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceInfoGroup(QWidget *parent = nullptr);

    void update_device_info(const std::optional<DeviceRecord> &device);
    QString shown_address() const;
    // The copy highlight's length comes from here.
    void set_timings(const Timings &timings);
    const Timings &timings() const { return timings_; }

signals:
    // A short note for the window's status bar.
    void status_message(const QString &text);

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    void setup_context_menu(DeviceField *field);
    void setup_styles();
    QList<DeviceField *> fields() const;
    void copy_to_clipboard(QLineEdit *field);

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
    Timings timings_;
};
