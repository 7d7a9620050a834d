#pragma once

// What the picture programs share: finding widgets, stepping on when a condition holds, copying the
// staged demo, and grabbing a window with the dialog over it as the screen shows them.
#include "core/app/constants.h"
#include "core/log/log.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>

namespace shots {

// The running program's name for its messages, and its scratch folder, which a failure removes.
inline QString program_name;
inline QTemporaryDir *scratch = nullptr;

[[noreturn]] inline void fail(const QString &message)
{
    if (scratch)
        scratch->remove();
    std::fprintf(stderr, "%s: %s\n", program_name.toUtf8().constData(), message.toUtf8().constData());
    std::fflush(stderr);
    std::_Exit(1);
}

template <typename T>
T *find(const QObject *root, const char *name = nullptr)
{
    T *found = name ? root->findChild<T *>(QString::fromLatin1(name)) : root->findChild<T *>();
    if (!found)
        fail(QStringLiteral("no %1 named %2").arg(QString::fromLatin1(T::staticMetaObject.className()),
                                                  QString::fromLatin1(name ? name : "")));
    return found;
}

inline constexpr int STEP_TIMEOUT_MS = 90000;

// Polls until the condition holds, then runs the next step; gives up after STEP_TIMEOUT_MS.
inline void when(const QString &what, std::function<bool()> condition, std::function<void()> next)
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
            fail(QStringLiteral("timed out waiting for ") + what);
        }
    });
    timer->start(100);
}

// The staged demo copied, so that changes to its bus stay in the copy.
inline bool copy_tree(const QString &from, const QString &to)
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

// The program's two arguments: the staged demo folder and where the pictures go, both absolute.
struct Arguments {
    QString demo;
    QString output;
};

inline Arguments read_arguments(int argc, char *argv[], const char *name, const char *output_kind)
{
    program_name = QString::fromLatin1(name);
    if (argc != 3)
        fail(QStringLiteral("usage: %1 <staged demo folder> <%2>").arg(program_name, QString::fromLatin1(output_kind)));
    Arguments arguments{QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath(),
                        QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()};
    if (!QFileInfo(arguments.demo + QStringLiteral("/resources")).isDir())
        fail(QStringLiteral("not a staged demo folder: ") + arguments.demo);
    return arguments;
}

// A copy of the staged demo in the scratch folder, so that what the program changes stays there.
inline QString copy_demo(QTemporaryDir &temp, const QString &demo)
{
    if (!temp.isValid())
        fail(QStringLiteral("no temporary folder"));
    scratch = &temp;
    const QString base = temp.filePath(QStringLiteral("demo"));
    if (!copy_tree(demo, base))
        fail(QStringLiteral("cannot copy ") + demo);
    return base;
}

// Rewrites every bus.json of the copied demo's tools with `edit`; fails when there is none.
inline void edit_buses(const QString &folder, const std::function<void(QJsonObject &bus)> &edit)
{
    QDirIterator it(folder + QStringLiteral("/utils"), {QStringLiteral("bus.json")}, QDir::Files,
                    QDirIterator::Subdirectories);
    int written = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot read ") + path);
        QJsonObject bus = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        edit(bus);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(bus).toJson()) < 0)
            fail(QStringLiteral("cannot write ") + path);
        ++written;
    }
    if (written == 0)
        fail(QStringLiteral("no bus.json under ") + folder + QStringLiteral("/utils: is it the staged demo?"));
}

// Edits every device of every bus.json under the folder's utils (see edit_buses).
inline void edit_devices(const QString &folder, const std::function<void(QJsonObject &device)> &edit)
{
    edit_buses(folder, [&edit](QJsonObject &bus) {
        QJsonArray ports = bus.value(QStringLiteral("ports")).toArray();
        for (qsizetype p = 0; p < ports.size(); ++p) {
            QJsonObject port = ports[p].toObject();
            QJsonArray devices = port.value(QStringLiteral("devices")).toArray();
            for (qsizetype d = 0; d < devices.size(); ++d) {
                QJsonObject device = devices[d].toObject();
                edit(device);
                devices[d] = device;
            }
            port[QStringLiteral("devices")] = devices;
            ports[p] = port;
        }
        bus[QStringLiteral("ports")] = ports;
    });
}

// Shows the demo's window at the pictures' size, its details queries this far apart (and as long after a scan).
inline void show_demo_window(MainWindow &window, std::chrono::milliseconds details_spacing)
{
    Timings timings;
    timings.details_refresh_delay = details_spacing;
    timings.details_query_spacing = details_spacing;
    window.device_search_tab->set_timings(timings);
    window.resize(1200, 800);
    window.move(20, 20);
    window.show();
}

// The window with a dialog (or none) over it.
// The log goes to standard output only (the user's log file stays out of it); `answered` counts the details
// queries that have ended, answered or not: devices that share an address on their line cannot be asked apart.
inline void log_to_stdout_counting_details(int &answered)
{
    set_log_sink([&answered](const QString &line) {
        if (line.startsWith(QStringLiteral("✅ Устройство ")) || line.startsWith(QStringLiteral("❌ Ошибка получения информации устройства"))
            || line.startsWith(QStringLiteral("⏰ Таймаут получения информации")))
            ++answered;
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    });
}

QImage grab_with(QWidget &window, QWidget *dialog);

// Grabs the window (with the dialog over it, if any), saves it as a PNG and says so; fails when it cannot.
inline void save_picture(QWidget &window, QWidget *dialog, const QString &output)
{
    const QImage image = grab_with(window, dialog);
    if (image.isNull() || !image.save(output, "PNG"))
        fail(QStringLiteral("cannot save ") + output);
    std::fprintf(stdout, "Saved %s (%dx%d)\n", output.toUtf8().constData(), image.width(), image.height());
}

inline QImage grab_with(QWidget &window, QWidget *dialog)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // No screen to read back: the window with the dialog painted over it where it stands.
        QImage image = window.grab().toImage();
        if (dialog) {
            QPainter painter(&image);
            const QPoint at = window.mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0)));
            painter.drawPixmap(at, dialog->grab());
            painter.setPen(Qt::darkGray);
            painter.drawRect(QRect(at, dialog->size()).adjusted(-1, -1, 0, 0));
        }
        return image;
    }
    // The screen as shown, title bars included, cut to the window and the dialog.
    QScreen *screen = window.screen();
    QRect area = window.frameGeometry();
    if (dialog)
        area = area.united(dialog->frameGeometry());
    area = area.intersected(screen->geometry());
    return screen->grabWindow(0).toImage().copy(area.translated(-screen->geometry().topLeft()));
}

} // namespace shots
