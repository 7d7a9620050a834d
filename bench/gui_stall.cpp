// The GUI thread's longest stall: a 10 ms heartbeat timer runs in a shown main window while the window
// drives the simulated device tools, curl and a scan, and the longest gap between two ticks is printed for
// each case. Message boxes are answered by a polling timer; the heartbeat keeps running in their own loops.
//
//   (a) a details refresh of three devices whose flasher never answers, with the default 10 s query limit;
//   (b) a firmware download from a local server that accepts and never answers, with a 3 s download limit;
//   (c) a scan of 1000 simulated devices (no pause between them), from the Search click until the scan ends;
//   (d) a firmware update of a simulated device (4 s, 20 progress lines), from the click until its success
//       box is answered.
//
// The heartbeat starts 100 ms before the action. Under each figure: when the gap ended, how much of it the
// GUI thread spent on a CPU and waiting for one (from /proc), its page faults that read the disk, and how much
// of it a thread that only sleeps missed too (the machine's share: the process was not run at all).
//
// Usage: bench_gui_stall [RUNS [CASES]]   (the worst of RUNS runs per case; CASES as letters, "bd" say, all
// by default; the platform is Qt's: under xvfb-run, or with QT_QPA_PLATFORM=offscreen)
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "core/session/device_session.h"
#include "main_window.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const QString PORT = QStringLiteral("/dev/ttyUSB0");
constexpr int HEARTBEAT_MS = 10;
constexpr int SCAN_DEVICES = 1000;

[[noreturn]] void give_up(const QString &why)
{
    std::fprintf(stderr, "bench_gui_stall: %s\n", qPrintable(why));
    std::exit(1);
}

template <typename T = QWidget>
T *child(const QObject *root, const char *name)
{
    T *found = root->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        give_up(QStringLiteral("no widget named %1").arg(QLatin1String(name)));
    return found;
}

qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A thread that only sleeps 2 ms at a time and notes when it woke late: a gap it shares with the GUI
// thread is the machine's (the process or the whole virtual machine not run), not the program's.
class Watcher
{
public:
    Watcher()
        : thread_([this] { run(); })
    {
    }
    ~Watcher()
    {
        stop_ = true;
        thread_.join();
    }
    // The longest part of [from, to] that this thread also missed, in ns.
    qint64 missed_within(qint64 from, qint64 to)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        qint64 longest = 0;
        for (const auto &[start, end] : late_)
            longest = std::max(longest, std::min(end, to) - std::max(start, from));
        return longest;
    }

private:
    void run()
    {
        qint64 last = now_ns();
        while (!stop_) {
            std::this_thread::sleep_for(2ms);
            const qint64 now = now_ns();
            if (now - last > 6'000'000) {
                const std::lock_guard<std::mutex> lock(mutex_);
                late_.emplace_back(last + 2'000'000, now);
            }
            last = now;
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<qint64, qint64>> late_;
    std::thread thread_;
};

// The calling thread's time on a CPU and waiting for one (in a run queue, behind other processes), in ns.
struct SchedTimes {
    qint64 on_cpu = 0;
    qint64 waiting = 0;
    // Page faults that waited for the disk.
    long disk_faults = 0;
};

// Ticks every 10 ms on the GUI thread and keeps the longest gap between two ticks, when it ended, how much
// of it the thread spent on a CPU and waiting for one (the rest it slept or was blocked), and how much of it
// a merely sleeping thread of the process missed as well.
class Heartbeat : public QObject
{
public:
    struct Gap {
        double longest_ms = 0;
        double at_ms = 0;
        double case_ms = 0;
        double on_cpu_ms = 0;
        double waiting_ms = 0;
        double machine_ms = 0;
        long disk_faults = 0;
    };

    Heartbeat()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }
    ~Heartbeat()
    {
        if (sched_ >= 0)
            ::close(sched_);
    }
    void start()
    {
        sched_ = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        gap_ = {};
        start_ns_ = last_ns_ = now_ns();
        last_sched_ = sched_times();
        timer_.start(HEARTBEAT_MS);
    }
    Gap stop(Watcher &watcher)
    {
        tick();
        timer_.stop();
        gap_.case_ms = (last_ns_ - start_ns_) / 1e6;
        gap_.machine_ms = watcher.missed_within(gap_start_ns_, gap_end_ns_) / 1e6;
        gap_.at_ms = (gap_end_ns_ - start_ns_) / 1e6;
        return gap_;
    }

private:
    SchedTimes sched_times() const
    {
        SchedTimes times;
        rusage usage{};
        if (::getrusage(RUSAGE_THREAD, &usage) == 0)
            times.disk_faults = usage.ru_majflt;
        char text[128] = {};
        long long on_cpu = 0;
        long long waiting = 0;
        if (sched_ >= 0 && ::pread(sched_, text, sizeof text - 1, 0) > 0
            && std::sscanf(text, "%lld %lld", &on_cpu, &waiting) == 2) {
            times.on_cpu = on_cpu;
            times.waiting = waiting;
        }
        return times;
    }
    void tick()
    {
        const qint64 now = now_ns();
        const SchedTimes sched = sched_times();
        if ((now - last_ns_) / 1e6 > gap_.longest_ms) {
            gap_.longest_ms = (now - last_ns_) / 1e6;
            gap_start_ns_ = last_ns_;
            gap_end_ns_ = now;
            gap_.on_cpu_ms = (sched.on_cpu - last_sched_.on_cpu) / 1e6;
            gap_.waiting_ms = (sched.waiting - last_sched_.waiting) / 1e6;
            gap_.disk_faults = sched.disk_faults - last_sched_.disk_faults;
        }
        last_ns_ = now;
        last_sched_ = sched;
    }
    QTimer timer_;
    qint64 start_ns_ = 0;
    qint64 last_ns_ = 0;
    qint64 gap_start_ns_ = 0;
    qint64 gap_end_ns_ = 0;
    SchedTimes last_sched_;
    int sched_ = -1;
    Gap gap_;
};

// Answers each modal message box with its default button (OK when it has none), keeping titles and texts.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    QStringList titles;
    QStringList texts;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        texts << box->text();
        if (QPushButton *button = box->defaultButton())
            button->click();
        else if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->done(QMessageBox::Ok);
    }
    QTimer timer_;
};

// Runs the event loop until the condition holds (checked every 5 ms) or the limit passes.
bool run_until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    poll.start(5);
    deadline.start(limit);
    return loop.exec() == 0;
}

void settle(std::chrono::milliseconds time)
{
    run_until([] { return false; }, time);
}

// A base folder with the simulator's three tools and this bus in utils/<os>.
class ToolFolder
{
public:
    explicit ToolFolder(const QJsonObject &bus)
    {
        const QString tools = QDir(dir_.path()).filePath(QStringLiteral("utils/") + get_current_os());
        QDir().mkpath(tools);
        set_base_folder(dir_.path());
        for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
            const QString name = tool_file_name(tool_id, get_current_os());
            const QString source = QDir(QStringLiteral(SIM_BIN_DIR)).filePath(name);
            const QString target = QDir(tools).filePath(name);
            if (!QFile::copy(source, target))
                give_up(QStringLiteral("cannot copy %1 (build the simulator's targets)").arg(source));
            QFile(target).setPermissions(QFile(source).permissions());
        }
        QFile file(QDir(tools).filePath(QStringLiteral("bus.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(bus).toJson()) < 0)
            give_up(QStringLiteral("cannot write the bus file"));
    }
    ~ToolFolder() { set_base_folder(QString()); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

QJsonObject bus_device(int index, const QJsonObject &faults = {})
{
    return QJsonObject{{"serial", 4000000000LL + index},
                       {"modbus_id", index % 247 + 1},
                       {"baud_rate", 9600},
                       {"model", "RZ-RELAY6"},
                       {"bootloader_version", "1.2.0"},
                       {"firmware_version", "2.4.1"},
                       {"firmware_signature", "rzrelay6"},
                       {"register_131", true},
                       {"progress_form", "english"},
                       {"faults", faults}};
}

QJsonObject bus(const QJsonArray &devices, const QJsonObject &settings = {})
{
    return QJsonObject{{"settings", settings}, {"ports", QJsonArray{QJsonObject{{"name", "*"}, {"devices", devices}}}}};
}

// The table's record of the bus device with this index, as a scan lists it.
DeviceRecord table_device(int index, bool with_signature)
{
    DeviceRecord device;
    device.number = QString::number(index + 1);
    device.model = QStringLiteral("RZ-RELAY6");
    device.modbus_id = QString::number(index % 247 + 1);
    device.serial_dec = QString::number(4000000000LL + index);
    device.serial_hex = QString::number(4000000000LL + index, 16).toUpper();
    device.port = PORT;
    device.baud_rate = QStringLiteral("9600");
    if (with_signature)
        device.signature = QStringLiteral("rzrelay6");
    return device;
}

// A shown main window; its background work ends before it goes.
struct Window {
    explicit Window(const Timings &timings)
    {
        window.resize(1280, 860);
        window.device_search_tab->set_timings(timings);
        window.show();
        // Showing and the first paints are not part of any case.
        settle(500ms);
    }
    ~Window() { window.device_search_tab->session().shut_down(); }
    GroupFoundDevices *panel() const { return window.device_search_tab->devices_panel(); }
    QTableView *table() const { return child<QTableView>(panel(), "table_devices"); }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    MainWindow window;
};

using Result = Heartbeat::Gap;

// Measures from the action (run from the event loop) until done holds.
Result measure(const std::function<void()> &action, const std::function<bool()> &done,
               std::chrono::milliseconds limit, const char *what)
{
    Watcher watcher;
    Heartbeat heartbeat;
    heartbeat.start();
    settle(100ms);
    QTimer::singleShot(0, action);
    if (!run_until(done, limit))
        give_up(QStringLiteral("%1 did not end within %2 s").arg(QLatin1String(what)).arg(limit.count() / 1000));
    return heartbeat.stop(watcher);
}

Result details_refresh()
{
    QJsonArray devices;
    for (int i = 0; i < 3; ++i)
        devices.append(bus_device(i, QJsonObject{{"info", QJsonObject{{"hang", true}}}}));
    ToolFolder folder(bus(devices));
    Window w{Timings{}};
    for (int i = 0; i < 3; ++i)
        w.panel()->session().add_device(table_device(i, false));
    // Each query ends at its limit and writes N/A into its row (absent cells may show N/A already).
    QSet<int> answered;
    QObject::connect(w.table()->model(), &QAbstractItemModel::dataChanged, w.table(),
                     [&](const QModelIndex &from, const QModelIndex &to) {
                         for (int row = from.row(); row <= to.row(); ++row) {
                             if (from.column() <= COLUMN_SIGNATURE && COLUMN_SIGNATURE <= to.column()
                                 && w.cell(row, COLUMN_SIGNATURE) == NOT_AVAILABLE)
                                 answered.insert(row);
                         }
                     });
    QElapsedTimer clock;
    clock.start();
    const Result result = measure([&] { w.panel()->get_devices_additional_info(PORT); },
                                  [&] { return answered.size() == 3; }, 90s, "the details refresh");
    // The queries take turns on the port, each until its limit.
    if (clock.elapsed() < 3 * DETAILS_QUERY_TIMEOUT_MS.count())
        give_up(QStringLiteral("the details refresh ended after %1 ms, before its limits").arg(clock.elapsed()));
    return result;
}

Result silent_download()
{
    QTcpServer server;
    QList<QTcpSocket *> held;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            held << socket;
    });
    if (!server.listen(QHostAddress::LocalHost))
        give_up(QStringLiteral("cannot listen on 127.0.0.1"));
    ToolFolder folder(bus(QJsonArray{bus_device(0)}));
    QTemporaryDir downloads;
    Timings timings;
    timings.download_timeout = 3s;
    Window w{timings};
    w.window.device_search_tab->session().set_firmware_server(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    auto *update = w.panel()->findChild<DeviceUpdateGroup *>();
    update->set_download_folder_chooser([&] { return downloads.path(); });
    w.panel()->session().add_device(table_device(0, true));
    w.table()->setCurrentIndex(w.table()->model()->index(0, 0));
    BoxAnswerer boxes;
    const Result result = measure([&] { child<QPushButton>(update, "btn_download_firmware")->click(); },
                                  [&] { return boxes.titles.contains(QStringLiteral("Ошибка скачивания")); }, 30s,
                                  "the download");
    if (held.isEmpty() || !boxes.texts.last().contains(QStringLiteral("Таймаут")))
        give_up(QStringLiteral("the download did not end at its limit: %1").arg(boxes.texts.join(" | ")));
    return result;
}

Result large_scan()
{
    QJsonArray devices;
    for (int i = 0; i < SCAN_DEVICES; ++i)
        devices.append(bus_device(i));
    ToolFolder folder(bus(devices, QJsonObject{{"scan_pause_ms", 0}}));
    Window w{Timings{}};
    DeviceSearchTab *tab = w.window.device_search_tab;
    BoxAnswerer boxes;
    const Result result = measure([&] { child<QPushButton>(tab, "btn_search")->click(); },
                                  [&] { return !tab->is_scanning(); }, 60s, "the scan");
    if (w.table()->model()->rowCount() != SCAN_DEVICES || !boxes.titles.isEmpty())
        give_up(QStringLiteral("the scan listed %1 devices, boxes: %2").arg(w.table()->model()->rowCount()).arg(boxes.titles.join(" | ")));
    return result;
}

Result firmware_update()
{
    ToolFolder folder(bus(QJsonArray{bus_device(0)}, QJsonObject{{"flash_duration_ms", 4000}, {"flash_steps", 20}}));
    const QString file = QDir(folder.path()).filePath(QStringLiteral("rzrelay6_2.5.0.wbfw"));
    QFile image(file);
    if (!image.open(QIODevice::WriteOnly) || image.write(QByteArray(64 * 1024, '\x5a')) < 0)
        give_up(QStringLiteral("cannot write the firmware file"));
    image.close();
    Window w{Timings{}};
    w.panel()->session().add_device(table_device(0, true));
    w.table()->setCurrentIndex(w.table()->model()->index(0, 0));
    auto *update = w.panel()->findChild<DeviceUpdateGroup *>();
    update->set_firmware_file(file);
    BoxAnswerer boxes;
    QPushButton *search = child<QPushButton>(w.window.device_search_tab, "btn_search");
    // The update holds Search until its result box is closed.
    const Result result = measure([&] { child<QPushButton>(update, "btn_update_firmware")->click(); },
                                  [&] { return !boxes.titles.isEmpty() && search->isEnabled(); }, 60s,
                                  "the firmware update");
    if (boxes.titles != QStringList{QStringLiteral("Обновление прошивки")})
        give_up(QStringLiteral("the update ended with boxes: %1 / %2").arg(boxes.titles.join(" | "), boxes.texts.join(" | ")));
    return result;
}

QtMessageHandler default_handler = nullptr;

// The offscreen platform says this at every message box; it says nothing about the program.
void drop_platform_notice(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support propagateSizeHints")))
        default_handler(type, context, message);
}

struct Case {
    const char *label;
    Result (*run)();
};
} // namespace

int main(int argc, char *argv[])
{
    default_handler = qInstallMessageHandler(drop_platform_notice);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    // The cases to run by letter, all by default (one alone, to look at it with a profiler).
    const QString letters = argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("abcd");
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{PORT, "USB adapter", ""}}; });
    // The log is written as the program writes it, to a scratch file and an output nobody reads.
    QTemporaryDir scratch;
    set_log_file_path(QDir(scratch.path()).filePath(QStringLiteral("bench.log")));
    std::FILE *discard = std::fopen("/dev/null", "w");
    set_log_output(discard);

    const Case cases[] = {
        {"case (a) details refresh, 3 silent devices", details_refresh},
        {"case (b) firmware download, silent server", silent_download},
        {"case (c) scan of 1000 devices", large_scan},
        {"case (d) firmware update", firmware_update},
    };
    std::printf("platform %s, heartbeat %d ms, worst of %d run(s); limits: details query %lld ms, download %d ms\n",
                qPrintable(QGuiApplication::platformName()), HEARTBEAT_MS, runs,
                static_cast<long long>(DETAILS_QUERY_TIMEOUT_MS.count()), 3000);
    std::fflush(stdout);
    for (const Case &c : cases) {
        if (!letters.contains(QLatin1Char(c.label[6])))
            continue;
        Result worst;
        for (int run = 0; run < runs; ++run) {
            const Result result = c.run();
            if (result.longest_ms > worst.longest_ms)
                worst = result;
        }
        std::printf("%s: longest gap %.0f ms\n", c.label, worst.longest_ms);
        // Where the gap went: the thread's own work, other processes holding the CPUs, or a blocking wait.
        std::printf("    at %.0f of %.0f ms; in the gap: %.1f ms on a CPU, %.1f ms waiting for one; "
                    "%ld page faults from disk; a sleeping thread missed %.1f ms of it\n",
                    worst.at_ms, worst.case_ms, worst.on_cpu_ms, worst.waiting_ms, worst.disk_faults, worst.machine_ms);
        std::fflush(stdout);
    }
    set_log_output(nullptr);
    std::fclose(discard);
    return 0;
}
