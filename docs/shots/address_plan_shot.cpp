// Makes the picture of "Назначение адресов" half-way through numbering the demo's line of factory-fresh
// devices. Usage: address_plan_shot <staged demo folder> <output.png>
// Works on a copy of the demo whose address changes are slowed down, so the run is under way when taken.
#include "core/app/constants.h"
#include "core/jobs/address_plan_job.h"
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"
#include "ui/dialogs/address_plan_dialog.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {
using shots::find;
using shots::when;

const QString PORT = QStringLiteral("/dev/ttyUSB0");
// The demo's line of factory-fresh devices.
const QString LINE_SPEED = QStringLiteral("19200");
constexpr int START_ADDRESS = 10;
// Slow enough that the picture catches a change under way.
constexpr int CHANGE_DELAY_MS = 2500;
// The picture is taken while this step (from 0) runs.
constexpr int STEP_AT_PICTURE = 2;

// The copy's bus with every address change on the line slowed down.
void slow_down_address_changes(const QString &folder)
{
    shots::edit_devices(folder, [](QJsonObject &device) {
        if (device.value(QStringLiteral("baud_rate")).toInt() != LINE_SPEED.toInt())
            return;
        QJsonObject faults = device.value(QStringLiteral("faults")).toObject();
        faults[QStringLiteral("address")] = QJsonObject{{QStringLiteral("delay_ms"), CHANGE_DELAY_MS}};
        device[QStringLiteral("faults")] = faults;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "address_plan_shot", "output.png");
    const QString demo = arguments.demo;
    const QString output = arguments.output;

    // The demo's own bus stays as staged: the changes go to a copy.
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, demo);
    slow_down_address_changes(base);

    // Before anything looks up tools or icons.
    set_base_folder(base);
    // Keeps the user's log file out of it; the lines still show on standard output.
    int details_asked = 0;
    set_log_sink([&details_asked](const QString &line) {
        if (line.startsWith(QStringLiteral("🔍 Получаем информацию для устройства")))
            ++details_asked;
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    GroupFoundDevices *devices = tab->devices_panel();
    QTableView *table = find<QTableView>(devices, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(300));

    find<QComboBox>(tab, "cmb_serial_port")->clear();
    find<QComboBox>(tab, "cmb_serial_port")->setEditText(PORT);
    find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(LINE_SPEED);
    find<QPushButton>(tab, "btn_search")->click();

    QPointer<AddressPlanDialog> dialog;
    when(QStringLiteral("the search and the device details"),
         [&] { return !tab->is_scanning() && table->model()->rowCount() > 0 && details_asked >= table->model()->rowCount(); },
         [&] {
             table->selectRow(0);
             find<QPushButton>(devices, "btn_assign_addresses")->click();
             dialog = devices->findChild<AddressPlanDialog *>();
             if (!dialog)
                 shots::fail(QStringLiteral("the dialog did not open"));
             // On the right, so that the main table's addresses show beside it.
             dialog->move(window.geometry().right() - dialog->width() - 30, window.geometry().top() + 150);
             find<QSpinBox>(dialog, "spin_start_address")->setValue(START_ADDRESS);
             find<QPushButton>(dialog, "btn_fill_in_order")->click();
             find<QPushButton>(dialog, "btn_apply")->click();
             auto *job = tab->session().findChild<AddressPlanJob *>();
             if (!job)
                 shots::fail(QStringLiteral("the plan did not start"));
             bool *at_picture = new bool(false);
             QObject::connect(job, &AddressPlanJob::step_started, qApp, [at_picture](int index) {
                 *at_picture = *at_picture || index == STEP_AT_PICTURE;
             });
             when(QStringLiteral("the change to photograph"), [at_picture] { return *at_picture; }, [&] {
                 // The window manager's frame and the dialog's repaint come a moment later.
                 QTimer::singleShot(800, qApp, [&] {
                     if (!dialog || !dialog->isVisible())
                         shots::fail(QStringLiteral("the dialog went away"));
                     shots::save_picture(window, dialog, output);
                     find<QPushButton>(dialog, "btn_stop")->click();
                     // The summary box closes itself; then the program ends.
                     when(QStringLiteral("the summary"),
                          [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                          [] {
                              qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->done(QMessageBox::Ok);
                              QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                          });
                 });
             });
         });
    return app.exec();
}
