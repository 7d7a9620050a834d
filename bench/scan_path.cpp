// CPU time the GUI thread spends per device on the scan path: a search tab, shown offscreen, fed N device
// blocks as N chunks, CHUNK_GAP_MS apart, through the same handler the scanner's runner calls, with the
// event loop (and so layout and painting) running between chunks as it does between pipe reads. Prints
// the median time per device over several scans for each N, and the ratio of the largest N's to the
// smallest N's.
#include "core/app/constants.h"
#include "core/app/log.h"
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

#include <QApplication>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <ctime>

namespace {
constexpr int CHUNK_GAP_MS = 3;
constexpr int RUNS = 9;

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

// Milliseconds of CPU per device for one scan of n devices.
double run_scan(int n)
{
    DeviceSearchTab tab;
    tab.resize(1200, 800);
    tab.show();
    QApplication::processEvents();
    // The stand-in scanner prints nothing: the chunks come from here.
    tab.device_search(tab.settings_group()->get_settings());
    QApplication::processEvents();

    // CPU of the chunk's handling and of everything it leaves for the event loop (layout, painting when
    // due); the idle wait between chunks is the scanner's time, not the program's.
    double spent = 0;
    for (int i = 0; i <= n; ++i) {
        const double start = cpu_seconds();
        tab.handle_stdout(i == 0 ? QStringLiteral("Scanning /dev/ttyUSB0 at 9600 baud\n") : block(i));
        QApplication::processEvents();
        spent += cpu_seconds() - start;
        QThread::msleep(CHUNK_GAP_MS);
    }
    // Whatever repaint is still held back comes now.
    QThread::msleep(SCAN_REPAINT_INTERVAL_MS.count());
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

    const int sizes[] = {25, 100, 247, 1000};
    double first = 0;
    double last = 0;
    std::printf("%8s %26s\n", "devices", "CPU ms per device (median)");
    for (int n : sizes) {
        run_scan(n); // warm-up: first use of fonts, styles and patterns
        // The median of several scans: one repaint more or less moves a small scan's figure.
        std::vector<double> runs;
        for (int run = 0; run < RUNS; ++run)
            runs.push_back(run_scan(n));
        std::sort(runs.begin(), runs.end());
        const double per_device = runs[runs.size() / 2];
        std::printf("%8d %26.3f\n", n, per_device);
        if (n == sizes[0])
            first = per_device;
        last = per_device;
    }
    std::printf("ratio %d/%d: %.2f\n", sizes[3], sizes[0], last / first);
    return 0;
}
