/*
 * Holds the firmware file choice, the download steps the user sees and the checks made before an
 * update; the transfers themselves are left to the receivers of its signals. A download starts in
 * download_firmware, which shows the busy state, then asks for a folder and emits
 * download_folder_chosen. It ends in show_download_result, which must be called for success and
 * failure alike, because that is where the buttons come back. Updates and downloads share one busy
 * state, kept by set_update_in_progress. Both folder choices are remembered through settings_ when
 * it is set.
 */
#include "ui/tabs/groups_device_search/device_components/device_update_group.h"

#include "core/app/app_settings.h"
#include "core/rules/device_rules.h"
#include "core/tools/firmware_files.h"
#include "core/log/log.h"
#include "ui/custom_message.h"
#include "core/app/constants.h"
#include "ui/accessibility.h"
#include "ui/dialog_folders.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

DeviceUpdateGroup::DeviceUpdateGroup(QWidget *parent)
    : QGroupBox(QStringLiteral("Обновление устройства"), parent)
{
    // The widgets are created first; layout and setup use their pointers unchecked.
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void DeviceUpdateGroup::create_widgets()
{
    lbl_firmware_file = named("lbl_firmware_file", new QLabel(QStringLiteral("Файл прошивки:"), this));
    le_firmware_file = named("le_firmware_file", new QLineEdit(this));
    btn_select_firmware = named("btn_select_firmware", new QPushButton(QStringLiteral("Выбрать файл..."), this));
    lbl_compatibility = named("lbl_compatibility", new QLabel(this));
    progress_update = named("progress_update", new QProgressBar(this));
    btn_download_firmware = named("btn_download_firmware", new QPushButton(QStringLiteral("Скачать прошивку"), this));
    btn_update_firmware = named("btn_update_firmware", new QPushButton(QStringLiteral("Обновить прошивку"), this));
    btn_update_all = named("btn_update_all", new QPushButton(QStringLiteral("Обновить все..."), this));
}

void DeviceUpdateGroup::layout_widgets()
{
    auto *grid = new QGridLayout(this);
    grid->addWidget(lbl_firmware_file, 0, 0);
    auto *file_row = new QHBoxLayout;
    file_row->addWidget(le_firmware_file);
    file_row->addWidget(btn_select_firmware);
    grid->addLayout(file_row, 1, 0);
    grid->addWidget(lbl_compatibility, 2, 0);
    grid->addWidget(progress_update, 3, 0);
    auto *button_row = new QHBoxLayout;
    button_row->addWidget(btn_download_firmware);
    button_row->addWidget(btn_update_firmware);
    grid->addLayout(button_row, 4, 0);
    grid->addWidget(btn_update_all, 5, 0);
    grid->setColumnStretch(0, 0);
    // Row 6 is empty and takes the spare height, so the rows above do not spread apart.
    grid->setRowStretch(6, 1);
}

void DeviceUpdateGroup::setup_widgets()
{
    setAccessibleName(title());
    // The verdict is shown literally; with the default format, text that looks like markup would
    // be rendered as rich text.
    lbl_compatibility->setTextFormat(Qt::PlainText);
    name_by_label(lbl_firmware_file, le_firmware_file);
    progress_update->setAccessibleName(QStringLiteral("Ход обновления прошивки"));
    le_firmware_file->setReadOnly(true);
    // Their space stays while hidden, so nothing under them moves when they appear.
    for (QWidget *widget : std::initializer_list<QWidget *>{lbl_compatibility, progress_update}) {
        // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
    lbl_compatibility->hide();
    // The filter catches later font and style changes; the direct call after it sets the height
    // for the present ones.
    lbl_compatibility->installEventFilter(this);
    keep_verdict_height();
    progress_update->setRange(0, 100);
    progress_update->setValue(0);
    progress_update->hide();
    connect(btn_select_firmware, &QPushButton::clicked, this, &DeviceUpdateGroup::on_select_firmware);
    connect(btn_update_firmware, &QPushButton::clicked, this, &DeviceUpdateGroup::on_update_firmware);
    connect(btn_download_firmware, &QPushButton::clicked, this, &DeviceUpdateGroup::on_download_firmware);
    connect(btn_update_all, &QPushButton::clicked, this, &DeviceUpdateGroup::on_update_all);
    // The settings are read when the dialog opens, not here, so set_settings may be called after
    // construction. Without settings the start folder is worked out from an empty path.
    choose_firmware_file_ = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Выберите файл прошивки"),
                                            dialog_start_folder(settings_ ? settings_->firmware_folder() : QString()),
                                            QStringLiteral("Firmware Files (*.wbfw);;All Files (*)"));
    };
    choose_download_folder_ = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Выберите папку для сохранения прошивки"),
                                                 dialog_start_folder(settings_ ? settings_->download_folder() : QString()),
                                                 QFileDialog::ShowDirsOnly);
    };
}

// Measures the label again when its font or style changes, and on Polish, which comes before it is
// first shown. The event is then passed to the base class, so the label still receives it. Setting
// a fixed height raises none of these three events, so this does not loop.
bool DeviceUpdateGroup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lbl_compatibility
        && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::Polish))
        keep_verdict_height();
    return QGroupBox::eventFilter(watched, event);
}

void DeviceUpdateGroup::keep_verdict_height()
{
    // One height, shown or hidden, with the marks or without: the marks may come from a taller font, and an
    // empty label may ask for more than a line of text does.
    int height = 0;
    for (const QString &text : {QStringLiteral("✅ ❌ Прошивка"), QString()}) {
        // The probe stands in for the real label, whose text and visibility stay untouched. It
        // needs the same font and style sheet to give the same size hint.
        QLabel probe(text);
        probe.setFont(lbl_compatibility->font());
        probe.setStyleSheet(lbl_compatibility->styleSheet());
        // The larger hint wins: if the marked text asked for 18 pixels and the empty label for 22,
        // the height would be 22 in both cases.
        height = std::max(height, probe.sizeHint().height());
    }
    lbl_compatibility->setFixedHeight(height);
}

// Returns the chosen path, or nothing when the choice is cancelled; in that case the file shown
// before and the remembered folder stay as they were.
std::optional<QString> DeviceUpdateGroup::choose_firmware_file()
{
    const QString path = choose_firmware_file_ ? choose_firmware_file_() : QString();
    if (path.isEmpty())
        return std::nullopt;
    set_firmware_file(path);
    log_message(QStringLiteral("✅ Выбран файл прошивки: ") + path);
    // Only the folder is kept: for /fw/a.wbfw that is /fw, where the next dialog can start.
    if (settings_)
        settings_->set_firmware_folder(QFileInfo(path).absolutePath());
    return path;
}

void DeviceUpdateGroup::set_settings(AppSettings *settings)
{
    // Null is allowed and means that folders are not remembered. Settings that are given must stay
    // alive as long as this group may use them.
    settings_ = settings;
}

void DeviceUpdateGroup::set_firmware_file_chooser(std::function<QString()> chooser)
{
    // Replaces the file dialog. An empty function, or one that returns an empty path, counts as a
    // cancelled choice.
    choose_firmware_file_ = std::move(chooser);
}

void DeviceUpdateGroup::set_download_folder_chooser(std::function<QString()> chooser)
{
    choose_download_folder_ = std::move(chooser);
}

QString DeviceUpdateGroup::get_firmware_file() const
{
    return le_firmware_file->text();
}

void DeviceUpdateGroup::set_firmware_file(const QString &path)
{
    le_firmware_file->setText(path);
}

void DeviceUpdateGroup::clear_firmware_file()
{
    le_firmware_file->clear();
}

// Switches between busy and idle. Idle enables all three buttons, restores the caption and sets
// the bar back to 0, whatever the state was before.
void DeviceUpdateGroup::set_update_in_progress(bool in_progress, int progress)
{
    btn_update_firmware->setEnabled(!in_progress);
    btn_select_firmware->setEnabled(!in_progress);
    btn_download_firmware->setEnabled(!in_progress);
    progress_update->setVisible(in_progress);
    if (in_progress) {
        btn_update_firmware->setText(QStringLiteral("Обновление..."));
        progress_update->setValue(progress);
    } else {
        btn_update_firmware->setText(QStringLiteral("Обновить прошивку"));
        progress_update->setValue(0);
    }
}

void DeviceUpdateGroup::update_progress(int value)
{
    // Values outside the bar's range are dropped rather than clamped: 0 and 100 are shown, while
    // -1 and 101 leave the bar as it is.
    if (value < 0 || value > 100)
        return;
    progress_update->setValue(value);
}

// An absent text hides the label, which keeps its old text and its space in the layout.
void DeviceUpdateGroup::show_compatibility(const std::optional<QString> &text)
{
    if (text)
        lbl_compatibility->setText(*text);
    lbl_compatibility->setVisible(text.has_value());
}

void DeviceUpdateGroup::allow_update(bool allowed)
{
    // The same flag is written by set_update_in_progress, so the later call decides.
    btn_update_firmware->setEnabled(allowed);
}

void DeviceUpdateGroup::set_download_in_progress(bool in_progress)
{
    set_update_in_progress(in_progress);
    // Must follow the call above, which has just given the button the caption of an update.
    // Leaving the busy state needs no extra step, as the idle caption is restored there.
    if (in_progress)
        btn_update_firmware->setText(QStringLiteral("Скачивание..."));
}

void DeviceUpdateGroup::download_firmware(const QString &signature, std::chrono::milliseconds start_delay)
{
    set_download_in_progress(true);
    // The folder is asked for from the event loop, which gives the busy state a chance to be drawn
    // first. The signature is captured by value because the caller's string may be gone by then,
    // and with this as context the call is dropped if the group is destroyed.
    QTimer::singleShot(start_delay, this, [this, signature] { choose_download_folder(signature); });
}

void DeviceUpdateGroup::choose_download_folder(const QString &signature)
{
    const QString folder = choose_download_folder_ ? choose_download_folder_() : QString();
    // Cancelling ends the download as a failure, so the user gets a message and the buttons are
    // enabled again.
    if (folder.isEmpty()) {
        show_download_result(false, QString(), QStringLiteral("Отменено пользователем"));
        return;
    }
    if (settings_)
        settings_->set_download_folder(folder);
    // The busy state stays on from here until show_download_result is called.
    emit download_folder_chosen(signature, folder);
}

// The path is used only on success; the message is shown and logged in both cases, as the detail
// of the success or the reason for the failure.
void DeviceUpdateGroup::show_download_result(bool succeeded, const QString &file_path, const QString &message)
{
    if (succeeded) {
        // The path is in place before the signal goes out, so a receiver that calls
        // get_firmware_file already sees the new file.
        set_firmware_file(file_path);
        log_message(QStringLiteral("✅ Прошивка успешно скачана: ") + message);
        CustomMessageBox::warning(this, QStringLiteral("Скачивание прошивки"),
                                  QStringLiteral("Прошивка успешно скачана!\n\n") + message);
        emit firmware_downloaded(file_path);
    } else {
        log_message(QStringLiteral("❌ Ошибка скачивания: ") + message);
        CustomMessageBox::warning(this, QStringLiteral("Ошибка скачивания"),
                                  QStringLiteral("Не удалось скачать прошивку:\n\n") + message);
    }
    // Comes last, so the buttons stay disabled until the message has been shown and the signal
    // sent.
    set_download_in_progress(false);
}

// True means the update must not start and the user has already been told why, so the caller needs
// no message of its own. The checks stop at the first failure, and the device comes first because
// the last check reads its signature.
bool DeviceUpdateGroup::refuse_update(const std::optional<DeviceRecord> &device)
{
    if (!device) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбрано устройство"),
                                  QStringLiteral("Пожалуйста, выберите устройство для обновления прошивки."));
        return true;
    }
    const QString firmware_file = get_firmware_file();
    if (firmware_file.isEmpty()) {
        CustomMessageBox::warning(this, QStringLiteral("Не выбран файл прошивки"),
                                  QStringLiteral("Пожалуйста, выберите файл прошивки для обновления."));
        return true;
    }
    // The rule compares the device's signature text with the chosen file and returns a ready title
    // and text when it refuses.
    if (const std::optional<Refusal> refusal = firmware_choice_refusal(device->text(&DeviceRecord::signature), firmware_file)) {
        CustomMessageBox::warning(this, refusal->title, refusal->text);
        return true;
    }
    return false;
}
