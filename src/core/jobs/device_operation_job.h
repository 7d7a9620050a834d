#pragma once

#include "core/devices/device_record.h"
#include "core/jobs/device_job.h"

class OperationManager;
class PortGate;

// A device operation of one tool run: it opens with its banner, goes through the operation guard, waits for
// its port while a scan or a details query talks on it (counting as running meanwhile), then runs its tool.
class DeviceOperationJob : public DeviceJob
{
    Q_OBJECT

public:
    const DeviceRecord &device() const { return device_; }
    QString port() const override { return device_.text(&DeviceRecord::port); }
    // The device already has what the request asks for: the job refuses to start, after its banner.
    virtual bool changes_nothing() const = 0;

protected:
    DeviceOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, QObject *parent);

    // The banner that opens the operation in the log.
    virtual void log_banner() const = 0;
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

    PortGate &gate_;
    bool waiting_for_port_ = false;
};
