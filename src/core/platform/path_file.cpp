/*
 * Works out where the external tools lie: an executable folder, then utils/ and the system's id,
 * then the file name. The folder is the override if one is set, otherwise the application's own.
 * The resulting paths are kept in one table, which set_base_folder rebuilds and check_utils_exist
 * compares with the disk.
 */
#include "core/platform/path_file.h"

#include "core/log/log.h"
#include "core/platform/system_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Empty means no override.
QString &base_folder_override()
{
    static QString folder;
    return folder;
}

ToolPathTable compute_tool_paths()
{
    ToolPathTable table;
    // All three systems are filled in, whichever one is running: with the folder /opt/app, the
    // Windows client is /opt/app/utils/windows/modbus_client.exe.
    for (const QString &os_id : {QStringLiteral("windows"), QStringLiteral("mac"), QStringLiteral("linux")}) {
        QList<ToolLocation> entries;
        for (const QString &tool_id : {TOOL_MODBUS_CLIENT, TOOL_FLASHER, TOOL_SCANNER})
            entries.append({tool_id, QDir(get_utils_path(os_id)).filePath(tool_file_name(tool_id, os_id))});
        table.insert(os_id, entries);
    }
    return table;
}

ToolPathTable &tool_paths()
{
    // Computed on first use, not at program load: without an override it needs
    // applicationDirPath(), which requires the QCoreApplication object to exist.
    static ToolPathTable table = compute_tool_paths();
    return table;
}

} // namespace

QString tool_file_name(const QString &tool_id, const QString &os_id)
{
    // Other tool ids serve as file names themselves.
    const QString base = tool_id == TOOL_MODBUS_CLIENT ? QStringLiteral("modbus_client") : tool_id;
    return os_id == QLatin1String("windows") ? base + QStringLiteral(".exe") : base;
}

QString get_executable_folder()
{
    if (!base_folder_override().isEmpty())
        return base_folder_override();
    return QCoreApplication::applicationDirPath();
}

bool is_running_packaged()
{
    // cleanPath drops a trailing slash, which would otherwise defeat the endsWith test.
    return is_macos() && QDir::cleanPath(get_executable_folder()).endsWith(QLatin1String(".app/Contents/MacOS"));
}

QString get_base_path()
{
    // X.app/Contents/MacOS becomes X.app/Contents/Resources.
    if (is_running_packaged())
        return QDir::cleanPath(get_executable_folder() + QStringLiteral("/../Resources"));
    return get_executable_folder();
}

QString get_utils_base_path()
{
    // Tools are looked for beside the executable even in a bundle, unlike what get_base_path
    // returns.
    return get_executable_folder();
}

QString get_utils_path(const QString &os_id)
{
    return QDir(get_utils_base_path()).filePath(QStringLiteral("utils/") + os_id);
}

const ToolPathTable &ABSOLUTE_FILE_PATHS()
{
    return tool_paths();
}

void set_base_folder(const QString &folder)
{
    // The override must be set first, because compute_tool_paths reads it. The table is replaced
    // in place, so references from ABSOLUTE_FILE_PATHS show the new paths.
    base_folder_override() = folder;
    tool_paths() = compute_tool_paths();
}

bool check_utils_exist()
{
    // Stays in force when none of the three checks below matches.
    QString os_id = QStringLiteral("windows");
    if (is_windows())
        os_id = QStringLiteral("windows");
    else if (is_macos())
        os_id = QStringLiteral("mac");
    else if (is_linux())
        os_id = QStringLiteral("linux");

    // Everything absent is collected first, so one check names all missing tools.
    QStringList missing;
    for (const ToolLocation &entry : ABSOLUTE_FILE_PATHS().value(os_id)) {
        if (!QFileInfo::exists(entry.path))
            missing.append(QStringLiteral("%1: %2").arg(entry.tool_id, entry.path));
    }
    if (missing.isEmpty()) {
        log_message(QStringLiteral("✅ Все утилиты найдены"));
        return true;
    }
    log_message(QStringLiteral("❌ Отсутствуют следующие утилиты:"));
    for (const QString &line : missing)
        log_message(QStringLiteral("   - ") + line);
    if (is_running_packaged() && is_macos()) {
        const QString folder = QDir(get_executable_folder()).filePath(QStringLiteral("utils/mac"));
        log_message(QStringLiteral("\n📁 Для macOS утилиты должны быть расположены в:"));
        log_message(QStringLiteral("   ") + folder);
        log_message(QStringLiteral("\nСоздайте структуру папок:"));
        // The quotes keep a folder with spaces as one shell argument.
        log_message(QStringLiteral("   mkdir -p '%1'").arg(folder));
        log_message(QStringLiteral("   cp /path/to/your/utils/mac/* '%1/'").arg(folder));
    }
    return false;
}
