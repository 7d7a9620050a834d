#pragma once

#include <QList>
#include <QMap>
#include <QString>

// Tool ids, in table order.
inline const QString TOOL_MODBUS_CLIENT = QStringLiteral("modbus-client");
inline const QString TOOL_FLASHER = QStringLiteral("zi-roz-ar-edazadi");
inline const QString TOOL_SCANNER = QStringLiteral("ze-voraze-doradur");

struct ToolLocation {
    QString tool_id;
    QString path;
};

// OS identifier -> tool locations in table order.
using ToolPathTable = QMap<QString, QList<ToolLocation>>;

QString tool_file_name(const QString &tool_id, const QString &os_id);

// Folder of the running executable (or the folder set for tests).
QString get_executable_folder();
// True when running from a macOS app bundle.
bool is_running_packaged();
// Folder of the program's resources: the bundle's Resources when packaged, else the executable's folder.
QString get_base_path();
// Folder under which utils/<os> lies: always the executable's folder.
QString get_utils_base_path();
QString get_utils_path(const QString &os_id);

// Computed once from the base folder; set_base_folder recomputes it.
const ToolPathTable &ABSOLUTE_FILE_PATHS();
// Moves the program's base folder (tests, and start-up before anything is looked up).
void set_base_folder(const QString &folder);

bool check_utils_exist();
