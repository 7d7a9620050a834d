#pragma once

#include "core/devices/address_plan.h"
#include "core/records/device_record.h"
#include "core/jobs/address_plan_job.h"

#include <QDialog>
#include <QPointer>

#include <QList>
#include <QStringList>

#include <functional>

class AddressPlanJob;
class DeviceSession;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// New addresses for the devices of one line: edited or filled in order, checked, then applied one device
// after another while the window's event loop runs. Closing it during a run stops the run after the
// change under way; it goes away once the run has ended.
class AddressPlanDialog : public QDialog
{
    Q_OBJECT

public:
    // The devices of one line (port and speed), in table order.
    AddressPlanDialog(const QList<DeviceRecord> &devices, DeviceSession &session, QWidget *parent = nullptr);

    bool is_running() const { return running_; }

public slots:
    void reject() override;

private:
    void create_widgets();
    void layout_widgets();
    void fill_rows();
    QSpinBox *target_spin(int row) const;
    QList<AddressPlanRow> plan_rows() const;
    // Marks the rows the plan cannot apply and allows "Применить" only for a plan without them.
    void check_plan();
    void set_status(int row, const QString &text, const QString &tip = QString());
    void set_row_marked(int row, bool marked);
    void fill_in_order();
    void set_editing(bool editing);

    void apply();
    void stop();
    void on_step_started(int index);
    void on_step_finished(int index, bool changed, const QString &message);
    void on_plan_ended(const AddressPlanJob &plan, DeviceJob::Outcome outcome);
    // The first change could not start at all: nothing was changed, and the plan can be applied again.
    void on_plan_not_started(const AddressPlanJob &plan, DeviceJob::Outcome outcome);
    // The plan went without a result: the window was closed and its operation ended.
    void on_plan_gone();

    QList<DeviceRecord> devices_;
    DeviceSession &session_;
    // What the last run did to each row; kept until the row is edited or a new run starts.
    QStringList run_status_;
    // The table row of each step of the running plan.
    QList<int> step_rows_;
    // Set from the start of a run until its result, or until the plan is ended without one.
    bool running_ = false;
    // The running plan.
    QPointer<AddressPlanJob> plan_;

    QLabel *lbl_line = nullptr;
    QTableWidget *table_plan = nullptr;
    QLabel *lbl_start_address = nullptr;
    QSpinBox *spin_start_address = nullptr;
    QPushButton *btn_fill_in_order = nullptr;
    QLabel *lbl_plan_problems = nullptr;
    QLabel *lbl_plan_progress = nullptr;
    QProgressBar *progress_plan = nullptr;
    QLabel *lbl_close_note = nullptr;
    QPushButton *btn_apply = nullptr;
    QPushButton *btn_stop = nullptr;
    QPushButton *btn_close = nullptr;
};
