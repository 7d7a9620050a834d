#pragma once

#include "core/records/device_record.h"
#include "core/jobs/device_operation_job.h"

#include <QTimer>

#include <chrono>

class OperationManager;
class PortGate;

// Flashes a firmware file onto one device: asks whether the device keeps its settings while flashing
// (register 131), waits a moment, flashes with or without them, and waits a moment before it reports.
class FirmwareUpdateJob : public DeviceOperationJob
{
    Q_OBJECT

public:
    enum class Step { Idle, WaitingForPort, CheckingSupport, WaitingToFlash, Flashing, WaitingToComplete, Done };
    Q_ENUM(Step)

    struct Delays {
        std::chrono::milliseconds flash_start;
        std::chrono::milliseconds completion;
    };

    FirmwareUpdateJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                      const QString &firmware_file, Delays delays, QObject *parent = nullptr);

    QString description() const override;
    QString interruption_risk() const override;
    QString firmware_file() const { return firmware_file_; }
    Step step() const { return step_; }
    // Whether the flash ran with the standard settings (-j): the device may now answer at another address and
    // speed. Known once the flash has started.
    bool standard_settings() const { return standard_settings_; }
    // Whether the flasher has been started: from here on the device may hold part of the image.
    bool writing_begun() const { return flash_started_; }

protected:
    void do_start() override;
    void run() override;
    void do_kill() override;
    // Before the flasher starts nothing has been written: the update ends there (Stopped). A flash under way
    // is finished.
    void do_stop() override;

private:
    void check_support();
    void on_check_finished(int exit_code);
    void flash();
    void on_flash_output(const QString &output);
    void on_flash_finished(int exit_code);
    void complete();
    // The pause before the next step; kill() stops it.
    void wait_for(Step step, std::chrono::milliseconds delay);
    void on_step_timer();
    void fail(const QString &message);

    QString firmware_file_;
    Delays delays_;
    Step step_ = Step::Idle;
    // Flashing with the standard settings (-j) unless the device keeps its own (-J).
    bool standard_settings_ = true;
    bool flash_started_ = false;
    QTimer step_timer_;
};
