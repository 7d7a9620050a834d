#include "ui/tabs/log_tab.h"

#include "core/log/log.h"
#include "core/app/log_record.h"
#include "core/devices/device_list.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

LogTab::LogTab(LogRecord &record, QWidget *parent)
    : QWidget(parent)
    , record_(record)
    , next_number_(record.first_number())
{
    create_widgets();
    layout_widgets();
    setup_widgets();
}

void LogTab::create_widgets()
{
    txt_log = named("txt_log", new QPlainTextEdit(this));
    chb_problems_only = named("chb_problems_only", new QCheckBox(QStringLiteral("Только ошибки и предупреждения"), this));
    btn_save_log = named("btn_save_log", new QPushButton(QStringLiteral("Сохранить журнал..."), this));
    btn_open_log_folder = named("btn_open_log_folder", new QPushButton(QStringLiteral("Открыть папку журнала"), this));
    btn_clear_log = named("btn_clear_log", new QPushButton(QStringLiteral("Очистить"), this));
}

void LogTab::layout_widgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(txt_log, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(chb_problems_only);
    row->addStretch(1);
    row->addWidget(btn_save_log);
    row->addWidget(btn_open_log_folder);
    row->addWidget(btn_clear_log);
    layout->addLayout(row);
}

namespace {
// Of fixed pitch as the eye sees it: some systems name as their fixed font one that is not (or the font
// matching falls back to a proportional one), so the glyphs' widths decide.
bool looks_fixed(const QFont &font)
{
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiii")) == metrics.horizontalAdvance(QStringLiteral("WWWW"));
}

QFont fixed_pitch_font()
{
    QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    system.setStyleHint(QFont::TypeWriter);
    system.setFixedPitch(true);
    if (looks_fixed(system))
        return system;
    for (const char *family : {"Consolas", "DejaVu Sans Mono", "Liberation Mono", "Courier New", "Noto Mono", "monospace"}) {
        QFont candidate(QString::fromLatin1(family), system.pointSize());
        candidate.setStyleHint(QFont::TypeWriter);
        if (looks_fixed(candidate))
            return candidate;
    }
    return system;
}

// The line as the view shows it, as one line of the view: the text view would also end a line at the carriage
// returns a line keeps before its line break, and at the characters it takes for the end of a paragraph.
QString view_text(const LogLine &line)
{
    QString text = line.as_in_file();
    while (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    for (QChar &c : text) {
        const char16_t unit = c.unicode();
        if (unit == QChar::ParagraphSeparator || unit == QChar::LineSeparator || unit == 0xFDD0 || unit == 0xFDD1)
            c = QLatin1Char(' ');
    }
    return text;
}
} // namespace

void LogTab::setup_widgets()
{
    txt_log->setReadOnly(true);
    // A log line is one line: long command lines scroll sideways instead of breaking.
    txt_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The window makes text fields bold; a screenful of bold log is hard to read.
    txt_log->setStyleSheet(QStringLiteral("QPlainTextEdit { font-weight: normal; }"));
    txt_log->setAccessibleName(QStringLiteral("Журнал"));
    txt_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    batch_timer_.setSingleShot(true);
    batch_timer_.setInterval(LOG_VIEW_BATCH_INTERVAL_MS);
    choose_save_file_ = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить журнал"), proposed,
                                            QStringLiteral("Журнал (*.log)"));
    };

    QScrollBar *bar = txt_log->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!scrolling_)
            following_ = value >= bar->maximum();
    });
    // The range grows with new lines and changes with the view's size: the end stays in sight.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (following_ && !scrolling_)
            scroll_to(maximum);
    });
    connect(&record_, &LogRecord::appended, this, &LogTab::on_lines_added);
    connect(&batch_timer_, &QTimer::timeout, this, &LogTab::show_new_lines);
    connect(chb_problems_only, &QCheckBox::toggled, this, &LogTab::show_all_lines);
    connect(btn_save_log, &QPushButton::clicked, this, &LogTab::save_log);
    connect(btn_open_log_folder, &QPushButton::clicked, this, &LogTab::open_log_folder);
    connect(btn_clear_log, &QPushButton::clicked, this, &LogTab::clear_log);
}

void LogTab::set_save_file_chooser(std::function<QString(const QString &)> chooser)
{
    choose_save_file_ = std::move(chooser);
}

void LogTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!font_chosen_) {
        txt_log->setFont(fixed_pitch_font());
        font_chosen_ = true;
    }
    show_new_lines();
}

void LogTab::on_lines_added()
{
    // A hidden tab costs the logging nothing: showEvent catches up.
    if (isVisible() && !batch_timer_.isActive())
        batch_timer_.start();
}

bool LogTab::passes_filter(const LogLine &line) const
{
    return !chb_problems_only->isChecked() || line.problem;
}

void LogTab::scroll_to(int value)
{
    scrolling_ = true;
    txt_log->verticalScrollBar()->setValue(value);
    scrolling_ = false;
}

void LogTab::show_new_lines()
{
    batch_timer_.stop();
    const QList<LogLine> lines = record_.lines_from(next_number_);
    const qint64 first_kept = record_.first_number();
    if (!lines.isEmpty())
        next_number_ = lines.last().number + 1;
    QStringList texts;
    for (const LogLine &line : lines) {
        if (passes_filter(line)) {
            texts << view_text(line);
            shown_numbers_.push_back(line.number);
        }
    }
    int dropped = 0;
    while (!shown_numbers_.empty() && shown_numbers_.front() < first_kept) {
        shown_numbers_.pop_front();
        ++dropped;
    }
    if (texts.isEmpty() && dropped == 0)
        return;

    QScrollBar *bar = txt_log->verticalScrollBar();
    // Without wrapping, the scroll bar counts lines: the user's top line is known by its number.
    const int top = bar->value();
    scrolling_ = true;
    if (!texts.isEmpty())
        txt_log->appendPlainText(texts.join(QLatin1Char('\n')));
    if (shown_numbers_.empty()) {
        txt_log->clear();
    } else if (dropped > 0) {
        QTextCursor cursor(txt_log->document());
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
        cursor.removeSelectedText();
    }
    scrolling_ = false;
    scroll_to(following_ ? bar->maximum() : qMax(0, top - dropped));
}

void LogTab::show_all_lines()
{
    batch_timer_.stop();
    const QList<LogLine> lines = record_.lines_from(0);
    next_number_ = lines.isEmpty() ? record_.end_number() : lines.last().number + 1;
    shown_numbers_.clear();
    QStringList texts;
    for (const LogLine &line : lines) {
        if (passes_filter(line)) {
            texts << view_text(line);
            shown_numbers_.push_back(line.number);
        }
    }
    following_ = true;
    scrolling_ = true;
    txt_log->setPlainText(texts.join(QLatin1Char('\n')));
    scrolling_ = false;
    scroll_to(txt_log->verticalScrollBar()->maximum());
}

void LogTab::save_log()
{
    const QString proposed = QDir::home().filePath(
        QStringLiteral("ridozi-modbus-tool-%1.log")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmm"))));
    const QString path = choose_save_file_ ? choose_save_file_(proposed) : QString();
    if (path.isEmpty())
        return;
    const QByteArray text = record_.file_text();
    if (const std::optional<QString> error = save_file_atomically(path, text)) {
        log_message(QStringLiteral("❌ Не удалось сохранить журнал в %1: %2").arg(path, *error));
        CustomMessageBox::critical(this, QStringLiteral("Ошибка сохранения"),
                                   QStringLiteral("Не удалось сохранить журнал:\n\n%1\n\n%2").arg(path, *error));
        return;
    }
    log_message(QStringLiteral("💾 Журнал сохранён: %1 (строк: %2)").arg(path).arg(text.count('\n')));
}

void LogTab::open_log_folder()
{
    const QString folder = QFileInfo(log_file_path()).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        log_message(QStringLiteral("⚠️ Не удалось открыть папку журнала: ") + QDir::toNativeSeparators(folder));
}

void LogTab::clear_log()
{
    batch_timer_.stop();
    record_.clear();
    next_number_ = record_.end_number();
    shown_numbers_.clear();
    following_ = true;
    txt_log->clear();
}
