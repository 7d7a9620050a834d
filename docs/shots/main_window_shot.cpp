// Makes the README's top picture: the window after a search of each of the demo's two lines, their devices in
// one table with their details, a device of the second line selected. Usage: main_window_shot <staged demo
// folder> <output.png>
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

namespace {
using shots::find;
using shots::when;

// The demo's two lines: the devices that answer on any port but the second's, at 9600, and the second line.
const QString FIRST_PORT = QStringLiteral("/dev/ttyUSB0");
const QString FIRST_SPEED = QStringLiteral("9600");
const QString SECOND_PORT = QStringLiteral("/dev/ttyUSB1");
const QString SECOND_SPEED = QStringLiteral("38400");
// The selected row: the second line's RZ-TEMP4, below the first line's three devices.
constexpr int SELECTED_ROW = 5;
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "main_window_shot", "output.png");
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, arguments.demo);
    const QString output = arguments.output;

    // Before anything looks up tools or icons.
    set_base_folder(base);
    // Keeps the user's log file out of it; the tab still gets every line.
    int details_answered = 0;
    shots::log_to_stdout_counting_details(details_answered);

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    QTableView *table = find<QTableView>(tab, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(200));

    const auto search = [tab](const QString &port, const QString &speed) {
        find<QComboBox>(tab, "cmb_serial_port")->clear();
        find<QComboBox>(tab, "cmb_serial_port")->setEditText(port);
        find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(speed);
        find<QPushButton>(tab, "btn_search")->click();
    };
    const auto all_answered = [&] {
        return !tab->is_scanning() && table->model()->rowCount() > 0 && details_answered >= table->model()->rowCount();
    };

    search(FIRST_PORT, FIRST_SPEED);
    when(QStringLiteral("the first line and its details"), all_answered, [&] {
        search(SECOND_PORT, SECOND_SPEED);
        when(QStringLiteral("the second line and its details"), all_answered, [&] {
            if (table->model()->rowCount() <= SELECTED_ROW)
                shots::fail(QStringLiteral("fewer rows than the picture shows"));
            table->selectRow(SELECTED_ROW);
            // The window manager's repaint comes a moment later.
            QTimer::singleShot(800, qApp, [&] {
                shots::save_picture(window, nullptr, output);
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            });
        });
    });
    return app.exec();
}
