#include "core/app/qt_translations.h"
#include "main_window.h"
#include "ui/font_fallback.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_qt_translations(app);
    add_fallback_fonts(app);
    MainWindow window;
    window.show();
    return app.exec();
}
