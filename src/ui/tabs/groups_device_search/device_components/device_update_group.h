#pragma once

#include "core/records/device_record.h"

#include <QGroupBox>

#include <chrono>

#include <functional>
#include <optional>

class AppSettings;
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
    // Says in a box why this device cannot be flashed with the chosen file (none selected, no file, a file
    // that does not fit its signature); false when nothing stands in the way.
    bool refuse_update(const std::optional<DeviceRecord> &device);
    // Whether the update button may be pressed (a file that does not fit may not be flashed).
    void allow_update(bool allowed);
    // Asks for the folder of the signature's latest firmware, after a short pause that lets the window show
    // the busy state; the chosen folder comes as download_folder_chosen, a cancel is told as a failed download.
    void download_firmware(const QString &signature, std::chrono::milliseconds start_delay);
    // The download's end: told in a box, and a downloaded file becomes the chosen firmware file.
    void show_download_result(bool succeeded, const QString &file_path, const QString &message);
    // The user picks a firmware file (the open-file dialog by default): it becomes the chosen file, and is
    // returned; absent when cancelled.
    std::optional<QString> choose_firmware_file();
    void set_firmware_file_chooser(std::function<QString()> chooser);
    // Where the dialogs open: the folders of the last firmware file and of the last download.
    void set_settings(AppSettings *settings);
    // The folder choice; an empty answer means cancelled.
    void set_download_folder_chooser(std::function<QString()> chooser);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void on_select_firmware();
    void on_update_firmware();
    void on_download_firmware();
    // Every listed device, in the dialog "Обновление прошивок".
    void on_update_all();
    // The user chose where the signature's firmware goes.
    void download_folder_chosen(const QString &signature, const QString &folder);
    // A download put its file into place.
    void firmware_downloaded(const QString &file_path);

private:
    void create_widgets();
    void layout_widgets();
    void setup_widgets();
    // The verdict's line is as tall with its check or cross mark (drawn from the emoji font) as without it.
    void keep_verdict_height();

    QLabel *lbl_firmware_file = nullptr;
    QLineEdit *le_firmware_file = nullptr;
    QPushButton *btn_select_firmware = nullptr;
    QLabel *lbl_compatibility = nullptr;
    QProgressBar *progress_update = nullptr;
    QPushButton *btn_download_firmware = nullptr;
    QPushButton *btn_update_firmware = nullptr;
    QPushButton *btn_update_all = nullptr;
    void choose_download_folder(const QString &signature);

    AppSettings *settings_ = nullptr;
    std::function<QString()> choose_firmware_file_;
    std::function<QString()> choose_download_folder_;
};
