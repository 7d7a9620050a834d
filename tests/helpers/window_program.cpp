// The window program as main() builds it, for the tests that end it by a signal. It updates one device's firmware
// through its panel, as a user would: arguments BASE_FOLDER PORT SPEED ADDRESS FIRMWARE_FILE. On standard
// output, beside the log, it says "writing" once the update's progress shows and "box: TITLE" for each message box,
// which it then closes (so that a box fails the test at once rather than at its time limit).
#include "core/app/constants.h"
#include "core/records/device_record.h"
#include "core/platform/path_file.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <cstdio>

namespace {
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6)
        return 2;
    set_base_folder(arguments[1]);
    MainWindow window;
    window.close_on_termination_signals();
    Timings timings;
    timings.flash_start_delay = std::chrono::milliseconds(0);
    timings.flash_completion_delay = std::chrono::milliseconds(0);
    window.device_search_tab->set_timings(timings);
    window.show();

    GroupFoundDevices *panel = window.device_search_tab->devices_panel();
    DeviceRecord device;
    device.port = arguments[2];
    device.baud_rate = arguments[3];
    device.modbus_id = arguments[4];
    panel->session().add_device(device);
    panel->findChild<QTableView *>(QStringLiteral("table_devices"))->selectRow(0);
    auto *update = panel->findChild<DeviceUpdateGroup *>();
    update->set_firmware_file(arguments[5]);

    bool writing = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                say(QStringLiteral("box: ") + box->windowTitle());
                box->close();
            }
        }
        if (!writing && update->findChild<QProgressBar *>(QStringLiteral("progress_update"))->value() > 0) {
            writing = true;
            say(QStringLiteral("writing"));
        }
    });
    watch.start(20);
    QTimer::singleShot(0, update, [update] { update->findChild<QPushButton *>(QStringLiteral("btn_update_firmware"))->click(); });
    return app.exec();
}
