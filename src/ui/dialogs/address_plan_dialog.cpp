#include "ui/dialogs/address_plan_dialog.h"

#include "core/devices/device_name.h"
#include "core/jobs/address_plan_job.h"
#include "core/rules/device_rules.h"
#include "core/session/device_session.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
enum Column { PLAN_COLUMN_MODEL, PLAN_COLUMN_SERIAL, PLAN_COLUMN_CURRENT, PLAN_COLUMN_NEW, PLAN_COLUMN_STATUS, PLAN_COLUMN_COUNT };

const QColor MARKED_ROW(0xf8, 0xd7, 0xda);

int address_of(const DeviceRecord &device)
{
    bool ok = false;
    const int address = device.text(&DeviceRecord::modbus_id).trimmed().toInt(&ok, 10);
    return ok ? address : 0;
}

bool reachable(const DeviceRecord &device)
{
    return !device.text(&DeviceRecord::serial_dec).isEmpty();
}

QString summary_headline(const AddressPlanJob &job)
{
    if (job.count(AddressPlanJob::StepState::Failed) > 0)
        return QStringLiteral("Назначение адресов прервано ошибкой.");
    if (job.count(AddressPlanJob::StepState::Pending) > 0)
        return QStringLiteral("Назначение адресов остановлено.");
    return QStringLiteral("Назначение адресов завершено.");
}

QString summary_text(const AddressPlanJob &job)
{
    using State = AddressPlanJob::StepState;
    QString text = summary_headline(job) + QStringLiteral("\n\nИзменено: %1 из %2\nНе удалось: %3")
                                               .arg(job.count(State::Changed))
                                               .arg(job.step_count())
                                               .arg(job.count(State::Failed));
    for (int index = 0; index < job.step_count(); ++index) {
        if (job.state(index) == State::Failed)
            text += QStringLiteral("\n    %1: %2").arg(device_name(job.step(index).device, NameBy::Serial), job.failure(index));
    }
    return text + QStringLiteral("\nНе начато: %1").arg(job.count(State::Pending));
}
} // namespace

AddressPlanDialog::AddressPlanDialog(const QList<DeviceRecord> &devices, DeviceSession &session, QWidget *parent)
    : QDialog(parent)
    , devices_(devices)
    , session_(session)
    , run_status_(devices.size())
{
    setWindowTitle(QStringLiteral("Назначение адресов"));
    create_widgets();
    layout_widgets();
    fill_rows();
    set_editing(true);
    check_plan();
    resize(720, 460);
    // Numbering from a start address is the usual first step.
    spin_start_address->setFocus();
}

void AddressPlanDialog::create_widgets()
{
    const DeviceRecord line = devices_.value(0);
    lbl_line = named("lbl_line", new QLabel(QStringLiteral("Порт %1, скорость %2. Устройства линии в порядке таблицы:")
                                                .arg(line.text(&DeviceRecord::port), line.text(&DeviceRecord::baud_rate)),
                                            this));
    table_plan = named("table_plan", new QTableWidget(0, PLAN_COLUMN_COUNT, this));
    table_plan->setHorizontalHeaderLabels({QStringLiteral("Модель"), QStringLiteral("Серийный номер"),
                                           QStringLiteral("Текущий адрес"), QStringLiteral("Новый адрес"),
                                           QStringLiteral("Состояние")});
    table_plan->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_plan->setSelectionMode(QAbstractItemView::NoSelection);
    table_plan->verticalHeader()->setVisible(false);
    table_plan->horizontalHeader()->setStretchLastSection(true);
    table_plan->setAccessibleName(QStringLiteral("Устройства линии"));
    lbl_start_address = named("lbl_start_address", new QLabel(QStringLiteral("Начальный адрес:"), this));
    spin_start_address = named("spin_start_address", new QSpinBox(this));
    spin_start_address->setRange(PLAN_MIN_ADDRESS, PLAN_MAX_ADDRESS);
    name_by_label(lbl_start_address, spin_start_address);
    btn_fill_in_order = named("btn_fill_in_order", new QPushButton(QStringLiteral("По порядку"), this));
    lbl_plan_problems = named("lbl_plan_problems", new QLabel(this));
    lbl_plan_problems->setWordWrap(true);
    lbl_plan_progress = named("lbl_plan_progress", new QLabel(this));
    progress_plan = named("progress_plan", new QProgressBar(this));
    lbl_close_note = named("lbl_close_note", new QLabel(this));
    lbl_close_note->setWordWrap(true);
    btn_apply = named("btn_apply", new QPushButton(QStringLiteral("Применить"), this));
    btn_stop = named("btn_stop", new QPushButton(QStringLiteral("Остановить"), this));
    btn_close = named("btn_close", new QPushButton(QStringLiteral("Закрыть"), this));
    // Enter in a spin box must not start a run.
    for (QPushButton *button : {btn_fill_in_order, btn_apply, btn_stop, btn_close})
        button->setAutoDefault(false);
    lbl_plan_progress->hide();
    progress_plan->hide();
    connect(btn_fill_in_order, &QPushButton::clicked, this, &AddressPlanDialog::fill_in_order);
    connect(btn_apply, &QPushButton::clicked, this, &AddressPlanDialog::apply);
    connect(btn_stop, &QPushButton::clicked, this, &AddressPlanDialog::stop);
    connect(btn_close, &QPushButton::clicked, this, &AddressPlanDialog::reject);
}

void AddressPlanDialog::layout_widgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbl_line);
    layout->addWidget(table_plan, 1);
    auto *fill_row = new QHBoxLayout;
    fill_row->addWidget(lbl_start_address);
    fill_row->addWidget(spin_start_address);
    fill_row->addWidget(btn_fill_in_order);
    fill_row->addStretch();
    layout->addLayout(fill_row);
    layout->addWidget(lbl_plan_problems);
    layout->addWidget(lbl_plan_progress);
    layout->addWidget(progress_plan);
    layout->addWidget(lbl_close_note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_apply);
    buttons->addWidget(btn_stop);
    buttons->addWidget(btn_close);
    layout->addLayout(buttons);
}

void AddressPlanDialog::fill_rows()
{
    table_plan->setRowCount(static_cast<int>(devices_.size()));
    for (int row = 0; row < devices_.size(); ++row) {
        const DeviceRecord &device = devices_[row];
        const bool enabled = reachable(device);
        const auto cell = [&](int column, const QString &text) {
            auto *item = new QTableWidgetItem(text);
            if (!enabled)
                item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            table_plan->setItem(row, column, item);
        };
        cell(PLAN_COLUMN_MODEL, device.text(&DeviceRecord::model));
        cell(PLAN_COLUMN_SERIAL, device.text(&DeviceRecord::serial_dec));
        cell(PLAN_COLUMN_CURRENT, device.text(&DeviceRecord::modbus_id));
        cell(PLAN_COLUMN_STATUS, QString());
        auto *spin = new QSpinBox(table_plan);
        spin->setRange(PLAN_MIN_ADDRESS, PLAN_MAX_ADDRESS);
        spin->setValue(address_of(device) != 0 ? address_of(device) : PLAN_MIN_ADDRESS);
        spin->setAccessibleName(QStringLiteral("Новый адрес: ") + device_name(device, NameBy::Serial));
        table_plan->setCellWidget(row, PLAN_COLUMN_NEW, spin);
        connect(spin, &QSpinBox::valueChanged, this, [this, row] {
            run_status_[row].clear();
            check_plan();
        });
    }
    table_plan->resizeColumnsToContents();
}

QSpinBox *AddressPlanDialog::target_spin(int row) const
{
    return qobject_cast<QSpinBox *>(table_plan->cellWidget(row, PLAN_COLUMN_NEW));
}

QList<AddressPlanRow> AddressPlanDialog::plan_rows() const
{
    QList<AddressPlanRow> rows;
    for (int row = 0; row < devices_.size(); ++row)
        rows.append({reachable(devices_[row]), address_of(devices_[row]), target_spin(row)->value()});
    return rows;
}

void AddressPlanDialog::check_plan()
{
    const QList<AddressPlanRow> rows = plan_rows();
    for (int row = 0; row < rows.size(); ++row) {
        set_row_marked(row, false);
        if (!rows[row].reachable)
            set_status(row, QStringLiteral("нет серийного номера"),
                       QStringLiteral("Без серийного номера устройство не выделить на линии: его адрес не меняется"));
        else if (!run_status_[row].isEmpty())
            set_status(row, run_status_[row]);
        else
            set_status(row, rows[row].changes() ? QStringLiteral("будет изменён") : QStringLiteral("без изменений"));
    }
    for (const AddressPlanProblem &problem : check_address_plan(rows)) {
        const Refusal refusal = address_plan_problem_refusal(problem, devices_);
        set_row_marked(problem.row, true);
        set_status(problem.row, refusal.title, refusal.text);
    }
    const std::optional<Refusal> refused = address_plan_refusal(rows, devices_);
    const qsizetype changes = address_plan_steps(rows).size();
    if (refused)
        lbl_plan_problems->setText(refused->text);
    else if (changes == 0)
        lbl_plan_problems->setText(QStringLiteral("Новые адреса совпадают с текущими: менять нечего."));
    else
        lbl_plan_problems->setText(QStringLiteral("Будет изменено адресов: %1.").arg(changes));
    lbl_plan_problems->setStyleSheet(refused ? QStringLiteral("QLabel { color: #b00020; }") : QString());
    btn_apply->setEnabled(!is_running() && !refused && changes > 0);
}

void AddressPlanDialog::set_status(int row, const QString &text, const QString &tip)
{
    QTableWidgetItem *item = table_plan->item(row, PLAN_COLUMN_STATUS);
    item->setText(text);
    item->setToolTip(tip);
    target_spin(row)->setToolTip(tip);
}

void AddressPlanDialog::set_row_marked(int row, bool marked)
{
    for (int column : {PLAN_COLUMN_MODEL, PLAN_COLUMN_SERIAL, PLAN_COLUMN_CURRENT, PLAN_COLUMN_STATUS})
        table_plan->item(row, column)->setBackground(marked ? QBrush(MARKED_ROW) : QBrush());
    target_spin(row)->setStyleSheet(marked ? QStringLiteral("QSpinBox { background-color: #f8d7da; }") : QString());
}

void AddressPlanDialog::fill_in_order()
{
    const QList<int> targets = consecutive_targets(plan_rows(), spin_start_address->value());
    for (int row = 0; row < targets.size(); ++row) {
        if (!reachable(devices_[row]))
            continue;
        QSpinBox *spin = target_spin(row);
        const QSignalBlocker quiet(spin);
        spin->setValue(targets[row]);
        run_status_[row].clear();
    }
    check_plan();
}

void AddressPlanDialog::set_editing(bool editing)
{
    for (int row = 0; row < devices_.size(); ++row)
        target_spin(row)->setEnabled(editing && reachable(devices_[row]));
    spin_start_address->setEnabled(editing);
    btn_fill_in_order->setEnabled(editing);
    btn_stop->setEnabled(!editing);
    // What a plan would change means nothing while one runs.
    lbl_plan_problems->setVisible(editing);
    lbl_close_note->setVisible(!editing);
    lbl_close_note->setText(QStringLiteral("Если закрыть это окно, назначение остановится после текущего устройства."));
}

void AddressPlanDialog::apply()
{
    const QList<AddressPlanRow> rows = plan_rows();
    if (is_running() || address_plan_refusal(rows, devices_))
        return;
    step_rows_ = address_plan_steps(rows);
    if (step_rows_.isEmpty())
        return;
    QList<AddressPlanJob::Step> steps;
    for (int row = 0; row < devices_.size(); ++row) {
        run_status_[row].clear();
        if (step_rows_.contains(row)) {
            steps.append({devices_[row], rows[row].target});
            run_status_[row] = QStringLiteral("ожидает");
        }
    }
    running_ = true;
    progress_plan->setRange(0, static_cast<int>(steps.size()));
    progress_plan->setValue(0);
    lbl_plan_progress->show();
    progress_plan->show();
    set_editing(false);
    check_plan();
    // The session runs the plan; this dialog shows the run it started.
    plan_ = session_.assign_addresses(steps);
    connect(plan_, &AddressPlanJob::step_started, this, &AddressPlanDialog::on_step_started);
    connect(plan_, &AddressPlanJob::step_finished, this, &AddressPlanDialog::on_step_finished);
    connect(plan_, &DeviceJob::result, this, [this, plan = plan_.data()](DeviceJob::Outcome outcome) {
        const bool first_refused = plan->state(0) == AddressPlanJob::StepState::Failed
            && (outcome == DeviceJob::Outcome::NotStarted || outcome == DeviceJob::Outcome::Busy);
        if (first_refused)
            on_plan_not_started(*plan, outcome);
        else
            on_plan_ended(*plan, outcome);
    });
    // Ended without a result: the window was closed and its operation ended.
    connect(plan_, &DeviceJob::finished, this, &AddressPlanDialog::on_plan_gone);
}

void AddressPlanDialog::on_plan_not_started(const AddressPlanJob &plan, DeviceJob::Outcome outcome)
{
    running_ = false;
    for (int row : std::as_const(step_rows_))
        run_status_[row].clear();
    run_status_[step_rows_.first()] = QStringLiteral("не запущено");
    lbl_plan_progress->setText(QStringLiteral("Смена адреса не запустилась."));
    progress_plan->hide();
    set_editing(true);
    check_plan();
    QWidget *box_parent = isVisible() ? static_cast<QWidget *>(this) : parentWidget();
    if (outcome == DeviceJob::Outcome::NotStarted)
        show_job_failure(box_parent, plan);
}

void AddressPlanDialog::stop()
{
    if (!running_)
        return;
    if (plan_)
        plan_->stop();
    btn_stop->setEnabled(false);
    lbl_close_note->setText(QStringLiteral("Назначение остановится после текущего устройства."));
}

void AddressPlanDialog::reject()
{
    if (is_running())
        stop();
    QDialog::reject();
    // A running plan still reports to this dialog; it goes once the plan has ended.
    if (!is_running())
        deleteLater();
}

void AddressPlanDialog::on_step_started(int index)
{
    const int row = step_rows_[index];
    const AddressPlanJob *plan = plan_;
    const AddressPlanJob::Step &step = plan->step(index);
    run_status_[row] = QStringLiteral("выполняется…");
    check_plan();
    const QString counter = QStringLiteral("Устройство %1 из %2").arg(index + 1).arg(plan->step_count());
    lbl_plan_progress->setText(QStringLiteral("%1: %2, адрес %3 → %4")
                                   .arg(counter, device_name(step.device, NameBy::Serial), step.device.text(&DeviceRecord::modbus_id))
                                   .arg(step.new_address));
    progress_plan->setFormat(counter);
    progress_plan->setValue(index);
    table_plan->scrollToItem(table_plan->item(row, PLAN_COLUMN_STATUS));
}

void AddressPlanDialog::on_step_finished(int index, bool changed, const QString &message)
{
    const int row = step_rows_[index];
    if (!changed) {
        run_status_[row] = QStringLiteral("ошибка: ") + message;
        check_plan();
        return;
    }
    const AddressPlanJob::Step step = plan_->step(index);
    devices_[row].modbus_id = QString::number(step.new_address);
    table_plan->item(row, PLAN_COLUMN_CURRENT)->setText(QString::number(step.new_address));
    run_status_[row] = QStringLiteral("изменён");
    progress_plan->setValue(index + 1);
    check_plan();
}

void AddressPlanDialog::on_plan_ended(const AddressPlanJob &plan, DeviceJob::Outcome)
{
    const AddressPlanJob *job = &plan;
    running_ = false;
    for (int index = 0; index < job->step_count(); ++index) {
        if (job->state(index) == AddressPlanJob::StepState::Pending)
            run_status_[step_rows_[index]] = QStringLiteral("не начато");
    }
    const QString summary = summary_text(*job);
    const bool failed = job->count(AddressPlanJob::StepState::Failed) > 0;
    const bool stopped = job->count(AddressPlanJob::StepState::Pending) > 0;
    lbl_plan_progress->setText(summary_headline(*job));
    set_editing(true);
    check_plan();
    QWidget *box_parent = isVisible() ? static_cast<QWidget *>(this) : parentWidget();
    const QString title = QStringLiteral("Назначение адресов");
    if (failed)
        CustomMessageBox::critical(box_parent, title, summary);
    else if (stopped)
        CustomMessageBox::warning(box_parent, title, summary);
    else
        CustomMessageBox::information(box_parent, title, summary);
    if (!isVisible())
        deleteLater();
}

void AddressPlanDialog::on_plan_gone()
{
    if (!running_)
        return;
    running_ = false;
    QDialog::reject();
    deleteLater();
}
