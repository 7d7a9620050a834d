#include "core/jobs/device_restore_job.h"

#include "core/log/log.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/jobs/tool_operations.h"

#include <utility>

DeviceRestoreJob::DeviceRestoreJob(OperationManager &guard, PortGate &gate, const DeviceRecord &device,
                                   const QStringList &speeds, QObject *parent)
    : CompositeJob(parent)
    , guard_(guard)
    , gate_(gate)
    , device_(device)
    , speeds_(speeds)
{
}

QString DeviceRestoreJob::description() const
{
    return QStringLiteral("восстановление адреса и скорости (устройство %1, порт %2)")
        .arg(device_.text(&DeviceRecord::serial_dec), port());
}

QString DeviceRestoreJob::interruption_risk() const
{
    return address_change_risk();
}

void DeviceRestoreJob::do_start()
{
    log_message(QStringLiteral("🔍 Ищем устройство %1 после прошивки со стандартными настройками на всех скоростях порта %2")
                    .arg(device_.text(&DeviceRecord::serial_dec), port()));
    if (device_.text(&DeviceRecord::serial_dec).isEmpty()) {
        fail(QStringLiteral("у устройства нет серийного номера, найти его нельзя"));
        return;
    }
    auto *search = new SpeedSearchJob(gate_, port(), speeds_, false, false);
    connect(search, &SpeedSearchJob::blocks_found, this, &DeviceRestoreJob::on_blocks);
    run_step(search, [this](DeviceJob::Outcome outcome, const QString &message) { on_searched(outcome, message); });
}

void DeviceRestoreJob::on_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    if (found_)
        return;
    for (const ScannerOutputReader::BlockUpdate &update : updates) {
        const DeviceRecord &listed = update.device;
        if (listed.serial_dec != device_.serial_dec || listed.text(&DeviceRecord::modbus_id).isEmpty())
            continue;
        found_ = device_;
        found_->modbus_id = listed.modbus_id;
        found_->baud_rate = listed.baud_rate;
        // Its serial number is on one line once: the speeds still to come need no scan.
        if (auto *search = subjob<SpeedSearchJob>())
            search->stop();
        return;
    }
}

void DeviceRestoreJob::on_searched(DeviceJob::Outcome outcome, const QString &message)
{
    if (!found_) {
        if (outcome == Outcome::NotStarted) {
            fail(QStringLiteral("поиск не запущен: ") + message);
            return;
        }
        fail(QStringLiteral("не найдено ни на одной скорости (последний раз: %1)").arg(device_settings_text(device_)));
        return;
    }
    log_message(QStringLiteral("📍 Устройство %1 найдено: %2").arg(device_.text(&DeviceRecord::serial_dec),
                                                                  device_settings_text(*found_)));
    if (device_settings_text(*found_) == device_settings_text(device_)) {
        finish(Outcome::Succeeded);
        return;
    }
    restore_address();
}

void DeviceRestoreJob::restore_address()
{
    const DeviceRecord at = *found_;
    if (at.modbus_id == device_.modbus_id) {
        restore_speed(at);
        return;
    }
    const int address = device_.text(&DeviceRecord::modbus_id).toInt();
    run_step(new ToolOperationJob(guard_, gate_, at, address_change(at, address)),
             [this, at](DeviceJob::Outcome outcome, const QString &message) {
                 if (outcome != Outcome::Succeeded) {
                     fail(QStringLiteral("найдено: %1; адрес %2 вернуть не удалось: %3")
                              .arg(device_settings_text(at), device_.text(&DeviceRecord::modbus_id), message));
                     return;
                 }
                 DeviceRecord moved = at;
                 moved.modbus_id = device_.modbus_id;
                 found_ = moved;
                 restore_speed(moved);
             });
}

void DeviceRestoreJob::restore_speed(const DeviceRecord &at)
{
    const auto done = [this] {
        restored_ = true;
        const QString text = QStringLiteral("сброшено прошивкой, восстановлено: ") + device_settings_text(device_);
        log_message(QStringLiteral("✅ ") + text);
        finish(Outcome::Succeeded, text);
    };
    if (at.baud_rate == device_.baud_rate) {
        done();
        return;
    }
    const QString speed = device_.text(&DeviceRecord::baud_rate);
    run_step(new ToolOperationJob(guard_, gate_, at, speed_change(at, speed)),
             [this, at, speed, done](DeviceJob::Outcome outcome, const QString &message) {
                 if (outcome != Outcome::Succeeded) {
                     fail(QStringLiteral("найдено: %1; скорость %2 вернуть не удалось: %3")
                              .arg(device_settings_text(at), speed, message));
                     return;
                 }
                 found_ = device_;
                 done();
             });
}

void DeviceRestoreJob::run_step(DeviceJob *step, std::function<void(DeviceJob::Outcome, const QString &)> then)
{
    add_subjob(step);
    connect(step, &DeviceJob::result, this, [then = std::move(then)](DeviceJob::Outcome outcome, const QString &message) {
        then(outcome, message);
    });
    step->start();
}

void DeviceRestoreJob::fail(const QString &reason)
{
    const QString text = QStringLiteral("сброшено прошивкой, ") + reason;
    log_message(QStringLiteral("❌ Устройство %1: %2").arg(device_.text(&DeviceRecord::serial_dec), text));
    finish(Outcome::Failed, text);
}

QString device_settings_text(const DeviceRecord &device)
{
    return QStringLiteral("адрес %1, %2").arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::baud_rate));
}
