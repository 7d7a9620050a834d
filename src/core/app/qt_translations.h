#pragma once

#include "core/log/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

// Qt's own texts (standard buttons, the file dialog) in Russian, like the program's, whatever the locale.
// Returns the installed translator, owned by the application, or null when the catalog was not found in the
// folder: Qt's texts then stay English and one log line says so.
inline QTranslator *install_qt_translations(QCoreApplication &app,
                                            const QString &folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath))
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ru"), folder)) {
        delete translator;
        log_message(QStringLiteral("⚠️ Переводы Qt (qtbase_ru) не найдены в %1: стандартные кнопки и диалоги Qt "
                                   "будут на английском")
                        .arg(QDir::toNativeSeparators(folder)));
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
