#pragma once

#include "core/app/app_settings.h"

#include <QMainWindow>

class QTabWidget;
class DeviceSearchTab;
class LogRecord;
class LogTab;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The log tab shows run_log, which main() starts before anything is logged; without one the window keeps a
    // record of its own from here on.
    explicit MainWindow(LogRecord *run_log = nullptr);

    QTabWidget *tab_widget = nullptr;
    DeviceSearchTab *device_search_tab = nullptr;
    LogTab *log_tab = nullptr;

signals:
    void status_message(const QString &text);

protected:
    // Asks first while a device operation runs: interrupting a firmware update can leave the device unusable.
    void closeEvent(QCloseEvent *event) override;

private:
    // "Журнал •" after an error box until the tab is opened: the box's details are in the log.
    void mark_log_tab(bool marked);

    // What the program remembers between runs, kept for the whole run.
    AppSettings settings_;
    LogRecord *run_log_ = nullptr;
};

// The window's style sheet, rules in their order.
QString main_window_style_sheet();
