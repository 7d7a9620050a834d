#pragma once

#include "core/records/device_record.h"
#include "core/jobs/composite_job.h"
#include "core/tools/scanner_output.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <optional>

class OperationManager;
class PortGate;

// Puts back a device that a flash with the standard settings may have moved: it is looked for by its serial
// number on its line at every speed (no standard address or speed is taken for granted), then given back its
// address and its speed, each exactly as the address change and the speed change do. Found where it was, it
// needs nothing. The result's message says what happened, for the device's row and the report.
class DeviceRestoreJob : public CompositeJob
{
    Q_OBJECT

public:
    // `device` is as it was before the flash: its port, speed, address and serial number.
    DeviceRestoreJob(OperationManager &guard, PortGate &gate, const DeviceRecord &device, const QStringList &speeds,
                     QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return device_.text(&DeviceRecord::port); }
    QString interruption_risk() const override;
    // Where the search found the device; absent until then, or when it was not found.
    const std::optional<DeviceRecord> &found() const { return found_; }
    // Whether the device had been moved and was put back.
    bool restored() const { return restored_; }
    // Whether it was left where it was found, because putting it back would have written to another device
    // or put it beside one at its address.
    bool left_in_place() const { return left_in_place_; }

protected:
    void do_start() override;
    // A device being put back is never left half done: a stop lets it finish.
    void do_stop() override {}

private:
    void on_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates);
    void on_speed_finished(const QString &speed);
    void on_searched(DeviceJob::Outcome outcome, const QString &message, const QHash<QString, QString> &incomplete);
    // The devices other than this one that the search listed at the address and speed.
    QStringList others_at(const QString &speed, const QString &address) const;
    // Puts the device back in the order that writes to it alone: its address first (by serial number, at the
    // speed it answers at) then its speed (by address), or the other way round.
    void restore_address_first();
    void restore_speed_first();
    // Through an address no device answers at on either speed, when neither order above writes to it alone.
    void restore_through(int free);
    std::optional<int> free_address() const;
    void change_address(const DeviceRecord &at, const QString &address, std::function<void(const DeviceRecord &moved)> then);
    void change_speed(const DeviceRecord &at, std::function<void(const DeviceRecord &moved)> then);
    void restored();
    void leave(const QString &why);
    void run_step(DeviceJob *step, std::function<void(DeviceJob::Outcome, const QString &)> then);
    void fail(const QString &reason);

    OperationManager &guard_;
    PortGate &gate_;
    DeviceRecord device_;
    QStringList speeds_;
    std::optional<DeviceRecord> found_;
    // Every device the search listed, speed by speed: whom a write at an address would reach.
    QHash<QString, QList<DeviceRecord>> listed_;
    QStringList scanned_speeds_;
    bool restored_ = false;
    bool left_in_place_ = false;
};

// "адрес 20, 19200": where a device answers.
QString device_settings_text(const DeviceRecord &device);
