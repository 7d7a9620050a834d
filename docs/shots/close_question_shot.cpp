// Makes the picture of the question the main window asks when it is closed while a firmware update runs.
// Usage: close_question_shot <staged demo folder> <output.png>
// Works on a copy of the demo, with a slow flash, so the update is still running when the window closes.
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"
#include "ui/tabs/groups_device_search/search_settings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {
using shots::when;

const QString QUESTION_TITLE = QStringLiteral("Операция выполняется");
// Shown in the picture's port column; the simulated bus answers on any name.
const QString PORT = QStringLiteral("/dev/ttyUSB0");
const QString FLASHED_MODEL = QStringLiteral("RZ-RELAY6");
const QString FLASHED_SIGNATURE = QStringLiteral("rzrelay6");
// Slow enough that the update is mid-way when the question shows, and still runs while it stays.
constexpr int FLASH_DURATION_MS = 30000;
constexpr int FLASH_STEPS = 20;
constexpr int PROGRESS_AT_CLOSE = 35;

// The demo bus with the flash slowed down, written over the copy's bus files.
void slow_down_flashing(const QString &folder)
{
    shots::edit_buses(folder, [](QJsonObject &bus) {
        QJsonObject settings = bus.value(QStringLiteral("settings")).toObject();
        settings[QStringLiteral("flash_duration_ms")] = FLASH_DURATION_MS;
        settings[QStringLiteral("flash_steps")] = FLASH_STEPS;
        // A fixed time: the demo's own flash time follows the file's size and the line speed.
        settings.remove(QStringLiteral("flash_time_factor"));
        bus[QStringLiteral("settings")] = settings;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "close_question_shot", "output.png");
    const QString demo = arguments.demo;
    const QString output = arguments.output;

    // The demo's own bus stays as staged: the flashing writes to a copy.
    QTemporaryDir temp;
    const QString base = shots::copy_demo(temp, demo);
    slow_down_flashing(base);
    const QString firmware = temp.filePath(QStringLiteral("rzrelay6_2.5.0.wbfw"));
    QFile firmware_file(firmware);
    if (!firmware_file.open(QIODevice::WriteOnly) || firmware_file.write(QByteArray(48 * 1024, '\x5a')) < 0)
        shots::fail(QStringLiteral("cannot write ") + firmware);
    firmware_file.close();

    // Before anything looks up tools or icons.
    set_base_folder(base);
    // Keeps the user's log file out of it; the lines still show on standard output.
    QStringList log;
    set_log_sink([&log](const QString &line) {
        log.append(line);
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });
    const auto logged = [&log](const QString &start) {
        for (const QString &line : log) {
            if (line.startsWith(start))
                return true;
        }
        return false;
    };
    const auto count_logged = [&log](const QString &start) {
        int count = 0;
        for (const QString &line : log)
            count += line.startsWith(start) ? 1 : 0;
        return count;
    };

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    GroupFoundDevices *devices = tab->devices_panel();
    QTableView *table = shots::find<QTableView>(devices, "table_devices");
    DeviceUpdateGroup *update = shots::find<DeviceUpdateGroup>(devices);
    shots::show_demo_window(window, std::chrono::milliseconds(300));

    // The port as a user would type it into the port box.
    shots::find<QComboBox>(tab, "cmb_serial_port")->clear();
    shots::find<QComboBox>(tab, "cmb_serial_port")->setEditText(PORT);
    shots::find<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(QStringLiteral("9600"));

    const auto find_flashed_row = [table] {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QString model = table->model()->index(row, COLUMN_MODEL).data().toString();
            const QString signature = table->model()->index(row, COLUMN_SIGNATURE).data().toString();
            if (model == FLASHED_MODEL && signature == FLASHED_SIGNATURE)
                return row;
        }
        return -1;
    };

    // Answers the question once it is on screen, after taking the picture.
    const auto take_picture = [&] {
        when(QStringLiteral("the close question"),
             [] {
                 auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                 return box && box->windowTitle() == QUESTION_TITLE && box->windowHandle()
                     && box->windowHandle()->isExposed();
             },
             [&] {
                 // The window manager's frame and the box's first paint come a moment later.
                 QTimer::singleShot(800, qApp, [&] {
                     auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                     if (!box)
                         shots::fail(QStringLiteral("the close question went away"));
                     const QImage image = shots::grab_with(window, box);
                     if (image.isNull() || !image.save(output, "PNG"))
                         shots::fail(QStringLiteral("cannot save ") + output);
                     const QPushButton *default_button = box->defaultButton();
                     std::fprintf(stdout, "Saved %s (%dx%d); the question's default button: %s\n",
                                  output.toUtf8().constData(), image.width(), image.height(),
                                  default_button ? default_button->text().toUtf8().constData() : "none");
                     for (QAbstractButton *button : box->buttons()) {
                         if (button->text() == QStringLiteral("Нет"))
                             button->click();
                     }
                 });
             });
    };

    shots::find<QPushButton>(tab, "btn_search")->click();
    when(QStringLiteral("the search and the device details"),
         [&] {
             return !tab->is_scanning() && table->model()->rowCount() > 0
                 && count_logged(QStringLiteral("🔍 Получаем информацию для устройства")) >= table->model()->rowCount();
         },
         [&] {
             const int row = find_flashed_row();
             if (row < 0)
                 shots::fail(QStringLiteral("no %1 with its signature in the table").arg(FLASHED_MODEL));
             table->selectRow(row);
             devices->set_firmware_file_chooser([firmware] { return firmware; });
             shots::find<QPushButton>(update, "btn_select_firmware")->click();
             shots::find<QPushButton>(update, "btn_update_firmware")->click();
             when(QStringLiteral("flashing"),
                  [&] {
                      return (logged(QStringLiteral("⚡")) || logged(QStringLiteral("🔄 Прошиваем")))
                          && shots::find<QProgressBar>(update, "progress_update")->value() >= PROGRESS_AT_CLOSE;
                  },
                  [&] {
                      take_picture();
                      // Blocks in the question until the picture is taken and "Нет" answered.
                      window.close();
                      if (!window.isVisible() || !tab->session().active_operation())
                          shots::fail(QStringLiteral("the window closed or the update ended on \"Нет\""));
                      tab->session().shut_down();
                      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                  });
         });
    return app.exec();
}
