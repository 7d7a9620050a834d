#pragma once

#include "core/devices/device_record.h"
#include "core/jobs/device_operation_job.h"

class OperationManager;
class PortGate;

// Gives one device a new Modbus address. The device is reached by its serial number, so the change works
// while another device shares its address.
class AddressChangeJob : public DeviceOperationJob
{
    Q_OBJECT

public:
    AddressChangeJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device, int new_address,
                     QObject *parent = nullptr);

    QString description() const override;
    bool changes_nothing() const override;
    QString interruption_risk() const override;
    // What interrupting any address change may do (a plan of them names it too).
    static QString risk();
    int new_address() const { return new_address_; }
    QString old_address() const { return device_.text(&DeviceRecord::modbus_id); }

protected:
    void log_banner() const override;
    QStringList announce() override;
    QString not_started_line() const override;

private:
    void on_output(const QString &text) override;
    void on_finished(int exit_code) override;

    int new_address_;
};
