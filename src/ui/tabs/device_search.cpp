#include "ui/tabs/device_search.h"

#include "core/app_settings.h"
#include "core/jobs/scan_job.h"
#include "core/log.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QString flag_text(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

DeviceSearchTab::DeviceSearchTab(QWidget *parent)
    : QWidget(parent)
{
    ver_layout = new QVBoxLayout;
    search_settings = new GroupSearchSettings(this);
    found_devices = new GroupFoundDevices(this);
    btn_search = named("btn_search", new QPushButton(QStringLiteral("Поиск устройств"), this));
    btn_stop = named("btn_stop", new QPushButton(QStringLiteral("Остановить"), this));
    found_devices->set_search_button(btn_search);

    setLayout(ver_layout);
    ver_layout->addWidget(search_settings, 0);
    ver_layout->addWidget(found_devices, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_search);
    buttons->addWidget(btn_stop);
    ver_layout->addLayout(buttons, 0);

    connect(btn_search, &QPushButton::clicked, this, &DeviceSearchTab::start_device_search);
    connect(btn_stop, &QPushButton::clicked, this, &DeviceSearchTab::stop_device_search);
    connect(found_devices, &GroupFoundDevices::status_message, this, &DeviceSearchTab::status_message);
    btn_stop->setEnabled(false);
}

void DeviceSearchTab::set_settings(AppSettings *settings)
{
    settings_ = settings;
    found_devices->set_settings(settings);
    if (settings_)
        search_settings->prefer(settings_->last_port(), settings_->last_baud_rate());
}

void DeviceSearchTab::set_timings(const Timings &timings)
{
    timings_ = timings;
    found_devices->set_timings(timings);
}

bool DeviceSearchTab::is_scanner_running() const
{
    return scan_job_ && scan_job_->is_tool_running();
}

QString DeviceSearchTab::scan_start_error() const
{
    return scan_job_ ? scan_job_->start_error() : QString();
}

void DeviceSearchTab::start_device_search()
{
    if (is_scanning_)
        return;
    const SearchSettings settings = search_settings->get_settings();
    const auto [valid, message] = search_settings->validate_settings();
    if (!valid) {
        CustomMessageBox::critical(this, QStringLiteral("Ошибка настроек поиска устройств"),
                                   QStringLiteral("Упс, возникла ошибка в настройках поиска устройств:\n\n") + message);
        return;
    }
    if (refuse_inaccessible_port(this, settings.serial_port))
        return;
    if (settings_) {
        settings_->set_last_port(settings.serial_port);
        settings_->set_last_baud_rate(settings.baud_rate);
    }
    const QString frame = QStringLiteral("+") + QString(49, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" Начинаем поиск устройств...").leftJustified(51, QLatin1Char(' ')));
    log_message(QStringLiteral("  * Serial Порт : %1 ").arg(settings.serial_port));
    log_message(QStringLiteral("  * Скорость    : %1   ").arg(settings.baud_rate));
    log_message(QStringLiteral("  * Debug mode  : %1  ").arg(flag_text(settings.debug_mode)));
    log_message(QStringLiteral("  * Legacy mode : %1 ").arg(flag_text(settings.legacy_mode)));
    log_message(frame);

    is_scanning_ = true;
    btn_search->setEnabled(false);
    btn_stop->setEnabled(true);
    search_settings->setEnabled(false);
    device_search(settings);
}

void DeviceSearchTab::device_search(const SearchSettings &settings)
{
    // A previous scanner still winding down is ended: its output no longer belongs anywhere.
    if (scan_job_) {
        scan_job_->disconnect(this);
        scan_job_->kill();
        scan_job_->deleteLater();
    }
    auto *job = new ScanJob(settings.serial_port, settings.baud_rate, settings.debug_mode, settings.legacy_mode, this);
    scan_job_ = job;
    connect(job, &ScanJob::output_began, this, &DeviceSearchTab::on_output_began);
    connect(job, &ScanJob::blocks_found, found_devices, &GroupFoundDevices::show_scan_blocks);
    connect(job, &ScanJob::finished, this, &DeviceSearchTab::on_scan_finished);
    found_devices->begin_scan_rows();
    if (!job->start()) {
        reset_ui_state();
        // Without it, a scanner that cannot start looks like a search that found nothing.
        show_tool_start_failure(this, job->command().first(), job->start_error());
    }
}

void DeviceSearchTab::handle_stdout(const QString &text)
{
    if (scan_job_)
        scan_job_->read_stdout(text);
}

void DeviceSearchTab::process_finished(int exit_code)
{
    if (scan_job_)
        scan_job_->read_end(exit_code);
}

void DeviceSearchTab::on_output_began()
{
    // The scan's first output replaces the port's rows; later output only adds and completes rows.
    found_devices->remove_devices_by_port(scan_job_->port());
}

void DeviceSearchTab::on_scan_finished(int)
{
    found_devices->begin_scan_rows();
    const int count = found_devices->device_count();
    if (count > 0) {
        log_message(QStringLiteral("✅ Найдено устройств: %1").arg(count));
        const QString port = scan_job_->port();
        QTimer::singleShot(timings_.details_refresh_delay, found_devices,
                           [devices = found_devices, port] { devices->get_devices_additional_info(port); });
    } else {
        log_message(QStringLiteral("❌ Устройства не найдены"));
    }
    reset_ui_state();
}

void DeviceSearchTab::stop_device_search()
{
    log_message(QStringLiteral("🛑 Поиск устройств остановлен"));
    if (scan_job_)
        scan_job_->stop();
    reset_ui_state();
}

void DeviceSearchTab::reset_ui_state()
{
    is_scanning_ = false;
    btn_search->setEnabled(true);
    btn_stop->setEnabled(false);
    search_settings->setEnabled(true);
}
