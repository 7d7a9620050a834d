#include "ui/dialogs/firmware_campaign_dialog.h"

#include "core/app/app_settings.h"
#include "core/log/log.h"
#include "core/devices/device_list.h"
#include "core/devices/device_name.h"
#include "core/devices/device_list_model.h"
#include "core/jobs/latest_firmware_job.h"
#include "core/session/device_session.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"
#include "ui/dialog_folders.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
enum Column {
    COL_MODEL,
    COL_ADDRESS,
    COL_SERIAL,
    COL_VERSION,
    COL_SIGNATURE,
    COL_FILE,
    COL_FILE_VERSION,
    COL_PROGRESS,
    COL_STATUS,
    COL_COUNT
};

using State = FirmwareCampaignJob::State;

constexpr int PROGRESS_BAR_HEIGHT = 18;

QString report_file_name(const QDateTime &when)
{
    return QStringLiteral("ridozi-firmware-%1.csv").arg(when.toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}
} // namespace

FirmwareCampaignDialog::FirmwareCampaignDialog(DeviceSession &session, AppSettings *settings, QWidget *parent)
    : QDialog(parent)
    , session_(session)
    , settings_(settings)
{
    setWindowTitle(QStringLiteral("Обновление прошивок"));
    create_widgets();
    layout_widgets();
    setup_widgets();
    const QString remembered = settings_ ? settings_->firmware_folder() : QString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        use_folder(remembered);
    else
        rebuild();
    resize(1120, 560);
}

void FirmwareCampaignDialog::create_widgets()
{
    lbl_source = named("lbl_source", new QLabel(this));
    btn_firmware_folder = named("btn_firmware_folder", new QPushButton(QStringLiteral("Папка с прошивками..."), this));
    btn_download_latest = named("btn_download_latest", new QPushButton(QStringLiteral("Скачать последние"), this));
    tree_devices = named("tree_devices", new QTreeWidget(this));
    btn_select_all = named("btn_select_all", new QPushButton(QStringLiteral("Выбрать все"), this));
    btn_select_none = named("btn_select_none", new QPushButton(QStringLiteral("Снять все"), this));
    chb_first_alone = named("chb_first_alone", new QCheckBox(QStringLiteral("Сначала одно устройство"), this));
    chb_max_failures = named("chb_max_failures", new QCheckBox(QStringLiteral("Остановить после"), this));
    spn_max_failures = named("spn_max_failures", new QSpinBox(this));
    lbl_run = named("lbl_run", new QLabel(this));
    progress_run = named("progress_run", new QProgressBar(this));
    btn_retry = named("btn_retry", new QPushButton(QStringLiteral("Повторить для оставшихся"), this));
    btn_start = named("btn_start", new QPushButton(QStringLiteral("Начать"), this));
    btn_stop = named("btn_stop", new QPushButton(QStringLiteral("Остановить"), this));
    btn_save_report = named("btn_save_report", new QPushButton(QStringLiteral("Сохранить отчёт..."), this));
    btn_close = named("btn_close", new QPushButton(QStringLiteral("Закрыть"), this));
}

void FirmwareCampaignDialog::layout_widgets()
{
    auto *layout = new QVBoxLayout(this);
    auto *source_row = new QHBoxLayout;
    source_row->addWidget(lbl_source, 1);
    source_row->addWidget(btn_firmware_folder);
    source_row->addWidget(btn_download_latest);
    layout->addLayout(source_row);
    layout->addWidget(tree_devices, 1);
    auto *choice_row = new QHBoxLayout;
    choice_row->addWidget(btn_select_all);
    choice_row->addWidget(btn_select_none);
    choice_row->addSpacing(16);
    choice_row->addWidget(chb_first_alone);
    choice_row->addSpacing(16);
    choice_row->addWidget(chb_max_failures);
    choice_row->addWidget(spn_max_failures);
    choice_row->addStretch();
    layout->addLayout(choice_row);
    layout->addWidget(lbl_run);
    layout->addWidget(progress_run);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_save_report);
    buttons->addStretch();
    buttons->addWidget(btn_retry);
    buttons->addWidget(btn_start);
    buttons->addWidget(btn_stop);
    buttons->addWidget(btn_close);
    layout->addLayout(buttons);
}

void FirmwareCampaignDialog::setup_widgets()
{
    tree_devices->setColumnCount(COL_COUNT);
    tree_devices->setHeaderLabels({QStringLiteral("Устройство"), QStringLiteral("Адрес"), QStringLiteral("Серийный номер"),
                                   QStringLiteral("Версия"), QStringLiteral("Сигнатура"), QStringLiteral("Файл"),
                                   QStringLiteral("Версия файла"), QStringLiteral("Ход"), QStringLiteral("Состояние")});
    tree_devices->setSelectionMode(QAbstractItemView::NoSelection);
    tree_devices->setRootIsDecorated(false);
    tree_devices->setAccessibleName(QStringLiteral("Устройства по линиям"));
    tree_devices->header()->setStretchLastSection(true);
    lbl_source->setWordWrap(true);
    lbl_run->setWordWrap(true);
    chb_first_alone->setChecked(true);
    chb_first_alone->setToolTip(QStringLiteral("Первое выбранное устройство обновляется одно; остальные начинаются, "
                                               "только когда оно обновлено и сообщило версию файла."));
    // Off by default: a run goes on through failures on other lines unless told otherwise.
    spn_max_failures->setRange(1, 999);
    spn_max_failures->setValue(3);
    spn_max_failures->setSuffix(QStringLiteral(" ошибок"));
    spn_max_failures->setEnabled(false);
    spn_max_failures->setAccessibleName(QStringLiteral("Число ошибок, после которого обновление останавливается"));
    chb_max_failures->setToolTip(QStringLiteral("Когда столько устройств не удалось обновить, новые устройства не "
                                                "начинаются; прошиваемые сейчас заканчиваются."));
    progress_run->hide();
    lbl_run->hide();
    // Enter must not start a run.
    for (QPushButton *button : {btn_firmware_folder, btn_download_latest, btn_select_all, btn_select_none, btn_retry,
                                btn_start, btn_stop, btn_save_report, btn_close})
        button->setAutoDefault(false);
    connect(btn_firmware_folder, &QPushButton::clicked, this, &FirmwareCampaignDialog::choose_folder);
    connect(btn_download_latest, &QPushButton::clicked, this, &FirmwareCampaignDialog::download_latest);
    connect(btn_select_all, &QPushButton::clicked, this, [this] { set_all_chosen(true); });
    connect(btn_select_none, &QPushButton::clicked, this, [this] { set_all_chosen(false); });
    connect(btn_start, &QPushButton::clicked, this, &FirmwareCampaignDialog::start);
    connect(btn_retry, &QPushButton::clicked, this, &FirmwareCampaignDialog::retry_remaining);
    connect(chb_max_failures, &QCheckBox::toggled, this, [this] { update_buttons(); });
    connect(btn_stop, &QPushButton::clicked, this, &FirmwareCampaignDialog::stop);
    connect(btn_save_report, &QPushButton::clicked, this, &FirmwareCampaignDialog::save_report);
    connect(btn_close, &QPushButton::clicked, this, &FirmwareCampaignDialog::reject);
    connect(tree_devices, &QTreeWidget::itemChanged, this, &FirmwareCampaignDialog::on_item_changed);
    choose_folder_ = [this](const QString &title, const QString &start) {
        return QFileDialog::getExistingDirectory(this, title, dialog_start_folder(start), QFileDialog::ShowDirsOnly);
    };
    choose_report_file_ = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить отчёт"), proposed,
                                            QStringLiteral("CSV (*.csv);;All Files (*)"));
    };
}

void FirmwareCampaignDialog::set_folder_chooser(std::function<QString(const QString &, const QString &)> chooser)
{
    choose_folder_ = std::move(chooser);
}

void FirmwareCampaignDialog::set_report_file_chooser(std::function<QString(const QString &)> chooser)
{
    choose_report_file_ = std::move(chooser);
}

void FirmwareCampaignDialog::choose_folder()
{
    const QString folder = choose_folder_ ? choose_folder_(QStringLiteral("Выберите папку с прошивками"),
                                                           settings_ ? settings_->firmware_folder() : QString())
                                          : QString();
    if (folder.isEmpty())
        return;
    if (settings_)
        settings_->set_firmware_folder(folder);
    use_folder(folder);
}

void FirmwareCampaignDialog::use_folder(const QString &folder)
{
    const QStringList files = firmware_files_in(folder);
    choices_ = firmware_choices(plan_signatures(session_.devices().all_devices()), files);
    lbl_source->setText(QStringLiteral("Прошивки из папки: ") + QDir::toNativeSeparators(folder));
    log_message(QStringLiteral("📋 Прошивки для обновления из папки: %1 (файлов: %2)").arg(folder).arg(files.size()));
    rebuild();
}

void FirmwareCampaignDialog::download_latest()
{
    const QString folder = choose_folder_ ? choose_folder_(QStringLiteral("Выберите папку для сохранения прошивок"),
                                                           settings_ ? settings_->download_folder() : QString())
                                          : QString();
    if (folder.isEmpty())
        return;
    if (settings_)
        settings_->set_download_folder(folder);
    const QStringList signatures = plan_signatures(session_.devices().all_devices());
    downloading_ = true;
    lbl_source->setText(QStringLiteral("Скачивание последних прошивок (%1)…").arg(signatures.size()));
    update_buttons();
    LatestFirmwareJob *job = session_.download_latest_firmware(signatures, folder);
    download_ = job;
    connect(job, &LatestFirmwareJob::signature_done, this, [this, signatures](const QString &signature) {
        lbl_source->setText(QStringLiteral("Скачивание последних прошивок: готово %1 из %2 (%3)…")
                                .arg(signatures.indexOf(signature) + 1)
                                .arg(signatures.size())
                                .arg(signature));
    });
    connect(job, &DeviceJob::result, this, [this, job, folder] { on_downloaded(job->choices(), folder); });
}

void FirmwareCampaignDialog::on_downloaded(const QHash<QString, FirmwareChoice> &choices, const QString &folder)
{
    downloading_ = false;
    choices_ = choices;
    int failed = 0;
    for (const FirmwareChoice &choice : choices)
        failed += choice.file.isEmpty() ? 1 : 0;
    lbl_source->setText(QStringLiteral("Последние прошивки, скачанные в %1%2")
                            .arg(QDir::toNativeSeparators(folder),
                                 failed ? QStringLiteral(" (не скачано: %1)").arg(failed) : QString()));
    rebuild();
}

void FirmwareCampaignDialog::rebuild()
{
    plan_ = session_.firmware_plan(choices_);
    reports_.clear();
    if (choices_.isEmpty())
        lbl_source->setText(QStringLiteral("Выберите папку с прошивками или скачайте последние."));
    fill_tree();
}

void FirmwareCampaignDialog::fill_tree()
{
    filling_ = true;
    tree_devices->clear();
    items_.clear();
    QTreeWidgetItem *line_item = nullptr;
    QString line;
    for (int index = 0; index < plan_.size(); ++index) {
        const FirmwarePlanRow &row = plan_[index];
        if (!line_item || row.line() != line) {
            line = row.line();
            line_item = new QTreeWidgetItem(tree_devices);
            line_item->setFirstColumnSpanned(true);
            line_item->setFlags(Qt::ItemIsEnabled);
            QFont bold = line_item->font(COL_MODEL);
            bold.setBold(true);
            line_item->setFont(COL_MODEL, bold);
            line_item->setText(COL_MODEL, QStringLiteral("Порт %1, скорость %2")
                                               .arg(row.device.text(&DeviceRecord::port), row.device.text(&DeviceRecord::baud_rate)));
            line_item->setExpanded(true);
        }
        auto *item = new QTreeWidgetItem(line_item);
        items_ << item;
        item->setText(COL_MODEL, row.device.text(&DeviceRecord::model));
        item->setText(COL_ADDRESS, row.device.text(&DeviceRecord::modbus_id));
        item->setText(COL_SERIAL, row.device.text(&DeviceRecord::serial_dec));
        item->setText(COL_SIGNATURE, row.device.text(&DeviceRecord::signature).isEmpty()
                                         ? NOT_AVAILABLE
                                         : row.device.text(&DeviceRecord::signature));
        item->setText(COL_FILE, QFileInfo(row.file).fileName());
        QString file_tip = QDir::toNativeSeparators(row.file);
        if (!row.near_misses.isEmpty())
            file_tip += (file_tip.isEmpty() ? QString() : QStringLiteral("\n"))
                + QStringLiteral("Не подходят (файлы других моделей): ") + row.near_misses.join(QStringLiteral(", "));
        item->setToolTip(COL_FILE, file_tip);
        item->setText(COL_FILE_VERSION, row.file_version);
        item->setCheckState(COL_MODEL, row.chosen ? Qt::Checked : Qt::Unchecked);
        // A greyed row cannot be chosen.
        item->setFlags(row.available() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
        // As tall with a bar as without.
        item->setSizeHint(COL_PROGRESS, QSize(0, PROGRESS_BAR_HEIGHT + 2));
        show_row(index);
    }
    for (int column = 0; column < COL_COUNT - 1; ++column)
        tree_devices->resizeColumnToContents(column);
    // Room for a version that changes during the run, and for a bar.
    const int version_width = tree_devices->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00 → 00.00.00")) + 16;
    tree_devices->setColumnWidth(COL_VERSION, std::max(tree_devices->columnWidth(COL_VERSION), version_width));
    tree_devices->setColumnWidth(COL_PROGRESS, 100);
    filling_ = false;
    update_buttons();
}

void FirmwareCampaignDialog::show_row(int index)
{
    const FirmwarePlanRow &row = plan_[index];
    QTreeWidgetItem *item = items_[index];
    const bool reported = index < reports_.size();
    const FirmwareCampaignJob::Report report = reported ? reports_[index] : FirmwareCampaignJob::Report();
    QString version = row.device.text(&DeviceRecord::firmware);
    if (reported && !report.version_after.isEmpty() && report.version_after != report.version_before)
        version = QStringLiteral("%1 → %2").arg(report.version_before, report.version_after);
    item->setText(COL_VERSION, version.isEmpty() ? NOT_AVAILABLE : version);
    QString status;
    if (!row.available())
        status = row.unavailable;
    else if (reported && (running_ || report.state != State::Pending))
        status = firmware_report_text(report) + (report.reason.isEmpty() ? QString() : QStringLiteral(": ") + report.reason);
    else
        status = row.chosen ? QStringLiteral("будет обновлено") : QStringLiteral("не выбрано");
    item->setText(COL_STATUS, status);
    item->setToolTip(COL_STATUS, status);
    const QColor colour = !reported                        ? QColor()
        : report.state == State::Updated                   ? QColor(0x1b, 0x7f, 0x3b)
        : report.state == State::Failed                    ? QColor(0xb0, 0x00, 0x20)
        : device_under_way(report.state)                          ? QColor(0x00, 0x5a, 0x9e)
                                                           : QColor();
    item->setForeground(COL_STATUS, colour.isValid() ? QBrush(colour) : QBrush());
    // The view shows its item widgets itself: a row without a bar has none.
    const bool with_bar = reported && (device_under_way(report.state) || report.state == State::Updated || report.state == State::Failed);
    auto *bar = qobject_cast<QProgressBar *>(tree_devices->itemWidget(item, COL_PROGRESS));
    if (with_bar && !bar) {
        bar = new QProgressBar(tree_devices);
        bar->setRange(0, 100);
        bar->setMaximumHeight(PROGRESS_BAR_HEIGHT);
        bar->setAccessibleName(QStringLiteral("Ход обновления: ") + device_name(row.device, NameBy::Port));
        tree_devices->setItemWidget(item, COL_PROGRESS, bar);
    } else if (!with_bar && bar) {
        tree_devices->removeItemWidget(item, COL_PROGRESS);
        bar = nullptr;
    }
    if (bar)
        bar->setValue(report.state == State::Updated ? 100 : report.progress);
}

void FirmwareCampaignDialog::set_all_chosen(bool chosen)
{
    filling_ = true;
    for (int index = 0; index < plan_.size(); ++index) {
        if (!plan_[index].available())
            continue;
        plan_[index].chosen = chosen;
        items_[index]->setCheckState(COL_MODEL, chosen ? Qt::Checked : Qt::Unchecked);
        show_row(index);
    }
    filling_ = false;
    update_buttons();
}

void FirmwareCampaignDialog::on_item_changed(QTreeWidgetItem *item, int column)
{
    if (filling_ || column != COL_MODEL)
        return;
    const qsizetype index = items_.indexOf(item);
    if (index < 0 || running_)
        return;
    plan_[index].chosen = item->checkState(COL_MODEL) == Qt::Checked;
    show_row(static_cast<int>(index));
    update_buttons();
}

void FirmwareCampaignDialog::update_buttons()
{
    int chosen = 0;
    for (const FirmwarePlanRow &row : std::as_const(plan_))
        chosen += row.available() && row.chosen ? 1 : 0;
    const bool idle = !running_ && !downloading_;
    btn_firmware_folder->setEnabled(idle);
    btn_download_latest->setEnabled(idle);
    btn_select_all->setEnabled(idle);
    btn_select_none->setEnabled(idle);
    chb_first_alone->setEnabled(idle);
    chb_max_failures->setEnabled(idle);
    spn_max_failures->setEnabled(idle && chb_max_failures->isChecked());
    btn_retry->setEnabled(idle && !remaining_.isEmpty());
    btn_start->setEnabled(idle && chosen > 0);
    btn_stop->setEnabled(running_ && job_ && !job_->is_stopping());
    btn_save_report->setEnabled(!running_ && !reports_.isEmpty());
    // A flag change is told as an item change, which would come back here.
    const bool was_filling = std::exchange(filling_, true);
    for (int index = 0; index < items_.size(); ++index) {
        const bool checkable = idle && plan_[index].available();
        const Qt::ItemFlags flags = plan_[index].available()
            ? (Qt::ItemIsEnabled | (checkable ? Qt::ItemIsUserCheckable : Qt::NoItemFlags))
            : Qt::NoItemFlags;
        if (items_[index]->flags() != flags)
            items_[index]->setFlags(flags);
    }
    filling_ = was_filling;
    if (!running_)
        btn_start->setText(QStringLiteral("Начать (%1)").arg(chosen));
}

void FirmwareCampaignDialog::start()
{
    if (running_)
        return;
    QStringList ports;
    for (const FirmwarePlanRow &row : std::as_const(plan_)) {
        const QString port = row.device.text(&DeviceRecord::port);
        if (row.available() && row.chosen && !ports.contains(port))
            ports << port;
    }
    for (const QString &port : std::as_const(ports)) {
        if (refuse_inaccessible_port(this, port))
            return;
    }
    const std::optional<int> max_failures =
        chb_max_failures->isChecked() ? std::optional<int>(spn_max_failures->value()) : std::nullopt;
    FirmwareCampaignJob *job = session_.update_firmware_campaign(plan_, chb_first_alone->isChecked(), max_failures);
    job_ = job;
    running_ = true;
    reports_ = job->reports();
    int chosen = 0;
    for (const FirmwarePlanRow &row : std::as_const(plan_))
        chosen += row.available() && row.chosen ? 1 : 0;
    progress_run->setRange(0, chosen);
    progress_run->setValue(0);
    progress_run->setFormat(QStringLiteral("%v из %m"));
    progress_run->show();
    lbl_run->setText(QStringLiteral("Обновление прошивок: устройств %1. Если закрыть это окно, обновление остановится "
                                    "после устройств, которые прошиваются сейчас.")
                         .arg(chosen));
    lbl_run->show();
    connect(job, &FirmwareCampaignJob::device_changed, this, &FirmwareCampaignDialog::on_device_changed);
    connect(job, &DeviceJob::result, this, [this, job](DeviceJob::Outcome outcome) { on_run_ended(*job, outcome); });
    // Ended without a result: the window was closed and its work ended.
    connect(job, &DeviceJob::finished, this, &FirmwareCampaignDialog::on_run_gone);
    update_buttons();
}

void FirmwareCampaignDialog::retry_remaining()
{
    if (running_ || remaining_.isEmpty())
        return;
    const auto among = [](const QList<DeviceRecord> &devices, const DeviceRecord &device) {
        return std::any_of(devices.cbegin(), devices.cend(), [&device](const DeviceRecord &listed) { return listed.same_device(device); });
    };
    // Checked again: a device that still has no file or still shares its address stays unavailable, with its reason.
    plan_ = session_.firmware_plan(choices_);
    for (FirmwarePlanRow &row : plan_) {
        if (among(remaining_, row.device)) {
            row.chosen = row.available();
        } else if (among(done_, row.device) && !row.up_to_date()) {
            row.chosen = false;
            row.not_chosen_reason = QStringLiteral("обновлено в прежнем запуске");
            row.not_chosen_code = QStringLiteral("retry_done");
        }
    }
    log_message(QStringLiteral("🔁 Повтор обновления для оставшихся устройств: %1").arg(remaining_.size()));
    reports_.clear();
    fill_tree();
    start();
}

void FirmwareCampaignDialog::on_device_changed(int index)
{
    if (!job_ || index >= plan_.size())
        return;
    reports_ = job_->reports();
    show_row(index);
    if (device_under_way(reports_[index].state))
        tree_devices->scrollToItem(items_[index]);
    int done = 0;
    for (int i = 0; i < plan_.size(); ++i) {
        const State state = reports_[i].state;
        if (plan_[i].available() && plan_[i].chosen && state != State::Pending && !device_under_way(state))
            ++done;
    }
    progress_run->setValue(done);
}

void FirmwareCampaignDialog::stop()
{
    if (!running_ || !job_)
        return;
    job_->stop();
    lbl_run->setText(QStringLiteral("Обновление остановится после устройств, которые прошиваются сейчас."));
    update_buttons();
}

void FirmwareCampaignDialog::reject()
{
    // The run's report is what the dialog is for: it stays until the run has ended.
    if (running_) {
        stop();
        return;
    }
    QDialog::reject();
    deleteLater();
}

QString FirmwareCampaignDialog::summary_text() const
{
    QHash<QString, int> outcomes;
    for (const FirmwareCampaignJob::Report &report : reports_)
        ++outcomes[firmware_outcome_code(report)];
    const auto count = [&outcomes](const char *code) { return outcomes.value(QLatin1String(code)); };
    QString headline = QStringLiteral("Обновление прошивок завершено.");
    if (count("failed") > 0)
        headline = QStringLiteral("Обновление прошивок завершено с ошибками.");
    else if (count("not_started") > 0)
        headline = QStringLiteral("Обновление прошивок остановлено.");
    QString text = headline + QStringLiteral("\n\nОбновлено: %1\nНе требуется: %2\nПропущено: %3\nНе удалось: %4")
                                  .arg(count("updated"))
                                  .arg(count("unchanged"))
                                  .arg(count("skipped"))
                                  .arg(count("failed"));
    for (int index = 0; index < reports_.size(); ++index) {
        if (reports_[index].state == State::Failed)
            text += QStringLiteral("\n    %1: %2").arg(device_name(plan_[index].device, NameBy::Port), reports_[index].reason);
    }
    return text + QStringLiteral("\nНе начато: %1").arg(count("not_started"));
}

void FirmwareCampaignDialog::on_run_ended(const FirmwareCampaignJob &job, DeviceJob::Outcome outcome)
{
    running_ = false;
    if (outcome == DeviceJob::Outcome::Busy || outcome == DeviceJob::Outcome::Unchanged) {
        reports_.clear();
        progress_run->hide();
        lbl_run->setText(QStringLiteral("Обновление не началось: выполняется другая операция."));
        fill_tree();
        return;
    }
    reports_ = job.reports();
    remaining_.clear();
    done_.clear();
    for (int index = 0; index < plan_.size(); ++index) {
        const QString outcome = firmware_outcome_code(reports_[index]);
        const bool done = outcome == QLatin1String("updated") || outcome == QLatin1String("unchanged");
        (done ? done_ : remaining_) << plan_[index].device;
    }
    // The next run starts from what the devices run now: an updated device is no longer chosen.
    for (int index = 0; index < plan_.size(); ++index) {
        const FirmwareCampaignJob::Report &report = reports_[index];
        if (!report.version_after.isEmpty())
            plan_[index].device.firmware = report.version_after;
        if (report.state == State::Updated) {
            plan_[index].chosen = false;
            filling_ = true;
            items_[index]->setCheckState(COL_MODEL, Qt::Unchecked);
            filling_ = false;
        }
        show_row(index);
    }
    const QString summary = summary_text();
    lbl_run->setText(summary.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" Отчёт можно сохранить."));
    update_buttons();
    QWidget *box_parent = isVisible() ? static_cast<QWidget *>(this) : parentWidget();
    const QString title = QStringLiteral("Обновление прошивок");
    if (job.count(State::Failed) > 0)
        CustomMessageBox::critical(box_parent, title, summary);
    else if (job.count(State::NotStarted) > 0)
        CustomMessageBox::warning(box_parent, title, summary);
    else
        CustomMessageBox::information(box_parent, title, summary);
}

void FirmwareCampaignDialog::on_run_gone()
{
    if (!running_)
        return;
    running_ = false;
    QDialog::reject();
    deleteLater();
}

void FirmwareCampaignDialog::save_report()
{
    if (reports_.isEmpty())
        return;
    const QString folder = dialog_start_folder(settings_ ? settings_->save_folder() : QString());
    const QString proposed = QDir(folder).filePath(report_file_name(QDateTime::currentDateTime()));
    const QString path = choose_report_file_ ? choose_report_file_(proposed) : QString();
    if (path.isEmpty())
        return;
    const QList<QStringList> rows = firmware_report_rows(plan_, reports_);
    if (const std::optional<QString> error = save_file_atomically(path, device_list_csv(firmware_report_headers(), rows))) {
        log_message(QStringLiteral("❌ Не удалось сохранить отчёт об обновлении прошивок в %1: %2").arg(path, *error));
        CustomMessageBox::critical(this, QStringLiteral("Ошибка сохранения"),
                                   QStringLiteral("Не удалось сохранить отчёт:\n\n%1\n\n%2").arg(path, *error));
        return;
    }
    if (settings_)
        settings_->set_save_folder(QFileInfo(path).absolutePath());
    log_message(QStringLiteral("💾 Отчёт об обновлении прошивок сохранён: %1 (устройств: %2)").arg(path).arg(rows.size()));
    lbl_run->setText(QStringLiteral("Отчёт сохранён: ") + QDir::toNativeSeparators(path));
}
