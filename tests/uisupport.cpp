/*
 * Lets widget tests run unattended: it answers message boxes that would block them and drives the
 * device panel through its own widgets. A box opens a nested event loop in which timers still
 * fire, so polling timers find it, record it and close it. A catcher does this for a test that
 * expects a box, while a guard installed at application start fails the test when nobody does; a
 * shared count of live answerers tells the guard to keep quiet. The panel fixture ties session,
 * panel and search tab together and reads their state back from buttons, captions and the progress
 * bar.
 */
#include "uisupport.h"

#include "core/jobs/scan_job.h"
#include "ui/tabs/device_search.h"

#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QComboBox>
#include <QFile>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>

using namespace std::chrono_literals;

namespace {
// Catchers and the tests' own answerers alive now.
int live_catchers = 0;

// Closes and reports a message box that no catcher answers: a check that failed before its box was caught
// would otherwise leave the box's event loop running until the suite's time limit.
class UnexpectedBoxGuard : public QObject
{
public:
    // The application object becomes the parent and deletes the guard at its own end.
    UnexpectedBoxGuard()
        : QObject(QCoreApplication::instance())
    {
        connect(&timer_, &QTimer::timeout, this, &UnexpectedBoxGuard::poll);
        timer_.start(50);
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // While an answerer lives the box is also forgotten, so a box left over after that gets
        // the full grace time from the start.
        if (!box || !box->isVisible() || live_catchers > 0) {
            seen_ = nullptr;
            return;
        }
        // An answerer of the test's own that did not say so gets a moment first.
        if (box != seen_) {
            // First sight of this box only starts the clock; a later poll that finds the same box
            // decides.
            seen_ = box;
            since_.start();
            return;
        }
        if (since_.elapsed() < UNANSWERED_BOX_MS)
            return;
        // The text is copied before the box is closed, since closing ends its event loop and its
        // owner may then destroy it.
        const QByteArray report = "A message box nobody expected was closed: " + box->windowTitle().toUtf8() + " / "
            + box->text().toUtf8();
        seen_ = nullptr;
        box->done(QMessageBox::Ok);
        // A failure can be recorded only while a test function runs; outside one the report goes
        // to the log.
        if (QTest::currentTestFunction())
            QTest::qFail(report.constData(), __FILE__, __LINE__);
        else
            qCritical("%s", report.constData());
    }

    static constexpr qint64 UNANSWERED_BOX_MS = 500;
    QTimer timer_;
    // QPointer turns null when the box is destroyed, so a new box at the same address is not taken
    // for the old one.
    QPointer<QMessageBox> seen_;
    QElapsedTimer since_;
};

void install_unexpected_box_guard()
{
    new UnexpectedBoxGuard;
}
} // namespace

// Runs while the application object is being constructed, so a test program linked with this code
// gets the guard without asking for it.
Q_COREAPP_STARTUP_FUNCTION(install_unexpected_box_guard)

OwnBoxAnswers::OwnBoxAnswers()
{
    // Only the count changes: the test answers its boxes itself, and the guard stays out of the
    // way for as long as this object lives.
    ++live_catchers;
}

OwnBoxAnswers::~OwnBoxAnswers()
{
    --live_catchers;
}

BoxCatcher::BoxCatcher()
{
    ++live_catchers;
    connect(&timer_, &QTimer::timeout, this, &BoxCatcher::poll);
    // Polls at 10 ms, well inside the guard's 50 ms poll and 500 ms grace time.
    timer_.start(10);
}

BoxCatcher::~BoxCatcher()
{
    --live_catchers;
}

void BoxCatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    Box seen{box->windowTitle(), box->text(), box->icon(), box->textFormat(), {}, {}};
    QAbstractButton *answering = nullptr;
    for (QAbstractButton *button : box->buttons()) {
        seen.buttons << button->text();
        // The caption has to match exactly, including a mnemonic ampersand if the button has one.
        if (button->text() == answer)
            answering = button;
    }
    if (box->defaultButton())
        seen.default_button = box->defaultButton()->text();
    // Recorded before on_box runs and before the box closes, so code that continues after the box
    // already finds the entry.
    boxes.append(seen);
    if (on_box)
        on_box(seen);
    // A click takes the same path as a user's choice. Without a matching caption the box is closed
    // with Ok, even if it has no such button.
    if (answering)
        answering->click();
    else
        box->done(QMessageBox::Ok);
}

PanelFixture::PanelFixture()
{
    // Short delays keep the timed steps in place but let a test pass through them quickly.
    timings.flash_start_delay = 10ms;
    timings.flash_completion_delay = 10ms;
    timings.download_start_delay = 10ms;
    timings.copy_highlight = 50ms;
    apply_timings();
    // The search tab's rule for its button: held while a device operation holds it.
    QObject::connect(&session, &DeviceSession::search_held, &search, [this](bool held) { search.setEnabled(!held); });
}

void PanelFixture::apply_timings()
{
    // Session and panel are each handed the timings, so a test that changes them has to call this
    // again.
    session.set_timings(timings);
    panel.set_timings(timings);
}

QTableView *PanelFixture::table() const
{
    return child<QTableView>(&panel, "table_devices");
}

int PanelFixture::add(const DeviceRecord &device)
{
    return session.add_device(device);
}

void PanelFixture::select(const DeviceRecord &device)
{
    // The index that add_device returns serves as the table row, which relies on both having the
    // same order.
    make_current(table(), add(device));
}

int PanelFixture::row_of(const QString &port, const QString &serial) const
{
    return row_of_serial(session.devices(), port, serial);
}

QString PanelFixture::cell(int row, int column) const
{
    return cell_text(table(), row, column);
}

QString cell_text(const QTableView *table, int row, int column)
{
    return table->model()->index(row, column).data().toString();
}

void make_current(QTableView *table, int row)
{
    table->setCurrentIndex(table->model()->index(row, 0));
}

void PanelFixture::request_address(int address)
{
    // The spin box limits the value to its own range, so an address outside it is not what gets
    // requested. A click on a disabled button does nothing.
    child<QSpinBox>(&panel, "spin_new_address")->setValue(address);
    child<QPushButton>(&panel, "btn_change_address")->click();
}

void PanelFixture::request_speed(const QString &speed)
{
    // If the list is not editable, a speed it does not offer leaves the old choice in place.
    child<QComboBox>(&panel, "combo_new_speed")->setCurrentText(speed);
    child<QPushButton>(&panel, "btn_change_speed")->click();
}

QList<QWidget *> PanelFixture::groups() const
{
    return {group<DevicesTableGroup>(&panel), group<DeviceInfoGroup>(&panel), group<DeviceControlGroup>(&panel), group<DeviceSpeedGroup>(&panel), group<DeviceUpdateGroup>(&panel)};
}

bool PanelFixture::held() const
{
    // True only when the five groups and the search tab are all disabled. This is not the opposite
    // of released(): in a mixed state both give false, so a half-finished hold shows up in either
    // check.
    for (QWidget *group : groups()) {
        if (group->isEnabled())
            return false;
    }
    return !search.isEnabled();
}

bool PanelFixture::released() const
{
    for (QWidget *group : groups()) {
        if (!group->isEnabled())
            return false;
    }
    return search.isEnabled();
}

DeviceUpdateGroup *PanelFixture::update() const
{
    return group<DeviceUpdateGroup>(&panel);
}

bool PanelFixture::update_idle() const
{
    // isHidden asks whether the bar itself was hidden; isVisible would also be false whenever the
    // panel is not on screen.
    const DeviceUpdateGroup *g = update();
    return child<QPushButton>(g, "btn_update_firmware")->text() == QStringLiteral("Обновить прошивку") && child<QPushButton>(g, "btn_update_firmware")->isEnabled()
        && child<QPushButton>(g, "btn_select_firmware")->isEnabled() && child<QPushButton>(g, "btn_download_firmware")->isEnabled()
        && child<QProgressBar>(g, "progress_update")->isHidden() && child<QProgressBar>(g, "progress_update")->value() == 0;
}

bool PanelFixture::update_busy(const QString &caption) const
{
    const DeviceUpdateGroup *g = update();
    return child<QPushButton>(g, "btn_update_firmware")->text() == caption && !child<QPushButton>(g, "btn_update_firmware")->isEnabled()
        && !child<QPushButton>(g, "btn_select_firmware")->isEnabled() && !child<QPushButton>(g, "btn_download_firmware")->isEnabled()
        && !child<QProgressBar>(g, "progress_update")->isHidden();
}

ScanJob *running_scan(const DeviceSearchTab &tab)
{
    for (ScanJob *scan : tab.session().findChildren<ScanJob *>()) {
        if (scan->is_running())
            return scan;
    }
    // A failure of the test, not a crash that would hide the rows and functions after it: the output goes
    // to a scan nobody listens to.
    QTest::qFail("no scan runs in the tab", __FILE__, __LINE__);
    // Static, because a reference is returned and has to outlive the call. The gate comes first so
    // that it is destroyed after the job that was built with it.
    static PortGate gate;
    static ScanJob idle(gate, QString(), QString(), false, false);
    // An object in static storage must not be deleted, so the job is told not to delete itself.
    idle.set_auto_delete(false);
    return &idle;
}
