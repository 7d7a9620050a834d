// CPU time the GUI thread spends per device on the scan path: a search tab, shown offscreen, fed N device
// blocks as N chunks, CHUNK_GAP_MS apart, through the same handler the scanner's runner calls (the scan job's), with the
// event loop (and so layout and painting) running between chunks as it does between pipe reads. Prints
// the median time per device over several scans for each N, and the ratio of the largest N's to the
// smallest N's, for each of the layouts below, which take turns.
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/app/log_record.h"
#include "core/jobs/scan_job.h"
#include "core/platform/path_file.h"
#include "core/platform/serial_port.h"
#include "core/platform/system_info.h"
#include "core/session/device_session.h"
#include "ui/tabs/device_search.h"
#include "ui/tabs/groups_device_search/device_components/device_control_group.h"
#include "ui/tabs/groups_device_search/device_components/device_info_group.h"
#include "ui/tabs/groups_device_search/device_components/device_speed_group.h"
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"
#include "ui/tabs/groups_device_search/table/devices_table_group.h"
#include "ui/tabs/groups_device_search/found_devices.h"
#include "ui/tabs/log_tab.h"

#include <QApplication>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <ctime>

namespace {
constexpr int CHUNK_GAP_MS = 3;
constexpr int DEFAULT_RUNS = 9;

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

QString block(int number)
{
    return QStringLiteral("Found device (%1) serial %2 [%3]\n    modbus id: %4\n    model: RZ-RELAY%5\n")
        .arg(number)
        .arg(4000000000LL + number)
        .arg(QString::number(4000000000LL + number, 16).toUpper())
        .arg(number % 247 + 1)
        .arg(number % 10);
}

// The search tab by itself; in a tab widget with nothing beside it, as in the window before it had a log tab;
// with the log tab beside it, hidden or shown; and beside the log tab, both shown, which the window never does.
enum class Layout { SearchAlone, TabsWithoutLog, LogHidden, LogShown, SideBySide };

// The search tab in the layout asked for, shown at the window's size; the log tab sees what the scan logs.
struct Screen {
    explicit Screen(Layout layout)
    {
        auto *search = new DeviceSearchTab;
        tab = search;
        // Without a log tab, nothing listens to the log.
        if (layout != Layout::SearchAlone && layout != Layout::TabsWithoutLog)
            record = std::make_unique<LogRecord>();
        if (layout == Layout::SearchAlone) {
            top.reset(search);
        } else if (layout == Layout::TabsWithoutLog) {
            auto *tabs = new QTabWidget;
            top.reset(tabs);
            tabs->addTab(search, QStringLiteral("Поиск устройств"));
        } else if (layout == Layout::SideBySide) {
            top = std::make_unique<QWidget>();
            auto *row = new QHBoxLayout(top.get());
            row->addWidget(search);
            row->addWidget(new LogTab(*record));
        } else {
            auto *tabs = new QTabWidget;
            top.reset(tabs);
            tabs->addTab(search, QStringLiteral("Поиск устройств"));
            tabs->addTab(new LogTab(*record), QStringLiteral("Журнал"));
            tabs->setCurrentIndex(layout == Layout::LogShown ? 1 : 0);
        }
        top->resize(layout == Layout::SideBySide ? 1900 : 1200, 800);
        top->show();
    }
    std::unique_ptr<LogRecord> record;
    std::unique_ptr<QWidget> top;
    DeviceSearchTab *tab = nullptr;
};

// Milliseconds of CPU per device for one scan of n devices.
double run_scan(int n, Layout layout)
{
    Screen screen(layout);
    DeviceSearchTab &tab = *screen.tab;
    QApplication::processEvents();
    // The stand-in scanner prints nothing: the chunks come from here.
    auto *scan = qobject_cast<ScanJob *>(tab.device_search(tab.settings_group()->get_settings()));
    QApplication::processEvents();

    // CPU of the chunk's handling and of everything it leaves for the event loop (layout, painting when
    // due); the idle wait between chunks is the scanner's time, not the program's.
    double spent = 0;
    for (int i = 0; i <= n; ++i) {
        const double start = cpu_seconds();
        scan->read_stdout(i == 0 ? QStringLiteral("Scanning /dev/ttyUSB0 at 9600 baud\n") : block(i));
        QApplication::processEvents();
        spent += cpu_seconds() - start;
        QThread::msleep(CHUNK_GAP_MS);
    }
    // Whatever repaint or batch of log lines is still held back comes now.
    QThread::msleep(std::max(SCAN_REPAINT_INTERVAL_MS, LOG_VIEW_BATCH_INTERVAL_MS).count());
    const double start = cpu_seconds();
    QApplication::processEvents();
    spent += cpu_seconds() - start;
    if (tab.session().devices().rowCount() != n) {
        std::fprintf(stderr, "expected %d rows, found %d\n", n, tab.session().devices().rowCount());
        std::exit(1);
    }
    return spent * 1000.0 / n;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir base;
    set_base_folder(base.path());
    SerialPortManager::set_enumerator([] { return QList<RawPort>{{"/dev/ttyUSB0", "USB adapter", ""}}; });
    // The log's lines are part of the path but not of what is printed here.
    set_log_sink([](const QString &) {});
    const QString scanner = QDir(get_utils_path(get_current_os())).filePath(tool_file_name(TOOL_SCANNER, get_current_os()));
    QDir().mkpath(QFileInfo(scanner).path());
    QFile script(scanner);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nexec sleep 600\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // bench_scan_path [RUNS [N...]]: more runs steady the medians on a busy machine.
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : DEFAULT_RUNS;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(QString::fromLocal8Bit(argv[i]).toInt());
    if (sizes.empty())
        sizes = {25, 100, 247, 1000};
    const Layout layouts[] = {Layout::SearchAlone, Layout::TabsWithoutLog, Layout::LogHidden, Layout::LogShown,
                              Layout::SideBySide};
    constexpr int LAYOUTS = 5;
    std::printf("CPU ms per device (median of %d scans)\n", runs);
    std::printf("%8s %13s %13s %13s %13s %13s\n", "devices", "search alone", "tabs, no log", "log hidden", "log shown",
                "side by side");
    std::vector<double> first(LAYOUTS);
    std::vector<double> last(LAYOUTS);
    for (int n : sizes) {
        // Warm-up: first use of fonts, styles and patterns.
        for (Layout layout : layouts)
            run_scan(n, layout);
        // The layouts take turns, so that a busy stretch of the machine falls on all of them alike; the median
        // of several scans, as one repaint more or less moves a small scan's figure.
        std::vector<std::vector<double>> times(LAYOUTS);
        for (int run = 0; run < runs; ++run) {
            for (int l = 0; l < LAYOUTS; ++l)
                times[l].push_back(run_scan(n, layouts[l]));
        }
        std::printf("%8d", n);
        for (int l = 0; l < LAYOUTS; ++l) {
            std::sort(times[l].begin(), times[l].end());
            const double per_device = times[l][times[l].size() / 2];
            std::printf(" %13.3f", per_device);
            if (n == sizes.front())
                first[l] = per_device;
            last[l] = per_device;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (sizes.size() > 1) {
        std::printf("ratio %d/%d:", sizes.back(), sizes.front());
        for (int l = 0; l < LAYOUTS; ++l)
            std::printf(" %13.2f", last[l] / first[l]);
        std::printf("\n");
    }
    std::printf("at %d, against the tabs without a log tab: log hidden %.2f, log shown %.2f, side by side %.2f\n",
                sizes.back(), last[2] / last[1], last[3] / last[1], last[4] / last[1]);
    return 0;
}
