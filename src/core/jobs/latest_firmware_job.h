#pragma once

#include "core/devices/firmware_plan.h"
#include "core/jobs/composite_job.h"

#include <QHash>
#include <QStringList>

#include <chrono>

class FirmwareDownloadJob;

// The latest firmware of several signatures, each downloaded once, one after another, into one folder, each
// exactly as the download for one device. A signature whose download fails gets the reason instead of a file.
class LatestFirmwareJob : public CompositeJob
{
    Q_OBJECT

public:
    LatestFirmwareJob(const QString &server, const QStringList &signatures, const QString &folder,
                      std::chrono::milliseconds timeout, QObject *parent = nullptr);

    QString description() const override;
    // Each signature's file, or why it has none; complete once the result has come.
    const QHash<QString, FirmwareChoice> &choices() const { return choices_; }

signals:
    void signature_done(const QString &signature, const FirmwareChoice &choice);

protected:
    void do_start() override;

private:
    void download(int index);

    QString server_;
    QStringList signatures_;
    QString folder_;
    std::chrono::milliseconds timeout_;
    QHash<QString, FirmwareChoice> choices_;
};
