/*
 * Downloads the firmware for a signature through an external curl process and stores it under a
 * name that carries its version when that is known. The start launches the process and a time
 * limit; the process's end then decides between failure and moving the finished file into place.
 * Data and response headers go to temporary files beside the target, which the failure and kill
 * paths remove.
 */
#include "core/jobs/firmware_download_job.h"

#include "core/tools/device_manager.h"
#include "core/tools/firmware_files.h"
#include "core/log/log.h"
#include "core/process/process_manager.h"

#include <QFile>

FirmwareDownloadJob::FirmwareDownloadJob(const QString &server, const QString &signature, const QString &folder,
                                         std::chrono::milliseconds timeout, QObject *parent)
    : DeviceJob(parent)
    , server_(server)
    , signature_(signature)
    , folder_(folder)
    , timeout_(timeout)
{
    // The download's own failure line says why curl could not start.
    runner_.set_start_failure_logged(false);
    limit_timer_.setSingleShot(true);
    connect(&limit_timer_, &QTimer::timeout, this, &FirmwareDownloadJob::on_time_limit);
}

QString FirmwareDownloadJob::description() const
{
    return QStringLiteral("скачивание прошивки");
}

void FirmwareDownloadJob::do_start()
{
    // Ends through finish() directly, not fail(): no path has been built yet, so there are no
    // temporary files to remove.
    if (!is_signature_usable_for_download(signature_)) {
        finish(Outcome::Failed, QStringLiteral("Сигнатура прошивки не доступна"));
        return;
    }
    const QString url = DeviceManager::create_firmware_download_url(server_, signature_);
    file_path_ = DeviceManager::create_firmware_download_path(folder_, signature_);
    // The copy with forward slashes is for the log and the result message; file operations keep
    // using file_path_.
    display_path_ = file_path_;
    display_path_.replace(QLatin1Char('\\'), QLatin1Char('/'));
    log_message(QStringLiteral("📥 Скачиваем прошивку: ") + url);
    log_message(QStringLiteral("💾 Сохраняем в: ") + display_path_);

    // The download lands beside the target and replaces it only when complete.
    partial_path_ = file_path_ + QStringLiteral(".part");
    headers_path_ = file_path_ + QStringLiteral(".headers");
    const QStringList command = DeviceManager::create_download_command(url, partial_path_, headers_path_);
    set_command(command);
    // Both channels stay unread until the end: curl's error text is read as a whole.
    if (!runner_.start_process_async(command, {}, [this](int exit_code, QProcess::ExitStatus) { on_finished(exit_code); })) {
        fail(QStringLiteral("Ошибка при скачивании: ") + runner_.start_error());
        return;
    }
    // Started only once the process is running, so a failed start leaves no timer behind.
    limit_timer_.start(timeout_);
}

void FirmwareDownloadJob::on_time_limit()
{
    // Set before the process is stopped, because on_finished uses it to tell a timeout from a
    // failure of curl itself. The job is not finished here but there.
    timed_out_ = true;
    runner_.stop_process();
}

void FirmwareDownloadJob::on_finished(int exit_code)
{
    limit_timer_.stop();
    // Tested before the exit code, which after a forced stop says nothing useful about the
    // download.
    if (timed_out_) {
        fail(QStringLiteral("Таймаут при скачивании прошивки"));
        return;
    }
    if (exit_code != 0) {
        const QByteArray standard_error = runner_.read_all_standard_error();
        fail(QStringLiteral("Ошибка скачивания: ")
             + (standard_error.isEmpty() ? QStringLiteral("Unknown error")
                                         : QString::fromLocal8Bit(standard_error).trimmed()));
        return;
    }
    // Saved under the version the server named, so that what the device reports after a flash can be held
    // against it; "_latest" when it named none.
    QFile headers(headers_path_);
    // Headers that cannot be read become an empty array, and the version is then sought with the
    // final address alone. Once read into memory, their file is no longer needed.
    const QByteArray answer_headers = headers.open(QIODevice::ReadOnly) ? headers.readAll() : QByteArray();
    headers.close();
    QFile::remove(headers_path_);
    const QString final_url = QString::fromUtf8(runner_.read_all_standard_output());
    if (const std::optional<QString> version = served_firmware_version(signature_, answer_headers, final_url)) {
        // Only the target changes. partial_path_ still holds the name chosen at the start, which
        // is where the data was written, so the move below also gives the file its versioned name.
        file_path_ = DeviceManager::create_firmware_download_path(folder_, signature_, *version);
        display_path_ = file_path_;
        display_path_.replace(QLatin1Char('\\'), QLatin1Char('/'));
        log_message(QStringLiteral("🏷️ Сервер назвал версию прошивки: ") + *version);
    }
    // A value here is the error text; its absence means the file is in place.
    if (const std::optional<QString> error = move_file_into_place(partial_path_, file_path_)) {
        fail(QStringLiteral("Ошибка при скачивании: ") + *error);
        return;
    }
    log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + display_path_);
    finish(Outcome::Succeeded, display_path_);
}

void FirmwareDownloadJob::do_kill()
{
    // The timer goes first so that it cannot act on a released process, and the files go last
    // because a running process could still hold or write them. Empty paths mean the kill came
    // before do_start had built them.
    limit_timer_.stop();
    runner_.terminate_and_release(STOP_KILL_TIMEOUT_MS);
    if (!partial_path_.isEmpty())
        QFile::remove(partial_path_);
    if (!headers_path_.isEmpty())
        QFile::remove(headers_path_);
}

// Usable at any stage after the paths are set: removing a file that does not exist merely returns
// false.
void FirmwareDownloadJob::fail(const QString &text)
{
    QFile::remove(partial_path_);
    QFile::remove(headers_path_);
    log_message(QStringLiteral("❌ ") + text);
    finish(Outcome::Failed, text);
}
