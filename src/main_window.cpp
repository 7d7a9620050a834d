#include "main_window.h"

#include "core/app/constants.h"
#include "core/app/log.h"
#include "core/app/log_record.h"
#include "core/platform/path_file.h"
#include "ui/custom_message.h"
#include "ui/failure_notifier.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/log_tab.h"
#include "core/session/device_session.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

namespace {
const QString LOG_TAB_TITLE = QStringLiteral("Журнал");
const QString LOG_TAB_MARKED_TITLE = QStringLiteral("Журнал •");
// A screen reader would read the dot as a bare symbol.
const QString LOG_TAB_MARKED_NAME = QStringLiteral("Журнал, есть новые ошибки");
} // namespace

QString main_window_style_sheet()
{
    return QStringLiteral(
        "QLabel, QGroupBox, QCheckBox, QRadioButton { font-weight: bold; }\n"
        "QLineEdit, QTextEdit, QPlainTextEdit { font-weight: bold; }\n"
        "QComboBox, QComboBox QAbstractItemView { font-weight: bold; }\n"
        "QSpinBox, QDoubleSpinBox { font-weight: bold; }\n"
        "QTableWidget { font-weight: bold; }\n"
        "QTableWidget QTableCornerButton::section { font-weight: bold; }\n"
        "QHeaderView::section { font-weight: bold; padding: 4px; }\n"
        "QProgressBar { font-weight: bold; }\n"
        "QTabBar::tab { font-weight: bold; padding: 8px 12px; border-bottom: none; "
        "border-top-left-radius: 4px; border-top-right-radius: 4px; }\n"
        "QTabBar::tab:!selected { margin-top: 2px; }\n"
        "QPushButton { font-weight: bold; background-color: #0078d4; color: white; "
        "border: 1px solid #005a9e; border-radius: 4px; padding: 2px 12px; }\n"
        "QPushButton:hover { background-color: #106ebe; }\n"
        "QPushButton:pressed { background-color: #005a9e; }\n"
        "QPushButton:disabled { background-color: #cccccc; color: #666666; border: 1px solid #999999; }\n"
        "QSpinBox, QDoubleSpinBox, QComboBox { font-weight: bold; height: 25px; min-height: 25px; "
        "max-height: 25px; }\n");
}

MainWindow::MainWindow(LogRecord *run_log)
    : run_log_(run_log ? run_log : new LogRecord(this))
{
    const QString logo = ICON_PATHS().value(QStringLiteral("logo"));
    if (QFileInfo::exists(logo))
        setWindowIcon(QIcon(logo));
    setStyleSheet(main_window_style_sheet());
    if (!check_utils_exist())
        log_message(QStringLiteral("⚠️ Предупреждение: некоторые утилиты не найдены"));
    setWindowTitle(QStringLiteral("RIDOZI Modbus Tool"));
    statusBar()->showMessage(QStringLiteral("Готово"));
    connect(this, &MainWindow::status_message, statusBar(), [this](const QString &text) {
        statusBar()->showMessage(text);
    });
    tab_widget = new QTabWidget(this);
    device_search_tab = new DeviceSearchTab(tab_widget);
    tab_widget->addTab(device_search_tab, QStringLiteral("Поиск устройств"));
    connect(device_search_tab, &DeviceSearchTab::status_message, this, &MainWindow::status_message);
    log_tab = new LogTab(*run_log_, tab_widget);
    tab_widget->addTab(log_tab, LOG_TAB_TITLE);
    mark_log_tab(false);
    connect(&FailureNotifier::instance(), &FailureNotifier::failure_shown, this, [this] {
        if (tab_widget->currentWidget() != log_tab)
            mark_log_tab(true);
    });
    connect(tab_widget, &QTabWidget::currentChanged, this, [this] {
        if (tab_widget->currentWidget() == log_tab)
            mark_log_tab(false);
    });
    device_search_tab->set_settings(&settings_);
    if (const QByteArray geometry = settings_.window_geometry(); !geometry.isEmpty())
        restoreGeometry(geometry);
    setCentralWidget(tab_widget);
}

void MainWindow::mark_log_tab(bool marked)
{
    const int index = tab_widget->indexOf(log_tab);
    tab_widget->setTabText(index, marked ? LOG_TAB_MARKED_TITLE : LOG_TAB_TITLE);
    tab_widget->tabBar()->setAccessibleTabName(index, marked ? LOG_TAB_MARKED_NAME : LOG_TAB_TITLE);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    DeviceSession &devices = device_search_tab->session();
    if (const std::optional<QString> operation = devices.active_operation()) {
        const bool close = CustomMessageBox::ask_yes_no(
            this, QStringLiteral("Операция выполняется"),
            QStringLiteral("Сейчас выполняется: %1.\n\nЕсли закрыть программу, операция будет прервана. %2\n\n"
                           "Закрыть программу?")
                .arg(*operation, devices.active_operation_risk()));
        // "Нет" keeps the window even when the operation ended while the question was open.
        if (!close) {
            event->ignore();
            return;
        }
    }
    devices.shut_down();
    settings_.set_window_geometry(saveGeometry());
    settings_.sync();
    event->accept();
}
