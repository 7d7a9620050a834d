/*
 * Makes the target folder, checks the signature and starts the session's download job. On the good
 * path run() ends nothing itself: the handler of the job's result either reports the failure or
 * prints one row, the signature and the file's path, and ends the command.
 */
#include "cli/command.h"
#include "cli/command_table.h"

#include "core/jobs/firmware_download_job.h"
#include "core/tools/firmware_files.h"

#include <QDir>

namespace {
// The latest firmware of a signature into a folder.
class DownloadCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        const QString folder = request_.download_folder;
        // mkpath also succeeds for a folder that exists already, so downloading again into the
        // same place passes.
        if (!QDir().mkpath(folder)) {
            fail(EXIT_FAILED, QStringLiteral("не удалось создать папку ") + folder);
            return;
        }
        if (!is_signature_usable_for_download(request_.signature)) {
            fail(EXIT_USAGE, QStringLiteral("сигнатура «%1» не годится для скачивания").arg(request_.signature));
            return;
        }
        phase_ = Phase::Downloading;
        progress_.line(QStringLiteral("Скачивание прошивки %1...").arg(request_.signature));
        FirmwareDownloadJob *job = session_.download_firmware(request_.signature, folder);
        connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) {
            // Cleared before the outcome is looked at, so neither ending leaves the command marked
            // as downloading.
            phase_ = Phase::Idle;
            if (outcome != DeviceJob::Outcome::Succeeded) {
                fail_job(*job);
                return;
            }
            ResultTable table;
            table.columns = {{QStringLiteral("Сигнатура"), QStringLiteral("signature")},
                             {QStringLiteral("Файл"), QStringLiteral("file")}};
            table.rows << QList<std::optional<QString>>{request_.signature, QDir::toNativeSeparators(job->file_path())};
            print(table);
            end(EXIT_DONE);
        });
    }
};
} // namespace

std::unique_ptr<Command> make_download_command(const CliRequest &request)
{
    return std::make_unique<DownloadCommand>(request);
}
