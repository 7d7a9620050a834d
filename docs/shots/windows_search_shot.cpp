// Makes the picture of the main window on Windows after a search of the demo bus on COM3, with the first
// device's firmware file chosen. Usage: windows_search_shot <staged demo folder> <output.png>
// The demo's tools are the simulator's .exe programs; its bus answers on any port name, and the port list is
// the picture's own: Wine has no USB adapter to list.
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "windows_search_shot", "output.png");
    QTemporaryDir temp;
    set_base_folder(shots::copy_demo(temp, arguments.demo));
    set_log_sink([](const QString &line) {
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });

    SerialPortManager::set_enumerator(
        [] { return QList<RawPort>{{QStringLiteral("COM3"), QStringLiteral("USB Serial Device"), QString()}}; });
    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    GroupFoundDevices *devices = tab->devices_panel();
    QTableView *table = shots::find<QTableView>(devices, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(300));

    shots::find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(QStringLiteral("9600"));
    shots::find<QPushButton>(tab, "btn_search")->click();

    // The first row's details, then time for the slow device's query to end (its limit is 10 s).
    shots::when(QStringLiteral("the details of the first row"),
        [table] {
            const QString firmware = table->model()->index(0, COLUMN_FIRMWARE).data().toString();
            return firmware != QLatin1String("N/A") && !firmware.isEmpty();
        },
        [&] {
            table->selectRow(0);
            // A file for the device's own firmware: the verdict shows its mark.
            const QString signature = table->model()->index(0, COLUMN_SIGNATURE).data().toString();
            const QString firmware = temp.filePath(signature + QStringLiteral("_2.5.0.wbfw"));
            devices->set_firmware_file_chooser([firmware] { return firmware; });
            shots::find<QPushButton>(devices, "btn_select_firmware")->click();
            QTimer::singleShot(12000, &app, [&] {
                if (!shots::grab_with(window, nullptr).save(arguments.output))
                    shots::fail(QStringLiteral("cannot write ") + arguments.output);
                QApplication::exit(0);
            });
        });
    return app.exec();
}
