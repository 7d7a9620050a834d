// The baseline: a bare Qt main window with the program's title.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("RIDOZI Modbus Tool"));
    window.show();
    return app.exec();
}
