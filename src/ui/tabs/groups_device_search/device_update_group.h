#pragma once

#include <QGroupBox>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The firmware update and download: the chosen file, its compatibility, the progress and the buttons.
class DeviceUpdateGroup : public QGroupBox
{
    Q_OBJECT

public:
    explicit DeviceUpdateGroup(QWidget *parent = nullptr);

    QString get_firmware_file() const;
    void set_firmware_file(const QString &path);
    void clear_firmware_file();
    void set_update_in_progress(bool in_progress, int progress = 0);
    // The download's state: the group is busy and its update button says so.
    void set_download_in_progress(bool in_progress);
    void update_progress(int value);
    // The compatibility label: the text shown, or hidden when absent.
    void show_compatibility(const std::optional<QString> &text);
    // Whether the update button may be pressed (a file that does not fit may not be flashed).
    void allow_update(bool allowed);
    // The folder the user picks for a download (the folder dialog by default); empty when cancelled.
    QString choose_download_folder();
    // The folder choice; an empty answer means cancelled.
    void set_download_folder_chooser(std::function<QString()> chooser);

signals:
    void on_select_firmware();
    void on_update_firmware();
    void on_download_firmware();

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();

    QLabel *lbl_firmware_file = nullptr;
    QLineEdit *le_firmware_file = nullptr;
    QPushButton *btn_select_firmware = nullptr;
    QLabel *lbl_compatibility = nullptr;
    QProgressBar *progress_update = nullptr;
    QPushButton *btn_download_firmware = nullptr;
    QPushButton *btn_update_firmware = nullptr;
    std::function<QString()> choose_download_folder_;
};
