#pragma once

#include "core/app/constants.h"
#include "core/records/device_record.h"
#include "core/session/device_session.h"
#include "testsupport.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QComboBox>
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
    ~BoxCatcher() override;
    QList<Box> boxes;
    // The caption of the button that answers a question ("Да" or "Нет"); boxes without it get OK.
    QString answer = QStringLiteral("Нет");
    // Runs when a box is seen, before it is closed (to look at the window behind it).
    std::function<void(const Box &)> on_box;

private:
    void poll();
    QTimer timer_;
};

// While it lives, the test answers message boxes by itself, however long one of them stays open (a box
// nobody answers is otherwise closed after half a second and fails the test).
class OwnBoxAnswers
{
public:
    OwnBoxAnswers();
    ~OwnBoxAnswers();
    OwnBoxAnswers(const OwnBoxAnswers &) = delete;
    OwnBoxAnswers &operator=(const OwnBoxAnswers &) = delete;
};


class DeviceUpdateGroup;
class QTableView;

// The devices panel over a session of its own, a Search button that follows the session's hold, and short
// delays.
struct PanelFixture {
    PanelFixture();
    // Applies timings after a test changed them.
    void apply_timings();

    QTableView *table() const;
    DeviceListModel &devices() { return editable(session.devices()); }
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
    bool idle() const { return !session.is_operation_running(); }

    Timings timings;
    QPushButton search;
    DeviceSession session;
    GroupFoundDevices panel{session};
};

// The scan under way in the tab's session, for a test that feeds it chosen output; when none runs, the test
// fails and the output goes nowhere.
class DeviceSearchTab;
class ScanJob;
ScanJob *running_scan(const DeviceSearchTab &tab);

// The cell's text as the table shows it.
QString cell_text(const QTableView *table, int row, int column);
// Makes the row current (and selected), as a click on it does.
void make_current(QTableView *table, int row);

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
