#pragma once

#include "core/device_record.h"
#include "core/jobs/device_job.h"

class OperationManager;

// Gives one device a new Modbus address. The device is reached by its serial number, so the change works
// while another device shares its address.
class AddressChangeJob : public DeviceJob
{
    Q_OBJECT

public:
    AddressChangeJob(OperationManager &operations, const DeviceRecord &device, int new_address,
                     QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return device_.text(&DeviceRecord::port); }
    QString interruption_risk() const override;
    // What interrupting any address change may do (a plan of them names it too).
    static QString risk();
    const DeviceRecord &device() const { return device_; }
    int new_address() const { return new_address_; }
    QString old_address() const { return device_.text(&DeviceRecord::modbus_id); }

protected:
    bool do_start() override;
    void do_kill() override;

private:
    bool run_tool();
    void start_when_port_free();
    void on_output(const QString &text);
    void on_finished(int exit_code);

    OperationManager &operations_;
    bool waiting_for_port_ = false;
    DeviceRecord device_;
    int new_address_;
};
