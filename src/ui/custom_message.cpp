#include "ui/custom_message.h"

#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/jobs/job_failure.h"
#include "core/rules/device_rules.h"
#include "core/process/port_lock.h"
#include "core/process/process_manager.h"
#include "ui/failure_notifier.h"

#include <QDir>

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace {
bool boxes_shown = true;

void prepare_box(QMessageBox &box, const QString &icon_id)
{
    // Texts carry what devices, tools and files report: never markup.
    box.setTextFormat(Qt::PlainText);
    const QString path = ICON_PATHS().value(icon_id);
    if (QFileInfo::exists(path))
        box.setWindowIcon(QIcon(path));
    log_message(QStringLiteral("Путь к файлу иконки: ") + path);
}

int show_box(QWidget *parent, QMessageBox::Icon icon, const QString &icon_id, const QString &title,
             const QString &text)
{
    if (!boxes_shown)
        return QMessageBox::Ok;
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    prepare_box(box, icon_id);
    return box.exec();
}
} // namespace

bool show_job_failure(QWidget *parent, const DeviceJob &job)
{
    const JobFailure failure = describe_job_failure(job);
    switch (failure.error) {
    case DeviceJob::Error::PortHeld:
        CustomMessageBox::warning(parent, failure.title, failure.text);
        return true;
    case DeviceJob::Error::ToolNotStarted:
        if (job.command().isEmpty())
            return false;
        CustomMessageBox::critical(parent, failure.title, failure.text);
        return true;
    default:
        return false;
    }
}

int CustomMessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    return show_box(parent, QMessageBox::Information, QStringLiteral("info_icon"), title, text);
}

int CustomMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    return show_box(parent, QMessageBox::Warning, QStringLiteral("warning_icon"), title, text);
}

int CustomMessageBox::critical(QWidget *parent, const QString &title, const QString &text)
{
    // Before the box waits for its answer: the window shows the mark behind it.
    FailureNotifier::instance().report_failure();
    return show_box(parent, QMessageBox::Critical, QStringLiteral("error_icon"), title, text);
}

int CustomMessageBox::question(QWidget *parent, const QString &title, const QString &text)
{
    return show_box(parent, QMessageBox::Question, QStringLiteral("question_icon"), title, text);
}

bool CustomMessageBox::ask_yes_no(QWidget *parent, const QString &title, const QString &text)
{
    if (!boxes_shown)
        return false;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    // The safe answer is the default and what Escape or closing the box gives.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    // The window's buttons all look alike; the safe default must stand out.
    box.setStyleSheet(QStringLiteral("QPushButton:default { border: 2px solid #ffb900; }"));
    prepare_box(box, QStringLiteral("question_icon"));
    box.exec();
    return box.clickedButton() == yes;
}

void CustomMessageBox::set_shown(bool shown)
{
    boxes_shown = shown;
}

bool refuse_inaccessible_port(QWidget *parent, const QString &port)
{
    const std::optional<Refusal> refusal = port_access_refusal(port);
    if (!refusal)
        return false;
    log_message(refusal->log_line);
    CustomMessageBox::critical(parent, refusal->title, refusal->text);
    return true;
}
