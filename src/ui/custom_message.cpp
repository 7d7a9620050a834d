#include "ui/custom_message.h"

#include "core/constants.h"
#include "core/log.h"

#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

namespace {
int show_box(QWidget *parent, QMessageBox::Icon icon, const QString &icon_id, const QString &title,
             const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Texts carry what devices, tools and files report: never markup.
    box.setTextFormat(Qt::PlainText);
    const QString path = ICON_PATHS().value(icon_id);
    if (QFileInfo::exists(path))
        box.setWindowIcon(QIcon(path));
    log_message(QStringLiteral("Путь к файлу иконки: ") + path);
    return box.exec();
}
} // namespace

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
    return show_box(parent, QMessageBox::Critical, QStringLiteral("error_icon"), title, text);
}

int CustomMessageBox::question(QWidget *parent, const QString &title, const QString &text)
{
    return show_box(parent, QMessageBox::Question, QStringLiteral("question_icon"), title, text);
}
