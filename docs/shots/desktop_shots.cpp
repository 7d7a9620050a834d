// Makes three pictures of the demo: Qt's file dialog in Russian, the update group once the verdict has
// appeared, and the box that explains a port this user may not open.
// Usage: desktop_shots <staged demo folder> <output folder>
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/platform/port_access.h"
#include "core/app/qt_translations.h"
#include "main_window.h"
#include "shot_support.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {
using shots::find;
using shots::when;
// A null image or a failed write goes to shots::fail with the path; the format is given as PNG, so
// it does not depend on the file name.
void save(const QImage &image, const QString &path)
{
    if (image.isNull() || !image.save(path, "PNG"))
        shots::fail(QStringLiteral("cannot save ") + path);
    std::printf("saved %s\n", path.toUtf8().constData());
}
} // namespace

// The pictures are made in a chain: the wait for the search leads to the file dialog, its closing
// lets the verdict be set up, and the verdict's timer prepares the port box and ends the program.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    install_qt_translations(app);
    const shots::Arguments arguments = shots::read_arguments(argc, argv, "desktop_shots", "output folder");
    const QString demo = arguments.demo;
    const QString output = arguments.output;
    // Holds the settings folder and later the port file, so it has to outlive the event loop; its
    // destructor removes both.
    QTemporaryDir temp;
    // The user's own settings stay out of it.
    qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("settings")).toUtf8());
    set_base_folder(demo);
    set_log_sink([](const QString &line) { std::printf("%s\n", line.toUtf8().constData()); });

    MainWindow window;
    DeviceSearchTab *tab = window.device_search_tab;
    GroupFoundDevices *devices = tab->devices_panel();
    QTableView *table = find<QTableView>(devices, "table_devices");
    shots::show_demo_window(window, std::chrono::milliseconds(200));
    find<QComboBox>(tab, "cmb_serial_port")->clear();
    find<QComboBox>(tab, "cmb_serial_port")->setEditText(QStringLiteral("/dev/ttyUSB0"));
    find<QPushButton>(tab, "btn_search")->click();

    auto *update = devices->findChild<DeviceUpdateGroup *>();
    QPushButton *update_button = find<QPushButton>(update, "btn_update_firmware");
    const QString firmware = demo + QStringLiteral("/firmware");

    // 1. Qt's own file dialog, opened by "Выбрать файл..." (not the desktop's: the one Qt translates).
    // A device whose signature the details query has read.
    int row = -1;
    // The condition also records its find: row keeps the first matching row for the action below.
    when(QStringLiteral("the search and a signature"), [&] {
        // While the scan runs the loop body is never entered, so the condition stays false
        // whatever the table already shows.
        for (int r = 0; r < table->model()->rowCount() && !tab->is_scanning(); ++r) {
            if (table->model()->index(r, 8).data().toString() != QStringLiteral("N/A"))
                return (row = r) >= 0;
        }
        return false;
    }, [&] {
        table->selectRow(row);
        // Armed before the click, because getOpenFileName blocks in its own event loop; this timer
        // fires inside that loop and closes the dialog, and without it nothing here would.
        QTimer::singleShot(1500, qApp, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                shots::fail(QStringLiteral("the file dialog did not open"));
            save(shots::grab_with(window, dialog), output + QStringLiteral("/file-dialog.png"));
            // Rejecting makes getOpenFileName return an empty path, so no file is chosen in this
            // round.
            dialog->reject();
        });
        devices->set_firmware_file_chooser([&] {
            return QFileDialog::getOpenFileName(&window, QStringLiteral("Выберите файл прошивки"), firmware,
                                                QStringLiteral("Firmware Files (*.wbfw);;All Files (*)"), nullptr,
                                                QFileDialog::DontUseNativeDialog);
        });
        find<QPushButton>(update, "btn_select_firmware")->click();

        // 2. The verdict appears; the buttons under it stay where they were.
        const int before = update_button->mapTo(&window, QPoint(0, 0)).y();
        const QString signature = table->model()->index(row, 8).data().toString();
        // Captured by copy, since signature is gone once this action returns while the chooser
        // stays set. A signature of rzrelay6 gives rzrelay6_9.9.9.wbfw in the demo's firmware
        // folder.
        devices->set_firmware_file_chooser([=] { return firmware + QStringLiteral("/") + signature + QStringLiteral("_9.9.9.wbfw"); });
        find<QPushButton>(update, "btn_select_firmware")->click();
        // The height before is copied because that local ends long before the timer fires. Both
        // heights are relative to the window and are only printed: a difference does not stop the
        // run.
        QTimer::singleShot(800, qApp, [&, before] {
            const int after = update_button->mapTo(&window, QPoint(0, 0)).y();
            std::printf("update button at y=%d before the verdict, y=%d after; verdict: %s\n", before, after,
                        find<QLabel>(update, "lbl_compatibility")->text().toUtf8().constData());
            save(shots::grab_with(window, nullptr), output + QStringLiteral("/verdict.png"));

            // 3. A port whose device file this user may not open.
            const QString port = temp.filePath(QStringLiteral("ttyUSB7"));
            QFile file(port);
            file.open(QIODevice::WriteOnly);
            file.close();
            // An owner of -1 leaves the owner as it is and changes the group alone. The call fails
            // for an ordinary user outside that group, and then the picture is not made.
            if (::chown(QFile::encodeName(port).constData(), static_cast<uid_t>(-1), 65534) != 0)
                shots::fail(QStringLiteral("cannot give the port file to group 65534"));
            // This process created the file and still owns it, so a real check could pass; the
            // replacement answers no for every port. It is set only now, as the first search
            // needed its port open.
            set_port_access_test([](const QString &) { return false; });
            // Armed before the search click for the same reason as with the file dialog: the box
            // may hold up the code that opens it.
            QTimer::singleShot(800, qApp, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    shots::fail(QStringLiteral("no port-access box"));
                save(shots::grab_with(window, box), output + QStringLiteral("/port-access.png"));
                box->done(QMessageBox::Ok);
                // The short delay lets the box close before the application is told to exit.
                QTimer::singleShot(200, qApp, [] { QApplication::exit(0); });
            });
            find<QComboBox>(tab, "cmb_serial_port")->setEditText(port);
            find<QPushButton>(tab, "btn_search")->click();
        });
    });
    // The locals captured by reference above live until this returns.
    return app.exec();
}
