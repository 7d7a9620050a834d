#pragma once

#include "core/records/device_record.h"

#include <QString>
#include <QStringList>

// Resolves tool paths and composes every command line given to the device tools.
// Each list holds the program path first, then one item per program argument.
class DeviceManager
{
public:
    static QString get_tool_path(const QString &tool_name);

    static QStringList create_scanner_command(const QString &port, const QString &baud_rate,
                                              bool debug_mode = false, bool legacy_mode = false);
    static QStringList create_device_info_command(const DeviceRecord &device);
    static QStringList create_address_change_command(const DeviceRecord &device, int new_address);
    // Only "change_baud_rate" is known; any other operation gives an empty command.
    static QStringList create_modbus_command(const DeviceRecord &device, const QString &operation,
                                             const QString &new_baud_rate);
    static QStringList create_register_131_check_command(const DeviceRecord &device);
    // Flashing that keeps the device's current settings (-J).
    static QStringList create_flash_command(const DeviceRecord &device, const QString &firmware_file);
    // Flashing with the standard settings (-j).
    static QStringList create_standard_flash_command(const DeviceRecord &device, const QString &firmware_file);

    // The firmware-release server's address of the latest firmware for a signature.
    static QString create_firmware_download_url(const QString &server, const QString &signature);
    // Where the download for a signature is saved in the chosen folder.
    // "<signature>_<version>.wbfw" in the folder; "_latest" when the version is not known.
    static QString create_firmware_download_path(const QString &folder, const QString &signature,
                                                 const QString &version = QString());
    // curl fetching url into output_path; it fails on an HTTP error instead of saving the error page.
    // With a headers file, the answers' headers are written there and the address the redirects ended at goes
    // to standard output.
    static QStringList create_download_command(const QString &url, const QString &output_path,
                                               const QString &headers_path = QString());

    // A speed text in bit/s to the register-110 value in hundreds of bit/s.
    static QString speed_code(const QString &baud_rate);
};
