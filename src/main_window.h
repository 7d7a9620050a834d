#pragma once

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
};

// The window's style sheet, rules in their order.
QString main_window_style_sheet();
