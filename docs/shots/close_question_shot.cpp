// Makes the picture of the question the main window asks when it is closed while a firmware update runs.
// Usage: close_question_shot <staged demo folder> <output.png>
// Works on a copy of the demo, with a slow flash, so the update is still running when the window closes.
#include "core/constants.h"
#include "core/log.h"
#include "core/path_file.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_control_group.h"
#include "ui/tabs/groups_device_search/device_info_group.h"
#include "ui/tabs/groups_device_search/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_update_group.h"
#include "ui/tabs/groups_device_search/devices_table_group.h"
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
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

const QString QUESTION_TITLE = QStringLiteral("Операция выполняется");
// Shown in the picture's port column; the simulated bus answers on any name.
const QString PORT = QStringLiteral("/dev/ttyUSB0");
const QString FLASHED_MODEL = QStringLiteral("RZ-RELAY6");
const QString FLASHED_SIGNATURE = QStringLiteral("rzrelay6");
// Slow enough that the update is mid-way when the question shows, and still runs while it stays.
constexpr int FLASH_DURATION_MS = 30000;
constexpr int FLASH_STEPS = 20;
constexpr int PROGRESS_AT_CLOSE = 35;
constexpr int STEP_TIMEOUT_MS = 90000;

QTemporaryDir *temp_folder = nullptr;

template <typename T>
T *child(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

template <typename T>
T *group(const QObject *root)
{
    T *found = root->findChild<T *>();
    if (!found)
        qFatal("no %s", T::staticMetaObject.className());
    return found;
}

[[noreturn]] void die(const QString &message)
{
    if (temp_folder)
        temp_folder->remove();
    std::fprintf(stderr, "close_question_shot: %s\n", message.toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

bool copy_tree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(info.filePath()));
        if (info.isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (info.fileName() != QLatin1String("bus.json.lock")) {
            QDir().mkpath(QFileInfo(target).path());
            // QFile::copy keeps the permissions: the tools stay executable.
            if (!QFile::copy(info.filePath(), target))
                return false;
        }
    }
    return true;
}

// The demo bus with the flash slowed down, written over the copy's bus files.
void slow_down_flashing(const QString &folder)
{
    QDirIterator it(folder + QStringLiteral("/utils"), {QStringLiteral("bus.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int written = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            die(QStringLiteral("cannot read ") + path);
        QJsonObject bus = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        QJsonObject settings = bus.value(QStringLiteral("settings")).toObject();
        settings[QStringLiteral("flash_duration_ms")] = FLASH_DURATION_MS;
        settings[QStringLiteral("flash_steps")] = FLASH_STEPS;
        bus[QStringLiteral("settings")] = settings;
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(QJsonDocument(bus).toJson()) < 0)
            die(QStringLiteral("cannot write ") + path);
        ++written;
    }
    if (written == 0)
        die(QStringLiteral("no bus.json under ") + folder + QStringLiteral("/utils: is it the staged demo?"));
}

// Polls until the condition holds, then runs the next step; gives up after STEP_TIMEOUT_MS.
void when(const QString &what, std::function<bool()> condition, std::function<void()> next)
{
    auto *timer = new QTimer(qApp);
    auto *elapsed = new int(0);
    QObject::connect(timer, &QTimer::timeout, qApp, [=] {
        *elapsed += timer->interval();
        if (condition()) {
            timer->stop();
            timer->deleteLater();
            delete elapsed;
            next();
        } else if (*elapsed > STEP_TIMEOUT_MS) {
            die(QStringLiteral("timed out waiting for ") + what);
        }
    });
    timer->start(100);
}

QImage grab_window_with_box(QWidget &window, QMessageBox &box)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // No screen to read back: the window with the box painted over it where it stands.
        QImage image = window.grab().toImage();
        QPainter painter(&image);
        const QPoint at = window.mapFromGlobal(box.mapToGlobal(QPoint(0, 0)));
        painter.drawPixmap(at, box.grab());
        // No window manager draws its frame.
        painter.setPen(Qt::darkGray);
        painter.drawRect(QRect(at, box.size()).adjusted(-1, -1, 0, 0));
        return image;
    }
    // The screen as shown, title bars included, cut to the window and the box.
    QScreen *screen = window.screen();
    const QRect area = window.frameGeometry().united(box.frameGeometry()).intersected(screen->geometry());
    return screen->grabWindow(0).toImage().copy(area.translated(-screen->geometry().topLeft()));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        die(QStringLiteral("usage: close_question_shot <staged demo folder> <output.png>"));
    const QString demo = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString output = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    if (!QFileInfo(demo + QStringLiteral("/resources")).isDir())
        die(QStringLiteral("not a staged demo folder: ") + demo);

    // The demo's own bus stays as staged: the flashing writes to a copy.
    QTemporaryDir temp;
    if (!temp.isValid())
        die(QStringLiteral("no temporary folder"));
    temp_folder = &temp;
    const QString base = temp.filePath(QStringLiteral("demo"));
    if (!copy_tree(demo, base))
        die(QStringLiteral("cannot copy ") + demo);
    slow_down_flashing(base);
    const QString firmware = temp.filePath(QStringLiteral("rzrelay6_2.5.0.wbfw"));
    QFile firmware_file(firmware);
    if (!firmware_file.open(QIODevice::WriteOnly) || firmware_file.write(QByteArray(48 * 1024, '\x5a')) < 0)
        die(QStringLiteral("cannot write ") + firmware);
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
    QTableWidget *table = child<QTableWidget>(devices, "table_devices");
    DeviceUpdateGroup *update = group<DeviceUpdateGroup>(devices);
    Timings timings;
    timings.details_refresh_delay = std::chrono::milliseconds(300);
    timings.details_query_spacing = std::chrono::milliseconds(300);
    tab->set_timings(timings);
    window.resize(1200, 800);
    window.move(20, 20);
    window.show();

    // The port as a user would type it into the port box.
    child<QComboBox>(tab, "cmb_serial_port")->clear();
    child<QComboBox>(tab, "cmb_serial_port")->setEditText(PORT);
    child<QComboBox>(tab, "cmb_baud_rate")->setCurrentText(QStringLiteral("9600"));

    const auto find_flashed_row = [table] {
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem *model = table->item(row, COLUMN_MODEL);
            const QTableWidgetItem *signature = table->item(row, COLUMN_SIGNATURE);
            if (model && signature && model->text() == FLASHED_MODEL && signature->text() == FLASHED_SIGNATURE)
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
                         die(QStringLiteral("the close question went away"));
                     const QImage image = grab_window_with_box(window, *box);
                     if (image.isNull() || !image.save(output, "PNG"))
                         die(QStringLiteral("cannot save ") + output);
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

    child<QPushButton>(tab, "btn_search")->click();
    when(QStringLiteral("the search and the device details"),
         [&] {
             return !tab->is_scanning() && table->rowCount() > 0
                 && count_logged(QStringLiteral("🔍 Получаем информацию для устройства")) >= table->rowCount();
         },
         [&] {
             const int row = find_flashed_row();
             if (row < 0)
                 die(QStringLiteral("no %1 with its signature in the table").arg(FLASHED_MODEL));
             table->selectRow(row);
             devices->set_firmware_file_chooser([firmware] { return firmware; });
             child<QPushButton>(update, "btn_select_firmware")->click();
             child<QPushButton>(update, "btn_update_firmware")->click();
             when(QStringLiteral("flashing"),
                  [&] {
                      return (logged(QStringLiteral("⚡")) || logged(QStringLiteral("🔄 Прошиваем")))
                          && child<QProgressBar>(update, "progress_update")->value() >= PROGRESS_AT_CLOSE;
                  },
                  [&] {
                      take_picture();
                      // Blocks in the question until the picture is taken and "Нет" answered.
                      window.close();
                      if (!window.isVisible() || !devices->active_operation())
                          die(QStringLiteral("the window closed or the update ended on \"Нет\""));
                      devices->abort_operation();
                      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                  });
         });
    return app.exec();
}
