// Wall time of a cabinet's firmware run against the same devices updated one after another: three lines
// (serial ports) of eight simulated devices each, in one process. The one-after-another figure runs each
// device's update as "Обновить прошивку" does, the next starting when the last has ended; the run updates
// the lines side by side, each device with a details query before and after its update. Both use the
// program's own delays. Prints each pass and the medians.
// Usage: bench_firmware_campaign [RUNS] [FIRST_ALONE (0 or 1)]
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/devices/device_list_model.h"
#include "core/devices/firmware_plan.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/jobs/firmware_update_job.h"
#include "core/platform/path_file.h"
#include "core/platform/system_info.h"
#include "core/session/device_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr int LINES = 3;
constexpr int DEVICES_PER_LINE = 8;
constexpr int BAUD_RATE = 9600;
// A firmware image of this size at 9600 baud is 2.1 s on the wire; the simulator's flash takes that long.
constexpr int FIRMWARE_BYTES = 2048;
constexpr double FLASH_TIME_FACTOR = 1.0;

[[noreturn]] void give_up(const QString &why)
{
    std::fprintf(stderr, "bench_firmware_campaign: %s\n", why.toUtf8().constData());
    std::exit(1);
}

QString port_name(int line)
{
    return QStringLiteral("/dev/ttyBENCH%1").arg(line);
}

QJsonObject bus()
{
    QJsonArray ports;
    for (int line = 0; line < LINES; ++line) {
        QJsonArray devices;
        for (int i = 0; i < DEVICES_PER_LINE; ++i)
            devices.append(QJsonObject{{"serial", 5000000000LL + line * 100 + i},
                                       {"modbus_id", i + 1},
                                       {"baud_rate", BAUD_RATE},
                                       {"model", "RZ-RELAY6"},
                                       {"bootloader_version", "1.2.0"},
                                       {"firmware_version", "2.4.1"},
                                       {"firmware_signature", "rzrelay6"},
                                       {"register_131", true},
                                       {"progress_form", "english"}});
        ports.append(QJsonObject{{"name", port_name(line)}, {"devices", devices}});
    }
    return QJsonObject{{"settings", QJsonObject{{"scan_pause_ms", 0}, {"flash_time_factor", FLASH_TIME_FACTOR}, {"flash_steps", 10}}},
                       {"ports", ports}};
}

// A base folder with the simulator's tools, a fresh bus before every pass, and the firmware file.
class Bench
{
public:
    Bench()
    {
        tools_ = QDir(dir_.path()).filePath(QStringLiteral("utils/") + get_current_os());
        QDir().mkpath(tools_);
        set_base_folder(dir_.path());
        for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
            const QString name = tool_file_name(tool_id, get_current_os());
            const QString source = QDir(QStringLiteral(SIM_BIN_DIR)).filePath(name);
            const QString target = QDir(tools_).filePath(name);
            if (!QFile::copy(source, target))
                give_up(QStringLiteral("cannot copy %1 (build the simulator's targets)").arg(source));
            QFile(target).setPermissions(QFile(source).permissions());
        }
        firmware_ = QDir(dir_.path()).filePath(QStringLiteral("rzrelay6_2.5.0.wbfw"));
        QFile file(firmware_);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(FIRMWARE_BYTES, 'F')) != FIRMWARE_BYTES)
            give_up(QStringLiteral("cannot write the firmware file"));
    }
    ~Bench() { set_base_folder(QString()); }

    void reset_bus() const
    {
        QFile file(QDir(tools_).filePath(QStringLiteral("bus.json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(QJsonDocument(bus()).toJson()) < 0)
            give_up(QStringLiteral("cannot write the bus file"));
    }
    QString firmware() const { return firmware_; }

private:
    QTemporaryDir dir_;
    QString tools_;
    QString firmware_;
};

QList<DeviceRecord> listed_devices()
{
    QList<DeviceRecord> devices;
    for (int line = 0; line < LINES; ++line) {
        for (int i = 0; i < DEVICES_PER_LINE; ++i) {
            DeviceRecord device;
            device.model = QStringLiteral("RZ-RELAY6");
            device.modbus_id = QString::number(i + 1);
            device.serial_dec = QString::number(5000000000LL + line * 100 + i);
            device.port = port_name(line);
            device.baud_rate = QString::number(BAUD_RATE);
            device.firmware = QStringLiteral("2.4.1");
            device.signature = QStringLiteral("rzrelay6");
            devices << device;
        }
    }
    return devices;
}

// Every device updated as one "Обновить прошивку" each, one after another; seconds.
double one_after_another(const Bench &bench)
{
    bench.reset_bus();
    DeviceSession session;
    const QList<DeviceRecord> devices = listed_devices();
    QElapsedTimer clock;
    clock.start();
    for (const DeviceRecord &device : devices) {
        QEventLoop loop;
        DeviceJob *job = session.update_firmware(device, bench.firmware());
        bool ok = false;
        QObject::connect(job, &DeviceJob::result, &loop, [&](DeviceJob::Outcome outcome) {
            ok = outcome == DeviceJob::Outcome::Succeeded;
            loop.quit();
        });
        loop.exec();
        if (!ok)
            give_up(QStringLiteral("an update failed on ") + device.text(&DeviceRecord::port));
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The same devices in one cabinet's run; seconds.
double cabinet_run(const Bench &bench, bool first_alone)
{
    bench.reset_bus();
    DeviceSession session;
    for (const DeviceRecord &device : listed_devices())
        session.add_device(device);
    QList<DeviceRecord> devices;
    for (int row = 0; row < session.devices().rowCount(); ++row)
        devices << *session.devices().device_at(row);
    const QList<FirmwarePlanRow> plan = firmware_plan(devices, {{QStringLiteral("rzrelay6"), {bench.firmware(), QString()}}});
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    FirmwareCampaignJob *job = session.update_firmware_campaign(plan, first_alone);
    int updated = 0;
    QObject::connect(job, &DeviceJob::result, &loop, [&] {
        updated = job->count(FirmwareCampaignJob::State::Updated);
        loop.quit();
    });
    loop.exec();
    if (updated != LINES * DEVICES_PER_LINE)
        give_up(QStringLiteral("the run updated %1 devices").arg(updated));
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const bool first_alone = argc > 2 ? std::atoi(argv[2]) != 0 : true;
    // The tools' chatter would drown the figures.
    set_log_sink([](const QString &) {});
    Bench bench;
    std::printf("%d lines x %d devices at %d baud, firmware %d bytes (flash %.1f s), program's own delays, first "
                "device alone: %s\n",
                LINES, DEVICES_PER_LINE, BAUD_RATE, FIRMWARE_BYTES,
                FLASH_TIME_FACTOR * FIRMWARE_BYTES * 10.0 / BAUD_RATE, first_alone ? "yes" : "no");
    std::vector<double> sequential;
    std::vector<double> cabinet;
    for (int run = 0; run < runs; ++run) {
        // Taking turns, so that a busy stretch of the machine falls on both alike.
        sequential.push_back(one_after_another(bench));
        cabinet.push_back(cabinet_run(bench, first_alone));
        std::printf("pass %d: one after another %.1f s, cabinet run %.1f s, ratio %.3f\n", run + 1, sequential.back(),
                    cabinet.back(), cabinet.back() / sequential.back());
        std::fflush(stdout);
    }
    std::printf("median: one after another %.1f s, cabinet run %.1f s, ratio %.3f\n", median(sequential),
                median(cabinet), median(cabinet) / median(sequential));
    return 0;
}
