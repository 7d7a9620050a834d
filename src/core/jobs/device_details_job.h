#pragma once

#include "core/records/device_record.h"
#include "core/jobs/device_job.h"
#include "core/process/process_manager.h"

#include <QTimer>

#include <chrono>

// One device's details query: its bootloader and firmware versions and its firmware signature, each "N/A"
// when the flasher does not tell it. It waits for its port while a device operation talks on it, and ends
// its flasher at the time limit.
class DeviceDetailsJob : public DeviceJob
{
    Q_OBJECT

public:
    DeviceDetailsJob(PortGate &gate, const DeviceRecord &device, std::chrono::milliseconds timeout,
                     QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return device_.text(&DeviceRecord::port); }
    const DeviceRecord &device() const { return device_; }
    // The answer once the result has come ("N/A" fields after a failure).
    const DeviceInfo &info() const { return info_; }
    // Whether the flasher runs now (not while the job waits for its port).
    bool is_tool_running() const { return runner_.is_running(); }

protected:
    void do_start() override;
    void do_kill() override;

private:
    void run_query();
    void on_finished(int exit_code);
    void on_time_limit();
    void give_up_on_tool();
    void fail(const QString &log_line, const QString &message);

    PortGate &gate_;
    DeviceRecord device_;
    std::chrono::milliseconds timeout_;
    DeviceInfo info_;
    ProcessManager runner_;
    QTimer limit_timer_;
    // Past the limit, how long a flasher that ignores its end is waited for before the job reports anyway.
    QTimer give_up_timer_;
    bool timed_out_ = false;
};
