/*
 * Finds a device by serial number after a flash and puts it back at its recorded address and
 * speed. device_ is the target, found_ is where it answers now, and the search's signals fill
 * listed_ and scanned_speeds_ with what is on the line. From these on_searched() picks an order of
 * writes in which no write reaches another device. Each write is a sub-job whose callback starts
 * the next with the settings reached so far, until restored(), leave() or fail() ends the job.
 */
#include "core/jobs/device_restore_job.h"

#include "core/log/log.h"
#include "core/jobs/speed_search_job.h"
#include "core/jobs/tool_operation_job.h"
#include "core/jobs/tool_operations.h"

#include <QPointer>

#include <algorithm>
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
    connect(search, &SpeedSearchJob::speed_finished, this, &DeviceRestoreJob::on_speed_finished);
    // The search may be gone when the callback runs; then no speed is reported incomplete and
    // scanned_speeds_ alone shows what was covered.
    const QPointer<SpeedSearchJob> searching(search);
    run_step(search, [this, searching](DeviceJob::Outcome outcome, const QString &message) {
        on_searched(outcome, message, searching ? searching->incomplete_speeds() : QHash<QString, QString>());
    });
}

void DeviceRestoreJob::on_blocks(const QList<ScannerOutputReader::BlockUpdate> &updates)
{
    for (const ScannerOutputReader::BlockUpdate &update : updates) {
        const DeviceRecord &listed = update.device;
        const QString speed = listed.text(&DeviceRecord::baud_rate);
        QList<DeviceRecord> &at_speed = listed_[speed];
        // An index already listed at this speed is a fuller reading of the same block and replaces
        // it. With three devices listed, index 2 overwrites the third and index 3 appends a
        // fourth.
        if (update.index >= 0 && update.index < at_speed.size())
            at_speed[update.index] = listed;
        else
            at_speed.append(listed);
        // The first match with an address wins. A block without an address is passed over, and a
        // later update of it can still match.
        if (found_ || listed.serial_dec != device_.serial_dec || listed.text(&DeviceRecord::modbus_id).isEmpty())
            continue;
        // The copy keeps the recorded fields and takes over just the address and speed, so later
        // steps can use it as a full device record.
        found_ = device_;
        found_->modbus_id = listed.modbus_id;
        found_->baud_rate = listed.baud_rate;
    }
}

void DeviceRestoreJob::on_speed_finished(const QString &speed)
{
    scanned_speeds_ << speed;
    // Once found, its own speed and the one it answers at must have been seen whole: whom a write there reaches.
    if (!found_ || !scanned_speeds_.contains(found_->text(&DeviceRecord::baud_rate))
        || !scanned_speeds_.contains(device_.text(&DeviceRecord::baud_rate)))
        return;
    // Say the device is found at 9600 and belongs at 115200: the search goes on until both are
    // finished, then the remaining speeds are dropped. The result still arrives in on_searched().
    if (auto *search = subjob<SpeedSearchJob>())
        search->stop();
}

void DeviceRestoreJob::on_searched(DeviceJob::Outcome outcome, const QString &message, const QHash<QString, QString> &incomplete)
{
    // The outcome matters only when nothing was found; a search stopped early after a find is
    // judged by found_ and the speeds covered.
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
    // Nothing to write, so this comes before the check for incomplete speeds. It succeeds without
    // a message, unlike restored().
    if (device_settings_text(*found_) == device_settings_text(device_)) {
        finish(Outcome::Succeeded);
        return;
    }
    // Writes may go out at both speeds, so an unseen device at either could receive them. A
    // recorded speed that is not in speeds_ is not scanned and ends here too.
    for (const QString &speed : {found_->text(&DeviceRecord::baud_rate), device_.text(&DeviceRecord::baud_rate)}) {
        if (incomplete.contains(speed) || !scanned_speeds_.contains(speed)) {
            leave(QStringLiteral("поиск на скорости %1 не завершён (%2): кому дойдёт запись, неизвестно")
                      .arg(speed, incomplete.value(speed, QStringLiteral("скорость не просмотрена"))));
            return;
        }
    }
    const QString found_address = found_->text(&DeviceRecord::modbus_id);
    const QString found_speed = found_->text(&DeviceRecord::baud_rate);
    const QString address = device_.text(&DeviceRecord::modbus_id);
    const QString speed = device_.text(&DeviceRecord::baud_rate);
    // At its own address and speed, in the end, no other device may answer.
    if (const QStringList taken = others_at(speed, address); !taken.isEmpty()) {
        leave(QStringLiteral("по адресу %1 на скорости %2 отвечает другое устройство (%3)").arg(address, speed, taken.join(", ")));
        return;
    }
    // Address first: the move, and the speed write after it, go to its address at the speed it answers at.
    const QStringList before_address = others_at(found_speed, address);
    // Example: found at address 1, 9600, recorded as 5, 19200. If no other device has 5 at 9600,
    // it moves to 5 there, and the speed write then reaches it alone.
    if (before_address.isEmpty()) {
        restore_address_first();
        return;
    }
    // Speed first: the write goes to the address it answers at now, then the move by serial number at its speed.
    QStringList before_speed = others_at(found_speed, found_address);
    // The found address must be free at both speeds: at the old one the write would reach a
    // neighbour too, at the new one the device would land on top of one.
    before_speed += others_at(speed, found_address);
    if (found_speed != speed && found_address != address && before_speed.isEmpty()) {
        restore_speed_first();
        return;
    }
    // Through an address nobody answers at on either speed: moved there by serial number, its speed written there,
    // then moved to its own address by serial number.
    if (found_speed != speed) {
        // Also covers a device found at its own address but sharing it at the found speed, where
        // neither order above works.
        if (const std::optional<int> free = free_address()) {
            restore_through(*free);
            return;
        }
    }
    // Reached only when the speeds differ and no address is free at both. With equal speeds, the
    // check of its own address above has already returned.
    leave(QStringLiteral("по адресу %1 на скорости %2 отвечает другое устройство (%3)")
              .arg(address, found_speed, before_address.join(QStringLiteral(", "))));
}

std::optional<int> DeviceRestoreJob::free_address() const
{
    const QStringList speeds{found_->text(&DeviceRecord::baud_rate), device_.text(&DeviceRecord::baud_rate)};
    // Modbus device addresses run from 1 to 247. The device's own current address counts as taken,
    // since it is in listed_ too. With 247 listed at one speed and 246 at the other, the answer is
    // 245.
    for (int address = 247; address >= 1; --address) {
        const QString text = QString::number(address);
        const bool taken = std::any_of(speeds.cbegin(), speeds.cend(), [&](const QString &speed) {
            const QList<DeviceRecord> listed = listed_.value(speed);
            return std::any_of(listed.cbegin(), listed.cend(),
                               [&](const DeviceRecord &other) { return other.text(&DeviceRecord::modbus_id) == text; });
        });
        if (!taken)
            return address;
    }
    return std::nullopt;
}

void DeviceRestoreJob::restore_through(int free)
{
    // Example: found at 5, 9600 beside another 5, recorded as 5, 19200, with 247 free. It goes to
    // 247 at 9600, to 247 at 19200, then to 5 at 19200.
    change_address(*found_, QString::number(free), [this](const DeviceRecord &moved) {
        change_speed(moved, [this](const DeviceRecord &at_speed) {
            change_address(at_speed, device_.text(&DeviceRecord::modbus_id), [this](const DeviceRecord &) { restored(); });
        });
    });
}

QStringList DeviceRestoreJob::others_at(const QString &speed, const QString &address) const
{
    QStringList others;
    for (const DeviceRecord &listed : listed_.value(speed)) {
        // The device itself is left out by serial number; one listed without a serial number still
        // counts as another device.
        if (listed.text(&DeviceRecord::modbus_id) == address && listed.serial_dec != device_.serial_dec)
            others << QStringLiteral("серийный номер %1").arg(listed.text(&DeviceRecord::serial_dec));
    }
    return others;
}

void DeviceRestoreJob::restore_address_first()
{
    // The speed write must use `moved`, not the original record, because the device no longer
    // answers at the old address.
    change_address(*found_, device_.text(&DeviceRecord::modbus_id), [this](const DeviceRecord &moved) {
        change_speed(moved, [this](const DeviceRecord &) { restored(); });
    });
}

void DeviceRestoreJob::restore_speed_first()
{
    // The address move uses `moved` for the same reason: the device now listens at the recorded
    // speed.
    change_speed(*found_, [this](const DeviceRecord &moved) {
        change_address(moved, device_.text(&DeviceRecord::modbus_id), [this](const DeviceRecord &) { restored(); });
    });
}

void DeviceRestoreJob::change_address(const DeviceRecord &at, const QString &address,
                                      std::function<void(const DeviceRecord &moved)> then)
{
    // A step already satisfied starts no tool and continues at once, so each order of writes also
    // serves a device that lost just one setting.
    if (at.text(&DeviceRecord::modbus_id) == address) {
        then(at);
        return;
    }
    run_step(new ToolOperationJob(guard_, gate_, at, address_change(at, address.toInt())),
             [this, at, address, then](DeviceJob::Outcome outcome, const QString &message) {
                 // Anything but Succeeded ends the chain, Unchanged and Busy included, because the
                 // next write would be sent to settings the device may not have.
                 if (outcome != Outcome::Succeeded) {
                     fail(QStringLiteral("найдено: %1; адрес %2 вернуть не удалось: %3")
                              .arg(device_settings_text(at), address, message));
                     return;
                 }
                 DeviceRecord moved = at;
                 moved.modbus_id = address;
                 // Updated only after a successful write, so found_ follows the device through the
                 // chain.
                 found_ = moved;
                 then(moved);
             });
}

void DeviceRestoreJob::change_speed(const DeviceRecord &at, std::function<void(const DeviceRecord &moved)> then)
{
    // The target is always the recorded speed; only the starting point varies.
    if (at.baud_rate == device_.baud_rate) {
        then(at);
        return;
    }
    const QString speed = device_.text(&DeviceRecord::baud_rate);
    run_step(new ToolOperationJob(guard_, gate_, at, speed_change(at, speed)),
             [this, at, speed, then](DeviceJob::Outcome outcome, const QString &message) {
                 if (outcome != Outcome::Succeeded) {
                     // `at` includes an address already restored, so the message tells where the
                     // device was when the speed write failed.
                     fail(QStringLiteral("найдено: %1; скорость %2 вернуть не удалось: %3")
                              .arg(device_settings_text(at), speed, message));
                     return;
                 }
                 DeviceRecord moved = at;
                 moved.baud_rate = device_.baud_rate;
                 found_ = moved;
                 then(moved);
             });
}

void DeviceRestoreJob::restored()
{
    // Set before finish(), since listeners may look at the job while the result is being
    // delivered.
    restored_ = true;
    found_ = device_;
    const QString text = QStringLiteral("сброшено прошивкой, восстановлено: ") + device_settings_text(device_);
    log_message(QStringLiteral("✅ ") + text);
    finish(Outcome::Succeeded, text);
}

void DeviceRestoreJob::leave(const QString &why)
{
    // Called only before the first write and with found_ set, so the flag marks a device left
    // untouched, unlike one whose write failed.
    left_in_place_ = true;
    fail(QStringLiteral("не возвращено: %1; устройство оставлено там, где отвечает: %2").arg(why, device_settings_text(*found_)));
}

void DeviceRestoreJob::run_step(DeviceJob *step, std::function<void(DeviceJob::Outcome, const QString &)> then)
{
    add_subjob(step);
    // A killed step emits no result, so its `then` does not run and no further write follows.
    connect(step, &DeviceJob::result, this, [then = std::move(then)](DeviceJob::Outcome outcome, const QString &message) {
        then(outcome, message);
    });
    step->start();
}

void DeviceRestoreJob::fail(const QString &reason)
{
    // `reason` continues this sentence, so callers pass a fragment, not a full sentence.
    const QString text = QStringLiteral("сброшено прошивкой, ") + reason;
    log_message(QStringLiteral("❌ Устройство %1: %2").arg(device_.text(&DeviceRecord::serial_dec), text));
    finish(Outcome::Failed, text);
}

// on_searched() also compares these texts to decide whether anything needs restoring, so both the
// address and the speed must stay in them.
QString device_settings_text(const DeviceRecord &device)
{
    return QStringLiteral("адрес %1, %2").arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::baud_rate));
}
