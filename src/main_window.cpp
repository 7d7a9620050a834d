#include "main_window.h"

#include "core/constants.h"
#include "core/log.h"
#include "core/path_file.h"

#include <QIcon>
#include <QStatusBar>
#include <QTabWidget>

MainWindow::MainWindow()
{
    setWindowIcon(QIcon(ICON_PATHS().value("logo")));
    if (!check_utils_exist())
        log_message(QStringLiteral("⚠️ Предупреждение: некоторые утилиты не найдены"));
    setWindowTitle(QStringLiteral("RIDOZI Modbus Tool"));
    statusBar()->showMessage(QStringLiteral("Готово"));
    connect(this, &MainWindow::status_message, statusBar(), [this](const QString &text) { statusBar()->showMessage(text); });
    tab_widget = new QTabWidget(this);
    setCentralWidget(tab_widget);
}
