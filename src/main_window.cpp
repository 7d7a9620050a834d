#include "main_window.h"

#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/app/log_record.h"
#include "core/platform/path_file.h"
#include "core/platform/termination_signals.h"
#include "ui/custom_message.h"
#include "ui/failure_notifier.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/log_tab.h"
#include "core/session/device_session.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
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

MainWindow::~MainWindow()
{
    if (ending_on_signal_)
        CustomMessageBox::set_shown(true);
}

void MainWindow::close_on_termination_signals()
{
    auto *termination = new TerminationSignals(this);
    connect(termination, &TerminationSignals::received, this,
            [this](TerminationSignals::Kind kind) { close_on_signal(signal_name(kind)); });
}

void MainWindow::close_on_signal(const QString &signal)
{
    if (ending_on_signal_)
        return;
    ending_on_signal_ = true;
    DeviceSession &devices = device_search_tab->session();
    const std::optional<QString> operation = devices.active_operation();
    log_message(operation ? QStringLiteral("🛑 Получен сигнал %1: программа закроется, когда закончится: %2").arg(signal, *operation)
                          : QStringLiteral("🛑 Получен сигнал %1: программа закрывается").arg(signal));
    // Nobody may be at the screen to answer: a box left open would keep the program running.
    CustomMessageBox::set_shown(false);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && (qobject_cast<QMessageBox *>(widget) || qobject_cast<QFileDialog *>(widget)))
            widget->close();
    }
    // Nothing new starts, here or in the window's dialogs, while the writes under way finish.
    setEnabled(false);
    if (operation)
        statusBar()->showMessage(QStringLiteral("Программа закроется, когда закончится: ") + *operation);
    connect(&devices, &DeviceSession::wound_down, this, [this] {
        wound_down_ = true;
        close();
        // Dialogs of the window's own would keep the program running.
        QCoreApplication::quit();
    });
    devices.wind_down();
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
    // Ended on a signal, the question counts as answered "Да" once the writes under way are over.
    if (const std::optional<QString> operation = devices.active_operation(); operation && !wound_down_) {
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
