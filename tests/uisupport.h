#pragma once

#include "core/app/constants.h"
#include "core/devices/device_record.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <functional>

// Answers every modal message box that opens while it lives, recording what it showed.
class BoxCatcher : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
        // Captions of the buttons, and of the default one.
        QStringList buttons;
        QString default_button;
    };

    BoxCatcher();
    QList<Box> boxes;
    // The caption of the button that answers a question ("Да" or "Нет"); boxes without it get OK.
    QString answer = QStringLiteral("Нет");
    // Runs when a box is seen, before it is closed (to look at the window behind it).
    std::function<void(const Box &)> on_box;

private:
    void poll();
    QTimer timer_;
};


class DeviceUpdateGroup;
class QTableWidget;

// The devices panel with a Search button of its own and short delays.
struct PanelFixture {
    PanelFixture();
    // Applies timings after a test changed them.
    void apply_timings();

    QTableWidget *table() const;
    // Adds the device as the last row; returns its row.
    int add(const DeviceRecord &device);
    // Adds the device and makes its row current.
    void select(const DeviceRecord &device);
    // The row of the device with this serial number on its port, or -1.
    int row_of(const QString &port, const QString &serial) const;
    QString cell(int row, int column) const;

    // An address or speed change as the user asks for it.
    void request_address(int address);
    void request_speed(const QString &speed);

    QList<QWidget *> groups() const;
    // Every group and the Search button are disabled / enabled.
    bool held() const;
    bool released() const;
    DeviceUpdateGroup *update() const;
    bool update_idle() const;
    bool update_busy(const QString &caption) const;
    bool idle() const { return !panel.is_operation_running(); }

    Timings timings;
    QPushButton search;
    GroupFoundDevices panel;
};

// A child widget by its object name, the name of the member that holds it; a missing one ends the test run.
template <typename T = QWidget>
T *child(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// The one child of this class (a group of the devices panel, say).
template <typename T>
T *group(const QObject *root)
{
    T *found = root->findChild<T *>();
    if (!found)
        qFatal("no %s", T::staticMetaObject.className());
    return found;
}
