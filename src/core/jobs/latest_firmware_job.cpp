#include "core/jobs/latest_firmware_job.h"

#include "core/jobs/firmware_download_job.h"
#include "core/tools/firmware_files.h"

#include <utility>

LatestFirmwareJob::LatestFirmwareJob(const QString &server, const QStringList &signatures, const QString &folder,
                                     std::chrono::milliseconds timeout, QObject *parent)
    : CompositeJob(parent)
    , server_(server)
    , signatures_(signatures)
    , folder_(folder)
    , timeout_(timeout)
{
}

QString LatestFirmwareJob::description() const
{
    return QStringLiteral("скачивание прошивок");
}

void LatestFirmwareJob::do_start()
{
    download(0);
}

void LatestFirmwareJob::download(int index)
{
    if (index >= signatures_.size()) {
        finish(Outcome::Succeeded);
        return;
    }
    const QString signature = signatures_[index];
    if (!is_signature_usable_for_download(signature)) {
        const FirmwareChoice choice{QString(), QStringLiteral("сигнатура не годится для скачивания")};
        choices_.insert(signature, choice);
        emit signature_done(signature, choice);
        download(index + 1);
        return;
    }
    auto *job = new FirmwareDownloadJob(server_, signature, folder_, timeout_);
    add_subjob(job);
    connect(job, &DeviceJob::result, this, [this, job, index, signature](DeviceJob::Outcome outcome, const QString &message) {
        const FirmwareChoice choice = outcome == Outcome::Succeeded
            ? FirmwareChoice{job->file_path(), QString()}
            : FirmwareChoice{QString(), QStringLiteral("прошивка не скачана: ") + message, QStringLiteral("download_failed")};
        choices_.insert(signature, choice);
        emit signature_done(signature, choice);
        if (is_running())
            download(index + 1);
    });
    job->start();
}
