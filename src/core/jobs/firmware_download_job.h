#pragma once

#include "core/jobs/device_job.h"

#include <chrono>

// Downloads the latest firmware for a signature from the firmware-release server into a folder the user
// chose, and puts the file into place only once it is complete.
class FirmwareDownloadJob : public DeviceJob
{
    Q_OBJECT

public:
    FirmwareDownloadJob(const QString &server, const QString &signature, const QString &folder,
                        std::chrono::milliseconds timeout, QObject *parent = nullptr);

    QString description() const override;
    QString signature() const { return signature_; }
    // Where the file lands; the result's message shows it with forward slashes.
    QString file_path() const { return file_path_; }

protected:
    bool do_start() override;
    void do_kill() override;

private:
    void fail(const QString &text);

    QString server_;
    QString signature_;
    QString folder_;
    std::chrono::milliseconds timeout_;
    QString file_path_;
    QString partial_path_;
};
