#include "cli/command.h"
#include "cli/command_table.h"

#include "cli/firmware_report_file.h"
#include "core/app/constants.h"
#include "core/devices/device_name.h"
#include "core/devices/firmware_plan.h"
#include "core/jobs/firmware_campaign_job.h"
#include "core/jobs/latest_firmware_job.h"
#include "core/platform/path_file.h"
#include "core/platform/port_name.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace {
// The keys of the update's rows, in the order of the report's headers.
const QStringList UPDATE_KEYS{"port", "speed", "address", "serial", "model", "signature", "version_before",
                              "file", "version_after", "result", "reason", "outcome", "reason_code"};

// The update's rows: a device of the plan each, with its report.
ResultTable update_table(const QList<FirmwarePlanRow> &rows, const QList<FirmwareCampaignJob::Report> &reports)
{
    ResultTable table;
    const QStringList headers = firmware_report_headers();
    for (int i = 0; i < headers.size(); ++i) {
        const bool number = UPDATE_KEYS.value(i) == QLatin1String("speed") || UPDATE_KEYS.value(i) == QLatin1String("address");
        table.columns.append({headers[i], UPDATE_KEYS.value(i, QStringLiteral("column%1").arg(i)),
                              number ? ResultTable::Kind::Number : ResultTable::Kind::Text});
    }
    for (const QStringList &line : firmware_report_rows(rows, reports)) {
        QList<std::optional<QString>> cells;
        for (const QString &cell : line)
            cells << absent_if_empty(cell);
        table.rows << cells;
    }
    return table;
}

// The reports of a run cut short: a device whose flash or putting back was under way failed (it may not work),
// one only being asked was not started.
QList<FirmwareCampaignJob::Report> cut_reports(QList<FirmwareCampaignJob::Report> reports)
{
    using State = FirmwareCampaignJob::State;
    struct Cut {
        State state;
        const char *reason;
        const char *code;
    };
    static const QHash<State, Cut> cuts{
        {State::Pending, {State::NotStarted, "обновление прервано", "stopped"}},
        {State::Checking, {State::NotStarted, "обновление прервано", "stopped"}},
        {State::Updating, {State::Failed, "прошивка прервана: устройство может не работать", "flash_cut"}},
        {State::Restoring, {State::Failed, "возврат адреса и скорости прерван: устройство сброшено прошивкой", "restore_cut"}},
        {State::Verifying, {State::Failed, "прошито, но проверка версии прервана", "not_verified"}},
    };
    for (FirmwareCampaignJob::Report &report : reports) {
        const auto cut = cuts.constFind(report.state);
        if (cut == cuts.cend())
            continue;
        report.state = cut->state;
        report.reason = QString::fromUtf8(cut->reason);
        report.reason_code = QLatin1String(cut->code);
    }
    return reports;
}

// The firmware of every device on the ports, as "Обновить все..." updates it: files of a folder, or each
// signature's latest downloaded into one.
class UpdateCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        if (!tools_present({TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}))
            return;
        // A line given twice, under one name or under two (a link and its device), is searched and updated once.
        QStringList ports;
        for (const QString &port : std::as_const(request_.ports)) {
            const auto same = std::find_if(ports.cbegin(), ports.cend(), [&port](const QString &listed) { return same_port(listed, port); });
            if (same == ports.cend())
                ports << port;
            else if (*same != port)
                progress_.line(QStringLiteral("Порт %1 — та же линия, что %2: обновляется один раз").arg(port, *same));
        }
        for (const QString &port : std::as_const(ports)) {
            if (!port_usable(port))
                return;
        }
        if (!request_.folder.isEmpty() && !QFileInfo(request_.folder).isDir()) {
            fail(EXIT_USAGE, QStringLiteral("папка с прошивками не найдена: ") + request_.folder);
            return;
        }
        // A missing folder for the latest files is made once they are known; a file in its place never will be.
        if (!request_.latest.isEmpty() && QFileInfo::exists(request_.latest) && !QFileInfo(request_.latest).isDir()) {
            fail(EXIT_USAGE, QStringLiteral("--latest: %1 — не папка").arg(request_.latest));
            return;
        }
        if (!request_.retry.isEmpty()) {
            const FirmwareReportFile earlier = read_firmware_report_file(request_.retry);
            if (!earlier.error.isEmpty()) {
                fail(EXIT_USAGE, earlier.error);
                return;
            }
            retry_ = earlier;
            progress_.line(QStringLiteral("Повтор по отчёту %1: не обновлено устройств %2, обновлено %3")
                               .arg(request_.retry)
                               .arg(earlier.not_done.size())
                               .arg(earlier.done.size()));
        }
        search_each(ports, [this, ports] { query_details(ports, [this] { choose_files(); }); });
    }

    void choose_files()
    {
        const QList<DeviceRecord> devices = session_.devices().all_devices();
        if (devices.isEmpty()) {
            fail(EXIT_FAILED, QStringLiteral("устройства не найдены"));
            return;
        }
        const QStringList signatures = plan_signatures(devices);
        if (!request_.folder.isEmpty()) {
            update(firmware_choices(signatures, firmware_files_in(request_.folder)));
            return;
        }
        if (!QDir().mkpath(request_.latest)) {
            fail(EXIT_FAILED, QStringLiteral("не удалось создать папку ") + request_.latest);
            return;
        }
        phase_ = Phase::Downloading;
        progress_.line(QStringLiteral("Скачивание последних прошивок (%1)...").arg(signatures.join(QStringLiteral(", "))));
        LatestFirmwareJob *job = session_.download_latest_firmware(signatures, request_.latest);
        connect(job, &LatestFirmwareJob::signature_done, this, [this](const QString &signature, const FirmwareChoice &choice) {
            progress_.line(choice.file.isEmpty() ? QStringLiteral("  %1: %2").arg(signature, choice.problem)
                                                 : QStringLiteral("  %1: %2").arg(signature, QDir::toNativeSeparators(choice.file)));
        });
        connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) {
            phase_ = Phase::Idle;
            if (outcome == DeviceJob::Outcome::NotStarted) {
                fail_job(*job);
                return;
            }
            // Devices whose firmware could not be fetched are not updated: the run is not whole.
            for (const FirmwareChoice &choice : job->choices())
                failed_downloads_ += choice.file.isEmpty() ? 1 : 0;
            update(job->choices());
        });
    }

    // The plan of the run: the devices older than their file or of unknown version, as the dialog ticks them,
    // or with --all every device that has a file; a retry leaves out the devices the earlier report shows done.
    QList<FirmwarePlanRow> plan(const QHash<QString, FirmwareChoice> &choices) const
    {
        QList<FirmwarePlanRow> rows = session_.firmware_plan(choices);
        for (FirmwarePlanRow &row : rows) {
            if (request_.all)
                row.chosen = row.available();
            const DeviceRecord &device = row.device;
            const auto listed = [&device](const QList<ReportedDevice> &reported_devices) -> const ReportedDevice * {
                const auto found = std::find_if(reported_devices.cbegin(), reported_devices.cend(), [&device](const ReportedDevice &reported) {
                    return is_reported(reported, device.text(&DeviceRecord::port), device.text(&DeviceRecord::baud_rate),
                                       device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::serial_dec));
                });
                return found == reported_devices.cend() ? nullptr : &*found;
            };
            // A device the report does not know is updated as in any run.
            if (request_.retry.isEmpty() || !row.available() || listed(retry_.not_done))
                continue;
            const ReportedDevice *done = listed(retry_.done);
            if (!done)
                continue;
            row.chosen = false;
            row.not_chosen_reason = done->updated ? QStringLiteral("обновлено в прежнем запуске")
                                                  : QStringLiteral("не требовалось в прежнем запуске");
            row.not_chosen_code = QStringLiteral("retry_done");
        }
        return rows;
    }

    void update(const QHash<QString, FirmwareChoice> &choices)
    {
        const QList<FirmwarePlanRow> rows = plan(choices);
        int chosen = 0;
        for (const FirmwarePlanRow &row : rows) {
            if (!row.chosen || !row.available())
                continue;
            ++chosen;
            if (!request_.all && (row.file_version.isEmpty() || !is_told(row.device.firmware)))
                progress_.line(QStringLiteral("%1: версия %2 неизвестна, устройство %3")
                                   .arg(device_name(row.device, NameBy::AddressAndSerial),
                                        row.file_version.isEmpty() ? QStringLiteral("файла") : QStringLiteral("устройства"),
                                        request_.dry_run ? QStringLiteral("было бы прошито") : QStringLiteral("прошивается")));
        }
        if (request_.dry_run) {
            show_plan(rows, chosen);
            return;
        }
        if (chosen == 0)
            progress_.line(QStringLiteral("Обновлять нечего"));
        else
            progress_.line(QStringLiteral("Обновление прошивок: устройств %1").arg(chosen));
        if (request_.canary && chosen > 1)
            progress_.line(QStringLiteral("Сначала одно устройство (--canary): остальные начнутся, когда оно будет обновлено"));
        FirmwareCampaignJob *job = session_.update_firmware_campaign(rows, request_.canary, request_.max_failures);
        const QPointer<FirmwareCampaignJob> campaign(job);
        watch_writing(
            job,
            [this, campaign](bool timed_out) {
                if (!timed_out)
                    progress_.line(QStringLiteral("Обновление остановится, когда прошиваемые сейчас устройства будут готовы; "
                                                  "устройства, запись в которые не началась, не прошиваются. Ctrl+C ещё раз "
                                                  "прерывает прошивку."));
                if (campaign)
                    campaign->stop();
            },
            [this, campaign] {
                if (!campaign)
                    return QString();
                print(update_table(campaign->rows(), cut_reports(campaign->reports())));
                return QStringLiteral("обновление прервано: прошивка устройств, в которые шла запись, прервана; они могут не работать");
            });
        connect(job, &FirmwareCampaignJob::device_changed, this, [this, job](int index) {
            const FirmwareCampaignJob::Report &state = job->report(index);
            const DeviceRecord &device = job->row(index).device;
            const QString who = QStringLiteral("%1 %2 %3").arg(device.text(&DeviceRecord::port), device.text(&DeviceRecord::baud_rate),
                                                               device_name(device, NameBy::AddressAndSerial));
            if (state.state == FirmwareCampaignJob::State::Updating)
                progress_.percent(who, state.progress);
            else if (state.state != FirmwareCampaignJob::State::Pending)
                progress_.line(who + QStringLiteral(": ") + firmware_report_text(state)
                               + (state.reason.isEmpty() ? QString() : QStringLiteral(" (") + state.reason + QLatin1Char(')')));
        });
        connect(job, &DeviceJob::result, this, [this, job] { finish(*job); });
    }

    // update --dry-run: what the run would do with each device, and nothing done.
    void show_plan(const QList<FirmwarePlanRow> &rows, int chosen)
    {
        progress_.line(QStringLiteral("Пробный запуск: было бы обновлено устройств %1, в устройства ничего не записано").arg(chosen));
        QList<FirmwareCampaignJob::Report> reports;
        for (const FirmwarePlanRow &row : rows)
            reports << planned_report(row);
        ResultTable table = update_table(rows, reports);
        // A device the run would flash is not "not started": it has an outcome of its own.
        const qsizetype result = UPDATE_KEYS.indexOf(QStringLiteral("result"));
        const qsizetype outcome = UPDATE_KEYS.indexOf(QStringLiteral("outcome"));
        for (qsizetype i = 0; i < reports.size(); ++i) {
            if (reports[i].state != FirmwareCampaignJob::State::Pending)
                continue;
            table.rows[i][result] = QStringLiteral("было бы обновлено");
            table.rows[i][outcome] = QStringLiteral("would_update");
        }
        print(table);
        end(EXIT_DONE);
    }

    ResultTable result_columns() const override
    {
        return update_table({}, {});
    }

    // The job's report on standard output, then the run's end by what it did.
    void finish(const FirmwareCampaignJob &job)
    {
        print(update_table(job.rows(), job.reports()));
        // Done means every device of the searched lines runs its file's version: updated now, or already.
        const int updated = job.count(FirmwareCampaignJob::State::Updated);
        int not_done = 0;
        for (const FirmwareCampaignJob::Report &state : job.reports()) {
            const QString code = firmware_outcome_code(state);
            not_done += code != QLatin1String("updated") && code != QLatin1String("unchanged") ? 1 : 0;
        }
        const QString totals = firmware_totals_text(job.reports());
        QString downloads = failed_downloads_ > 0
            ? QStringLiteral("; для части устройств не скачаны прошивки (%1)").arg(failed_downloads_)
            : QString();
        if (!scanner_failures_.isEmpty())
            downloads += QStringLiteral("; поиск не завершён: ") + scanner_failures_.join(QStringLiteral("; "));
        // A line whose scanner failed may hold devices nobody saw: not done either.
        if (!scanner_failures_.isEmpty())
            ++not_done;
        if (not_done == 0)
            end(EXIT_DONE);
        else if (updated > 0)
            end_partial(QStringLiteral("обновлены не все устройства: ") + totals + downloads);
        else
            fail(failure_exit_code(job), QStringLiteral("ни одно устройство не обновлено: ") + totals + downloads);
    }

    // update --retry: the devices the earlier report shows not done.
    FirmwareReportFile retry_;
    // Signatures whose latest firmware could not be downloaded (update --latest).
    int failed_downloads_ = 0;
};
} // namespace

std::unique_ptr<Command> make_update_command(const CliRequest &request)
{
    return std::make_unique<UpdateCommand>(request);
}
