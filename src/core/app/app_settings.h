#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QSettings;
class QVariant;

// What the program remembers between runs, in an INI file. A file that cannot be read gives the defaults; one
// that cannot be written leaves the values for this run only. Each of the two is logged once, on its first
// occurrence, so the program keeps one instance for its whole run.
class AppSettings
{
public:
    // The per-user file: ridozi-modbus-tool/ridozi-modbus-tool.ini under $XDG_CONFIG_HOME or ~/.config (also on
    // macOS), under %APPDATA% on Windows.
    AppSettings();
    explicit AppSettings(const QString &file_path);
    // Writes what has not been written yet.
    ~AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    QString file_path() const;

    // The port and line speed of the last search; absent when unknown. A speed that is not a positive whole
    // number is taken as unknown. An empty text forgets the value.
    std::optional<QString> last_port() const;
    void set_last_port(const QString &port);
    std::optional<QString> last_baud_rate() const;
    void set_last_baud_rate(const QString &baud_rate);
    // Whether the last search went over every line speed (false when unknown).
    bool last_all_speeds() const;
    void set_last_all_speeds(bool all_speeds);

    // Folders of the last firmware file, the last download and the last saved device list; empty when unknown.
    QString firmware_folder() const;
    void set_firmware_folder(const QString &folder);
    QString download_folder() const;
    void set_download_folder(const QString &folder);
    QString save_folder() const;
    void set_save_folder(const QString &folder);

    // The main window's saved geometry; empty when unknown.
    QByteArray window_geometry() const;
    void set_window_geometry(const QByteArray &geometry);

    // Writes the changes now (they are also written from the event loop and when the object goes).
    void sync();

private:
    explicit AppSettings(std::unique_ptr<QSettings> settings);
    QVariant stored(const QString &key) const;
    QString stored_text(const QString &key) const;
    void store(const QString &key, const QVariant &value);
    void report_status();
    void report_read_failure(const QString &reason);
    void report_write_failure();

    std::unique_ptr<QSettings> settings_;
    // A file that could not be read is not trusted: its values are ignored, and the first change starts afresh.
    bool ignore_file_ = false;
    bool changed_ = false;
    bool read_failure_logged_ = false;
    bool write_failure_logged_ = false;
};
