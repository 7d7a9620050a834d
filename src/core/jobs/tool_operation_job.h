#pragma once

#include "core/jobs/device_operation_job.h"

// What a device operation of one tool run is: its words in the log and the close question, its command, and
// whether the request would change anything. The address change and the speed change are two of these.
struct ToolOperation {
    // As the close question names it ("смена адреса") and what interrupting it may do.
    QString description;
    QString risk;
    // The banner's title and its extra line.
    QString banner;
    QString banner_extra;
    // The device already has what the request asks for: refused after the banner.
    bool changes_nothing = false;
    // Logged before the tool runs; the command line follows them.
    QStringList announcement;
    QString command_label;
    QStringList command;
    QString not_started_line;
    // Each line the tool prints is logged after this label; nothing is logged without one.
    QString output_label;
    // "%1" is the exit code.
    QString failure;
    QString success_line;
};

// A device operation of one tool run, as its description says: the banner, the guard and the port, the tool,
// and its exit code judged.
class ToolOperationJob : public DeviceOperationJob
{
    Q_OBJECT

public:
    ToolOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                     const ToolOperation &operation, QObject *parent = nullptr);

    QString description() const override { return operation_.description; }
    QString interruption_risk() const override { return operation_.risk; }
    bool will_be_refused() const override;

protected:
    void do_start() override;
    void run() override;
    // A change still waiting for its port has written nothing: it ends there (Stopped). Once its tool runs the
    // change is under way and is finished.
    void do_stop() override;

private:
    void on_output(const QString &text);
    void on_finished(int exit_code);

    ToolOperation operation_;
};
