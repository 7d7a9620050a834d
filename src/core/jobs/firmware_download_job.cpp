#include "core/jobs/firmware_download_job.h"

#include "core/device_manager.h"
#include "core/firmware_files.h"
#include "core/log.h"
#include "core/process_manager.h"

#include <QFile>

FirmwareDownloadJob::FirmwareDownloadJob(const QString &server, const QString &signature, const QString &folder,
                                         std::chrono::milliseconds timeout, QObject *parent)
    : DeviceJob(parent)
    , server_(server)
    , signature_(signature)
    , folder_(folder)
    , timeout_(timeout)
{
}

QString FirmwareDownloadJob::description() const
{
    return QStringLiteral("скачивание прошивки");
}

bool FirmwareDownloadJob::do_start()
{
    if (!is_signature_usable_for_download(signature_)) {
        finish(Outcome::Failed, QStringLiteral("Сигнатура прошивки не доступна"));
        return true;
    }
    const QString url = DeviceManager::create_firmware_download_url(server_, signature_);
    file_path_ = DeviceManager::create_firmware_download_path(folder_, signature_);
    QString display_path = file_path_;
    display_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    log_message(QStringLiteral("📥 Скачиваем прошивку: ") + url);
    log_message(QStringLiteral("💾 Сохраняем в: ") + display_path);

    // The download lands beside the target and replaces it only when complete.
    partial_path_ = file_path_ + QStringLiteral(".part");
    const QStringList command = DeviceManager::create_download_command(url, partial_path_);
    set_command(command);
    const SyncRunResult result = run_process_sync(command, timeout_);
    if (result.timed_out) {
        fail(QStringLiteral("Таймаут при скачивании прошивки"));
        return true;
    }
    if (!result.started) {
        fail(QStringLiteral("Ошибка при скачивании: ") + result.error);
        return true;
    }
    if (result.exit_code != 0) {
        const QString standard_error = QString::fromLocal8Bit(result.standard_error);
        fail(QStringLiteral("Ошибка скачивания: ")
             + (result.standard_error.isEmpty() ? QStringLiteral("Unknown error") : standard_error.trimmed()));
        return true;
    }
    if (const std::optional<QString> error = move_file_into_place(partial_path_, file_path_)) {
        fail(QStringLiteral("Ошибка при скачивании: ") + *error);
        return true;
    }
    log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + display_path);
    finish(Outcome::Succeeded, display_path);
    return true;
}

void FirmwareDownloadJob::do_kill()
{
    QFile::remove(partial_path_);
}

void FirmwareDownloadJob::fail(const QString &text)
{
    QFile::remove(partial_path_);
    log_message(QStringLiteral("❌ ") + text);
    finish(Outcome::Failed, text);
}
