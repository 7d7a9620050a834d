#include "core/app/constants.h"

#include "core/platform/path_file.h"

#include <QDir>

#ifndef RIDOZI_FIRMWARE_SERVER
#define RIDOZI_FIRMWARE_SERVER "https://firmware.example.invalid"
#endif

const QString FIRMWARE_SERVER_URL = QStringLiteral(RIDOZI_FIRMWARE_SERVER);

QString get_resource_path(const QStringList &parts)
{
    QString path = get_base_path();
    for (const QString &part : parts)
        path = QDir(path).filePath(part);
    return path;
}

const QMap<QString, QString> &ICON_PATHS()
{
    static QString computed_for;
    static QMap<QString, QString> icons;
    // Recomputed only when tests move the base folder.
    if (icons.isEmpty() || computed_for != get_base_path()) {
        computed_for = get_base_path();
        const QString icons_dir = QStringLiteral("resources/image/icons");
        icons = {
            {"logo", get_resource_path({icons_dir, "logo", "icon.png"})},
            {"info_icon", get_resource_path({icons_dir, "message_box", "icon_info.png"})},
            {"warning_icon", get_resource_path({icons_dir, "message_box", "icon_warning.png"})},
            {"error_icon", get_resource_path({icons_dir, "message_box", "icon_error.png"})},
            {"question_icon", get_resource_path({icons_dir, "message_box", "icon_question.png"})},
        };
    }
    return icons;
}
