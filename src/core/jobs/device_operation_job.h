#pragma once

#include "core/device_record.h"
#include "core/jobs/device_job.h"

class OperationManager;

// A device operation of one tool run: it goes through the operation guard, waits for its port while a
// details query talks on it (counting as running meanwhile), then runs its tool.
class DeviceOperationJob : public DeviceJob
{
    Q_OBJECT

public:
    const DeviceRecord &device() const { return device_; }
    QString port() const override { return device_.text(&DeviceRecord::port); }

protected:
    DeviceOperationJob(OperationManager &operations, const DeviceRecord &device, QObject *parent);

    // The tool's command line, logged with the job's own lines before anything runs.
    virtual QStringList announce() = 0;
    // The line that says the tool was not started.
    virtual QString not_started_line() const = 0;
    virtual void on_output(const QString &) {}
    virtual void on_finished(int exit_code) = 0;

    bool do_start() override;
    void do_kill() override;

    OperationManager &operations_;
    DeviceRecord device_;

private:
    bool run_tool();
    void start_when_port_free();

    bool waiting_for_port_ = false;
};
