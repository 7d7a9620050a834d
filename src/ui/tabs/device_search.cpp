/*
 * Builds the search tab and drives a search from the button press to its result. A press goes
 * through start_device_search, which checks the settings and the port and remembers them, then
 * through device_search, which starts the job in the session and follows its signals. The session
 * holds the scanning state, and the buttons are recomputed from it at each of its signals rather
 * than switched by the click handlers.
 */
#include "ui/tabs/device_search.h"

#include "core/app/app_settings.h"
#include "core/jobs/speed_search_job.h"
#include "core/session/device_session.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"
#include "ui/tabs/groups_device_search/found_devices.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

DeviceSearchTab::DeviceSearchTab(QWidget *parent)
    : QWidget(parent)
    , session_(new DeviceSession(this))
{
    ver_layout = new QVBoxLayout;
    search_settings = new GroupSearchSettings(this);
    found_devices = new GroupFoundDevices(*session_, this);
    btn_search = named("btn_search", new QPushButton(QStringLiteral("Поиск устройств"), this));
    btn_stop = named("btn_stop", new QPushButton(QStringLiteral("Остановить"), this));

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
    connect(session_, &DeviceSession::scanning_changed, this, &DeviceSearchTab::reset_ui_state);
    connect(session_, &DeviceSession::search_held, this, &DeviceSearchTab::reset_ui_state);
    reset_ui_state();
}

// session_ is created before the panel, so leaving both to the parent's cleanup of its children
// could destroy the session first.
DeviceSearchTab::~DeviceSearchTab()
{
    // The panel shows the session's list: it goes first, while the session is still there.
    delete found_devices;
}

// The pointer is borrowed, so the settings must stay alive while the tab uses them. Null goes on
// to the panel too, and then the search settings keep their present values.
void DeviceSearchTab::set_settings(AppSettings *settings)
{
    settings_ = settings;
    found_devices->set_settings(settings);
    if (settings_)
        search_settings->prefer(settings_->last_port(), settings_->last_baud_rate(), settings_->last_all_speeds());
}

void DeviceSearchTab::set_timings(const Timings &timings)
{
    session_->set_timings(timings);
    found_devices->set_timings(timings);
}

const Timings &DeviceSearchTab::timings() const
{
    return session_->timings();
}

bool DeviceSearchTab::is_scanning() const
{
    return session_->is_scanning();
}

bool DeviceSearchTab::is_scanner_running() const
{
    return session_->is_scanner_running();
}

void DeviceSearchTab::reset_ui_state()
{
    const bool scanning = session_->is_scanning();
    // An operation that only holds the search blocks this button but leaves the search settings
    // editable.
    btn_search->setEnabled(!scanning && !session_->is_search_held());
    btn_stop->setEnabled(scanning);
    search_settings->setEnabled(!scanning);
}

void DeviceSearchTab::start_device_search()
{
    // The method is public, so the disabled button alone does not keep a second search out.
    if (session_->is_scanning())
        return;
    const SearchSettings settings = search_settings->get_settings();
    const auto [valid, message] = search_settings->validate_settings();
    if (!valid) {
        CustomMessageBox::critical(this, QStringLiteral("Ошибка настроек поиска устройств"),
                                   QStringLiteral("Упс, возникла ошибка в настройках поиска устройств:\n\n") + message);
        return;
    }
    // Checked before anything is stored, so a refused port does not become the remembered one.
    if (refuse_inaccessible_port(this, settings.serial_port))
        return;
    if (settings_) {
        settings_->set_last_port(settings.serial_port);
        settings_->set_last_baud_rate(settings.baud_rate);
        settings_->set_last_all_speeds(settings.all_speeds);
    }
    device_search(settings);
}

// Neither validates nor remembers the settings: start_device_search does both before it comes
// here.
SearchJob *DeviceSearchTab::device_search(const SearchSettings &settings)
{
    SearchJob *job = session_->start_search(settings);
    connect(job, &SearchJob::speed_started, this, [this](const QString &baud_rate, int number, int count) {
        speed_status_shown_ = true;
        emit status_message(QStringLiteral("Поиск на скорости %1 (%2 из %3)").arg(baud_rate).arg(number).arg(count));
    });
    // The exchange reads and clears the flag in one step, so the bar is emptied once and only if a
    // speed text is there. A search over every speed leaves the flag alone, as its first
    // speed_started replaces the text.
    if (!settings.all_speeds && std::exchange(speed_status_shown_, false)) {
        // The last search's summary is not this one's.
        emit status_message(QString());
    }
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) { on_search_ended(job, outcome); });
    return job;
}

// Without a summary the status bar is left as it is.
void DeviceSearchTab::on_search_ended(SearchJob *job, DeviceJob::Outcome outcome)
{
    if (const std::optional<QString> summary = job->speeds_summary()) {
        speed_status_shown_ = true;
        emit status_message(*summary);
    }
    // Without it, a scanner that cannot start looks like a search that found nothing.
    if (outcome == DeviceJob::Outcome::NotStarted)
        show_job_failure(this, *job);
}

void DeviceSearchTab::stop_device_search()
{
    session_->stop_search();
}
