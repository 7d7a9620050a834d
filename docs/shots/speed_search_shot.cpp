// Makes the picture of the demo after a search over every line speed: the devices of three speeds in one
// table, the result per speed in the status bar. Usage: speed_search_shot <staged demo folder> <output.png>
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
using shots::find;
using shots::when;

const QString PORT = QStringLiteral("/dev/ttyUSB0");
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "speed_search_shot", "output.png");
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, arguments.demo);
    const QString output = arguments.output;

    // Before anything looks up tools or icons.
    set_base_folder(base);
    int details_answered = 0;
    shots::log_to_stdout_counting_details(details_answered);

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    QTableView *table = find<QTableView>(tab, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(200));

    find<QComboBox>(tab, "cmb_serial_port")->clear();
    find<QComboBox>(tab, "cmb_serial_port")->setEditText(PORT);
    find<QCheckBox>(tab, "chb_all_speeds")->setChecked(true);
    find<QPushButton>(tab, "btn_search")->click();

    // Every listed device has its details, and the status bar still shows the search's result.
    when(QStringLiteral("the search over every speed and the details"),
         [&] { return !tab->is_scanning() && table->model()->rowCount() > 0 && details_answered >= table->model()->rowCount(); },
         [&] {
             table->selectRow(0);
             QTimer::singleShot(800, qApp, [&] {
                 shots::save_picture(window, nullptr, output);
                 QTimer::singleShot(0, qApp, &QCoreApplication::quit);
             });
         });
    return app.exec();
}
