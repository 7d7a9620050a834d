#pragma once

#include "core/app/app_settings.h"

#include <QMainWindow>

class QTabWidget;
class DeviceSearchTab;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();

    QTabWidget *tab_widget = nullptr;
    DeviceSearchTab *device_search_tab = nullptr;

signals:
    void status_message(const QString &text);

protected:
    // Asks first while a device operation runs: interrupting a firmware update can leave the device unusable.
    void closeEvent(QCloseEvent *event) override;

private:
    // What the program remembers between runs, kept for the whole run.
    AppSettings settings_;
};

// The window's style sheet, rules in their order.
QString main_window_style_sheet();
