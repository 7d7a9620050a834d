/*
 * Appends the families of bundled font files to the application font, after its existing families,
 * so those keep priority.
 */
#include "ui/font_fallback.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

void add_fallback_fonts(QApplication &app)
{
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    QFont font = app.font();
    QStringList families = font.families().isEmpty() ? QStringList{font.family()} : font.families();
    for (const QString &file : folder.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files)) {
        // A file that cannot be loaded gives -1 and is skipped; the others still count.
        const int id = QFontDatabase::addApplicationFont(folder.filePath(file));
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    if (families.size() > 1) {
        font.setFamilies(families);
        QApplication::setFont(font);
    }
}
