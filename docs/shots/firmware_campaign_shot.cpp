// Makes the picture of "Обновление прошивок" half-way through the demo's two lines updated side by side.
// Usage: firmware_campaign_shot <staged demo folder> <output.png>
// Works on a copy of the demo whose flashes are slowed down, so that a device of each line is mid-flash when
// taken; the flashing writes to the copy's bus.
#include "core/log/log.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/platform/path_file.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/dialogs/firmware_campaign_dialog.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
using shots::find;
using shots::when;

// The demo's two lines: the devices that answer on any port but the second's, at 9600, and the second line.
const QString FIRST_PORT = QStringLiteral("/dev/ttyUSB0");
const QString FIRST_SPEED = QStringLiteral("9600");
const QString SECOND_PORT = QStringLiteral("/dev/ttyUSB1");
const QString SECOND_SPEED = QStringLiteral("38400");
// The picture is taken once a device of each line is well into its flash and not yet through.
constexpr int LEAST_PROGRESS = 20;
constexpr int MOST_PROGRESS = 80;
// Four times the demo's own flash time.
constexpr double FLASH_TIME_FACTOR = 160;

// Whether a device of this port flashes and is that far.
bool flashing_on(const FirmwareCampaignJob &job, const QString &port)
{
    for (int i = 0; i < job.row_count(); ++i) {
        const FirmwareCampaignJob::Report &report = job.report(i);
        if (job.row(i).device.text(&DeviceRecord::port) == port && report.state == FirmwareCampaignJob::State::Updating
            && report.progress >= LEAST_PROGRESS && report.progress <= MOST_PROGRESS)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "firmware_campaign_shot", "output.png");
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, arguments.demo);
    shots::edit_buses(base, [](QJsonObject &bus) {
        QJsonObject settings = bus.value(QStringLiteral("settings")).toObject();
        settings[QStringLiteral("flash_time_factor")] = FLASH_TIME_FACTOR;
        bus[QStringLiteral("settings")] = settings;
    });
    const QString output = arguments.output;

    // Before anything looks up tools or icons.
    set_base_folder(base);
    // Keeps the user's log file out of it; the lines still show on standard output.
    int details_answered = 0;
    set_log_sink([&details_answered](const QString &line) {
        if (line.startsWith(QStringLiteral("✅ Устройство ")) || line.startsWith(QStringLiteral("❌ Ошибка получения информации")))
            ++details_answered;
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    GroupFoundDevices *devices = tab->devices_panel();
    QTableView *table = find<QTableView>(devices, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(300));

    const auto search = [tab](const QString &port, const QString &speed) {
        find<QComboBox>(tab, "cmb_serial_port")->clear();
        find<QComboBox>(tab, "cmb_serial_port")->setEditText(port);
        find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(speed);
        find<QPushButton>(tab, "btn_search")->click();
    };
    const auto all_answered = [&] {
        return !tab->is_scanning() && table->model()->rowCount() > 0 && details_answered >= table->model()->rowCount();
    };

    QPointer<FirmwareCampaignDialog> dialog;
    search(FIRST_PORT, FIRST_SPEED);
    when(QStringLiteral("the first line and its details"), all_answered, [&] {
        search(SECOND_PORT, SECOND_SPEED);
        when(QStringLiteral("the second line and its details"), all_answered, [&] {
            table->selectRow(0);
            find<QPushButton>(devices, "btn_update_all")->click();
            dialog = devices->findChild<FirmwareCampaignDialog *>();
            if (!dialog)
                shots::fail(QStringLiteral("the dialog did not open"));
            dialog->move(window.geometry().left() + 40, window.geometry().top() + 150);
            dialog->use_folder(base + QStringLiteral("/firmware"));
            find<QPushButton>(dialog, "btn_start")->click();
            auto *job = tab->session().findChild<FirmwareCampaignJob *>();
            if (!job)
                shots::fail(QStringLiteral("the run did not start"));
            when(QStringLiteral("both lines flashing"),
                 [job] { return flashing_on(*job, FIRST_PORT) && flashing_on(*job, SECOND_PORT); },
                 [&] {
                     // The window manager's frame and the dialog's repaint come a moment later.
                     QTimer::singleShot(300, qApp, [&] {
                         if (!dialog || !dialog->isVisible())
                             shots::fail(QStringLiteral("the dialog went away"));
                         shots::save_picture(window, dialog, output);
                         find<QPushButton>(dialog, "btn_stop")->click();
                         // The summary box closes itself; then the program ends.
                         when(QStringLiteral("the summary"),
                              [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                              [tab] {
                                  qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->done(QMessageBox::Ok);
                                  // Quitting closes the window, which would ask while the run is still listed.
                                  when(QStringLiteral("the run to go"),
                                       [tab] { return !tab->session().active_operation(); },
                                       [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
                              });
                     });
                 });
        });
    });
    return app.exec();
}
