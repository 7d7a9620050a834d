// Makes the picture of the log tab after an address change that failed on the demo bus: the search's lines,
// then the change, what the tool printed and the failure. Usage: log_tab_shot <staged demo folder>
// <output.png>. Works on a copy of the demo whose first device refuses address changes.
#include "core/platform/path_file.h"
#include "core/log/log.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/log_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
using shots::find;
using shots::when;

const QString PORT = QStringLiteral("/dev/ttyUSB0");
const QString LINE_SPEED = QStringLiteral("9600");
// The device whose tool run fails.
constexpr qint64 FAILING_SERIAL = 4267201234;
constexpr int NEW_ADDRESS = 30;

void fail_address_changes(const QString &folder)
{
    shots::edit_devices(folder, [](QJsonObject &device) {
        if (device.value(QStringLiteral("serial")).toInteger() != FAILING_SERIAL)
            return;
        QJsonObject faults = device.value(QStringLiteral("faults")).toObject();
        faults[QStringLiteral("address")] = QJsonObject{{QStringLiteral("exit_code"), 1}};
        device[QStringLiteral("faults")] = faults;
    });
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "log_tab_shot", "output.png");
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, arguments.demo);
    const QString output = arguments.output;
    fail_address_changes(base);

    // Before anything looks up tools or icons.
    set_base_folder(base);
    // Keeps the user's log file out of it; the tab still gets every line.
    int details_answered = 0;
    shots::log_to_stdout_counting_details(details_answered);

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    QTableView *table = find<QTableView>(tab, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(200));

    find<QComboBox>(tab, "cmb_serial_port")->clear();
    find<QComboBox>(tab, "cmb_serial_port")->setEditText(PORT);
    find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(LINE_SPEED);
    find<QPushButton>(tab, "btn_search")->click();

    when(QStringLiteral("the search and the device details"),
         [&] { return !tab->is_scanning() && table->model()->rowCount() > 0 && details_answered >= table->model()->rowCount(); },
         [&] {
             table->selectRow(0);
             find<QSpinBox>(tab, "spin_new_address")->setValue(NEW_ADDRESS);
             find<QPushButton>(tab, "btn_change_address")->click();
             when(QStringLiteral("the error box"),
                  [] { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
                  [&] {
                      const QString title = window.tab_widget->tabText(window.tab_widget->indexOf(window.log_tab));
                      std::fprintf(stdout, "Log tab behind the box: %s\n", title.toUtf8().constData());
                      qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->done(QMessageBox::Ok);
                      window.tab_widget->setCurrentWidget(window.log_tab);
                      // The batch of lines, and the window manager's repaint, come a moment later.
                      QTimer::singleShot(800, qApp, [&] {
                          shots::save_picture(window, nullptr, output);
                          QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                      });
                  });
         });
    return app.exec();
}
