#include "ui/tabs/device_search.h"

#include "core/constants.h"
#include "core/log.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/device_components.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTableWidget>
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
    btn_search = new QPushButton(QStringLiteral("Поиск устройств"), this);
    btn_stop = new QPushButton(QStringLiteral("Остановить"), this);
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
    btn_stop->setEnabled(false);
}

void DeviceSearchTab::set_timings(const Timings &timings)
{
    timings_ = timings;
    found_devices->set_timings(timings);
}

void DeviceSearchTab::start_device_search()
{
    if (is_scanning)
        return;
    const SearchSettings settings = search_settings->get_settings();
    const auto [valid, message] = search_settings->validate_settings();
    if (!valid) {
        CustomMessageBox::critical(this, QStringLiteral("Ошибка настроек поиска устройств"),
                                   QStringLiteral("Упс, возникла ошибка в настройках поиска устройств:\n\n") + message);
        return;
    }
    const QString frame = QStringLiteral("+") + QString(49, QLatin1Char('-')) + QStringLiteral("+");
    log_message(frame);
    log_message(QStringLiteral(" Начинаем поиск устройств...").leftJustified(51, QLatin1Char(' ')));
    log_message(QStringLiteral("  * Serial Порт : %1 ").arg(settings.serial_port));
    log_message(QStringLiteral("  * Скорость    : %1   ").arg(settings.baud_rate));
    log_message(QStringLiteral("  * Debug mode  : %1  ").arg(flag_text(settings.debug_mode)));
    log_message(QStringLiteral("  * Legacy mode : %1 ").arg(flag_text(settings.legacy_mode)));
    log_message(frame);

    is_scanning = true;
    btn_search->setEnabled(false);
    btn_stop->setEnabled(true);
    search_settings->setEnabled(false);
    device_search(settings);
}

void DeviceSearchTab::device_search(const SearchSettings &settings)
{
    log_message(QStringLiteral("🔍 Сканирование сети..."));
    const QStringList command = device_manager.create_scanner_command(settings.serial_port, settings.baud_rate,
                                                                      settings.debug_mode, settings.legacy_mode);
    log_message(QStringLiteral("Запускаем команду: ") + command.join(QLatin1Char(' ')));
    process_manager.on_stdout = [this](const QString &text) { handle_stdout(text); };
    process_manager.on_stderr = [this](const QString &text) { handle_stderr(text); };
    process_manager.on_finished = [this](int exit_code, QProcess::ExitStatus status) {
        process_finished(exit_code, status);
    };
    scan_settings_ = settings;
    scan_reader_.emplace(settings.serial_port, settings.baud_rate);
    scan_rows_replaced_ = false;
    scan_rows_.clear();
    if (!process_manager.start_process(command)) {
        reset_ui_state();
        // Without it, a scanner that cannot start looks like a search that found nothing.
        show_tool_start_failure(this, command.first(), process_manager.start_error());
    }
}

void DeviceSearchTab::show_scan_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    DevicesTableGroup *table = found_devices->devices_table;
    if (!updates.isEmpty())
        table->coalesce_repaints();
    for (const ScannerOutputReader::BlockUpdate &update : updates) {
        if (update.index < scan_rows_.size()) {
            // A row the user's own operation removed meanwhile stays removed.
            if (const QPersistentModelIndex &row = scan_rows_[update.index]; row.isValid())
                table->update_scanned_fields(row.row(), update.device);
            continue;
        }
        found_devices->add_device(update.device);
        const int row = table->table_devices->rowCount() - 1;
        scan_rows_.append(QPersistentModelIndex(table->table_devices->model()->index(row, COLUMN_NUMBER)));
    }
}

void DeviceSearchTab::handle_stdout(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    log_message(QStringLiteral("STDOUT: ") + text.trimmed());
    if (!scan_reader_)
        scan_reader_.emplace(scan_settings_.serial_port, scan_settings_.baud_rate);
    if (!scan_rows_replaced_) {
        found_devices->remove_devices_by_port(scan_settings_.serial_port);
        scan_rows_replaced_ = true;
    }
    // A device block can span chunks, and a line can be cut between two of them.
    show_scan_blocks(scan_reader_->feed(text));
}

void DeviceSearchTab::handle_stderr(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    log_message(QStringLiteral("STDERR: ") + text.trimmed());
}

void DeviceSearchTab::process_finished(int exit_code, QProcess::ExitStatus)
{
    log_message(QStringLiteral("Процесс сканирования завершен с кодом: %1").arg(exit_code));
    if (scan_reader_)
        show_scan_blocks(scan_reader_->finish());
    scan_reader_.reset();
    scan_rows_replaced_ = false;
    scan_rows_.clear();
    const int count = found_devices->devices_table->table_devices->rowCount();
    if (count > 0) {
        log_message(QStringLiteral("✅ Найдено устройств: %1").arg(count));
        const QString port = scan_settings_.serial_port;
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
    process_manager.stop_process();
    reset_ui_state();
}

void DeviceSearchTab::reset_ui_state()
{
    is_scanning = false;
    btn_search->setEnabled(true);
    btn_stop->setEnabled(false);
    search_settings->setEnabled(true);
}
