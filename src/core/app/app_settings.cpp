#include "core/app/app_settings.h"

#include "core/log/log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QVariant>

namespace {
const QString NAME = QStringLiteral("ridozi-modbus-tool");
const QString KEY_PORT = QStringLiteral("search/port");
const QString KEY_BAUD_RATE = QStringLiteral("search/baud_rate");
const QString KEY_ALL_SPEEDS = QStringLiteral("search/all_speeds");
const QString KEY_FIRMWARE_FOLDER = QStringLiteral("folders/firmware");
const QString KEY_DOWNLOAD_FOLDER = QStringLiteral("folders/download");
const QString KEY_SAVE_FOLDER = QStringLiteral("folders/save");
const QString KEY_WINDOW_GEOMETRY = QStringLiteral("window/geometry");

// QSettings reads nearly any bytes without complaint, as no values; text that is not INI is a damaged file.
bool is_ini_text(const QByteArray &content)
{
    if (content.contains('\0'))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(content);
    if (utf8.hasError())
        return false;
    bool continued = false;
    for (const QString &raw_line : text.split(QLatin1Char('\n'))) {
        const QString line = raw_line.trimmed();
        const bool is_continuation = continued;
        continued = line.endsWith(QLatin1Char('\\'));
        if (is_continuation || line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) ? !line.endsWith(QLatin1Char(']')) : !line.contains(QLatin1Char('=')))
            return false;
    }
    return true;
}

bool holds_ini_text(const QString &path)
{
    QFile file(path);
    return !file.open(QIODevice::ReadOnly) || is_ini_text(file.readAll());
}

QString read_problem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return QStringLiteral("нет доступа");
}

QString write_problem(const QString &path)
{
    // QSettings tells no reason; a trial save finds the system's. It leaves nothing behind.
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    probe.cancelWriting();
    return read_problem(path);
}
} // namespace

namespace {
std::unique_ptr<QSettings> user_settings()
{
#if defined(Q_OS_WIN)
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, NAME, NAME);
#else
    // Read afresh each time: QSettings keeps the first user folder it saw for the whole process.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::make_unique<QSettings>(folder + QLatin1Char('/') + NAME + QLatin1Char('/') + NAME
                                           + QStringLiteral(".ini"),
                                       QSettings::IniFormat);
#endif
}
} // namespace

AppSettings::AppSettings()
    : AppSettings(user_settings())
{
}

AppSettings::AppSettings(const QString &file_path)
    : AppSettings(std::make_unique<QSettings>(file_path, QSettings::IniFormat))
{
}

AppSettings::AppSettings(std::unique_ptr<QSettings> settings)
    : settings_(std::move(settings))
{
    // QSettings reads the file when it is made; its status keeps the first error for the object's life.
    const QSettings::Status status = settings_->status();
    ignore_file_ = status != QSettings::NoError || !holds_ini_text(file_path());
    if (status == QSettings::NoError && ignore_file_)
        report_read_failure(QStringLiteral("файл повреждён"));
    report_status();
}

AppSettings::~AppSettings()
{
    sync();
}

QString AppSettings::file_path() const
{
    return settings_->fileName();
}

void AppSettings::report_status()
{
    // Reading is the only source of a format error; QSettings never writes over a file it could not read, so
    // an access error after a change means the change was not written.
    const QSettings::Status status = settings_->status();
    if (status == QSettings::AccessError && changed_)
        report_write_failure();
    else if (status == QSettings::FormatError)
        report_read_failure(QStringLiteral("файл повреждён"));
    else if (status == QSettings::AccessError)
        report_read_failure(read_problem(file_path()));
}

void AppSettings::report_read_failure(const QString &reason)
{
    if (read_failure_logged_)
        return;
    read_failure_logged_ = true;
    log_message(QStringLiteral("⚠️ Настройки не прочитаны из файла %1 (%2): используются значения по умолчанию")
                    .arg(QDir::toNativeSeparators(file_path()), reason));
}

void AppSettings::report_write_failure()
{
    if (write_failure_logged_)
        return;
    write_failure_logged_ = true;
    log_message(QStringLiteral("⚠️ Настройки не сохраняются в файл %1 (%2): они действуют только до выхода из программы")
                    .arg(QDir::toNativeSeparators(file_path()), write_problem(file_path())));
}

void AppSettings::sync()
{
    settings_->sync();
    report_status();
}

QVariant AppSettings::stored(const QString &key) const
{
    return ignore_file_ ? QVariant() : settings_->value(key);
}

QString AppSettings::stored_text(const QString &key) const
{
    const QVariant value = stored(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void AppSettings::store(const QString &key, const QVariant &value)
{
    if (ignore_file_) {
        settings_->clear();
        ignore_file_ = false;
    }
    changed_ = true;
    if (value.isNull())
        settings_->remove(key);
    else
        settings_->setValue(key, value);
}

std::optional<QString> AppSettings::last_port() const
{
    const QString port = stored_text(KEY_PORT);
    return port.isEmpty() ? std::nullopt : std::optional<QString>(port);
}

void AppSettings::set_last_port(const QString &port)
{
    store(KEY_PORT, port.isEmpty() ? QVariant() : QVariant(port));
}

std::optional<QString> AppSettings::last_baud_rate() const
{
    static const QRegularExpression positive(QStringLiteral("^[1-9][0-9]{0,8}$"));
    const QString baud_rate = stored_text(KEY_BAUD_RATE);
    return positive.match(baud_rate).hasMatch() ? std::optional<QString>(baud_rate) : std::nullopt;
}

void AppSettings::set_last_baud_rate(const QString &baud_rate)
{
    store(KEY_BAUD_RATE, baud_rate.isEmpty() ? QVariant() : QVariant(baud_rate));
}

bool AppSettings::last_all_speeds() const
{
    return stored(KEY_ALL_SPEEDS).toBool();
}

void AppSettings::set_last_all_speeds(bool all_speeds)
{
    store(KEY_ALL_SPEEDS, all_speeds);
}

QString AppSettings::firmware_folder() const
{
    return stored_text(KEY_FIRMWARE_FOLDER);
}

void AppSettings::set_firmware_folder(const QString &folder)
{
    store(KEY_FIRMWARE_FOLDER, folder.isEmpty() ? QVariant() : QVariant(folder));
}

QString AppSettings::download_folder() const
{
    return stored_text(KEY_DOWNLOAD_FOLDER);
}

void AppSettings::set_download_folder(const QString &folder)
{
    store(KEY_DOWNLOAD_FOLDER, folder.isEmpty() ? QVariant() : QVariant(folder));
}

QString AppSettings::save_folder() const
{
    return stored_text(KEY_SAVE_FOLDER);
}

void AppSettings::set_save_folder(const QString &folder)
{
    store(KEY_SAVE_FOLDER, folder.isEmpty() ? QVariant() : QVariant(folder));
}

QByteArray AppSettings::window_geometry() const
{
    const QVariant value = stored(KEY_WINDOW_GEOMETRY);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

void AppSettings::set_window_geometry(const QByteArray &geometry)
{
    store(KEY_WINDOW_GEOMETRY, geometry.isEmpty() ? QVariant() : QVariant(geometry));
}
