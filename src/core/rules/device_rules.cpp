#include "core/rules/device_rules.h"

#include "core/devices/device_name.h"
#include "core/platform/port_access.h"
#include "core/process/port_lock.h"
#include "core/tools/firmware_files.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

std::optional<Refusal> address_unchanged_refusal(const DeviceRecord &device, int new_address)
{
    const QString address = QString::number(new_address);
    if (device.text(&DeviceRecord::modbus_id) != address)
        return std::nullopt;
    return Refusal{QStringLiteral("address_unchanged"), QStringLiteral("Совпадение адреса"),
                   QStringLiteral("Адрес устройства совпадает\n\nУстройство: %1\nТекущий адрес: %2\n"
                                  "Новый адрес: %3\n\nУкажите другой адрес для смены.")
                       .arg(device.text(&DeviceRecord::model), device.text(&DeviceRecord::modbus_id), address),
                   QStringLiteral("адрес устройства совпадает: у %1 уже адрес %2")
                       .arg(device_name(device, NameBy::AddressAndSerial), address)};
}

std::optional<Refusal> speed_unchanged_refusal(const DeviceRecord &device, const QString &new_speed)
{
    if (device.text(&DeviceRecord::baud_rate) != new_speed)
        return std::nullopt;
    return Refusal{QStringLiteral("speed_unchanged"), QStringLiteral("Совпадение скорости"),
                   QStringLiteral("Скорость устройства совпадает\n\nУстройство: %1\nТекущая скорость: %2\n"
                                  "Новая скорость: %3\n\nУкажите другую скорость для смены.")
                       .arg(device.text(&DeviceRecord::model), device.text(&DeviceRecord::baud_rate), new_speed),
                   QStringLiteral("скорость устройства совпадает: у %1 уже скорость %2")
                       .arg(device_name(device, NameBy::AddressAndSerial), new_speed)};
}

std::optional<Refusal> address_taken_refusal(const DeviceRecord &device, int new_address, const QList<DeviceRecord> &line)
{
    const QString address = QString::number(new_address);
    // The device's own address is refused as unchanged, not as taken.
    if (device.text(&DeviceRecord::modbus_id) == address)
        return std::nullopt;
    for (const DeviceRecord &other : line) {
        if (other.text(&DeviceRecord::modbus_id) != address)
            continue;
        return Refusal{QStringLiteral("address_taken"), QStringLiteral("Адрес занят"),
                       QStringLiteral("Адрес %1 уже занят другим устройством на этом порту и скорости:\n\n"
                                      "Устройство: %2\nСерийный номер: %3\n\n"
                                      "Два устройства с одним адресом на одной линии нельзя различить обычными запросами.\n\n"
                                      "Всё равно сменить адрес?")
                           .arg(address, other.text(&DeviceRecord::model), other.text(&DeviceRecord::serial_dec)),
                       QStringLiteral("адрес %1 уже занят другим устройством на этом порту и скорости: %2")
                           .arg(address, device_name(other, NameBy::AddressAndSerial)),
                       QStringLiteral("⚠️ Смена адреса отменена: адрес %1 уже занят").arg(address)};
    }
    return std::nullopt;
}

std::optional<Refusal> speed_taken_refusal(const DeviceRecord &device, const QString &new_speed, const QList<DeviceRecord> &line)
{
    const QString address = device.text(&DeviceRecord::modbus_id);
    for (const DeviceRecord &other : line) {
        if (other.text(&DeviceRecord::modbus_id) != address || other.serial_dec == device.serial_dec)
            continue;
        const QString reason = QStringLiteral("на скорости %1 по адресу %2 уже отвечает %3: после смены скорости у двух "
                                              "устройств был бы один адрес; сначала смените адрес одного из них")
                                   .arg(new_speed, address, device_name(other, NameBy::AddressAndSerial));
        return Refusal{QStringLiteral("address_taken_at_speed"), QStringLiteral("Адрес занят"), reason, reason,
                       QStringLiteral("⚠️ Смена скорости отменена: ") + reason};
    }
    return std::nullopt;
}

std::optional<Refusal> port_access_refusal(const QString &port)
{
    const std::optional<PortAccessProblem> problem = port_access_problem(port);
    if (!problem)
        return std::nullopt;
    const QString text = port_access_text(*problem);
    return Refusal{QStringLiteral("port_no_access"), port_access_title(), text, text, port_access_log_line(*problem)};
}

Refusal incomplete_search_refusal(const QString &port, const QString &speed, const QString &why)
{
    const QString reason = QStringLiteral("поиск на порту %1 на скорости %2 не завершён (%3): на линии могут быть "
                                          "устройства, которых нет в списке, поэтому в неё ничего не записывается; "
                                          "повторите поиск")
                               .arg(port, speed, why);
    return Refusal{QStringLiteral("search_incomplete"), QStringLiteral("Поиск не завершён"), reason, reason,
                   QStringLiteral("❌ ") + reason};
}

std::optional<Refusal> port_held_refusal(const QString &port)
{
    const PortLock lock(port);
    if (lock.is_held())
        return std::nullopt;
    const QString busy = lock.refusal_text();
    return Refusal{QStringLiteral("port_held"), QStringLiteral("Порт занят"), busy, busy, QStringLiteral("❌ ") + busy};
}

std::optional<Refusal> firmware_choice_refusal(const QString &signature, const QString &file)
{
    // A device that tells no signature leaves the choice to the user.
    if (!is_signature_available(signature) || check_firmware_compatible(signature, file))
        return std::nullopt;
    return Refusal{QStringLiteral("other_signature"), QStringLiteral("Не выбран файл прошивки"),
                   QStringLiteral("Данный файл прошивки не подходит к данному устройству.\n\n"
                                  "Сигнатура выбранного устройства: ")
                       + signature,
                   QStringLiteral("файл прошивки не подходит к устройству: сигнатура устройства ") + signature};
}

std::optional<Refusal> firmware_file_refusal(const DeviceRecord &device, const QString &file)
{
    const auto refusal = [](const char *code, const QString &reason) {
        return Refusal{QLatin1String(code), QStringLiteral("Прошивка не подходит"), reason, reason};
    };
    const QString where = QStringLiteral("по адресу %1 на порту %2 на скорости %3")
                              .arg(device.text(&DeviceRecord::modbus_id), device.text(&DeviceRecord::port),
                                   device.text(&DeviceRecord::baud_rate));
    const QString signature = device.text(&DeviceRecord::signature);
    const QString name = QFileInfo(file).fileName();
    const std::optional<QString> file_signature = firmware_file_signature(file);
    const QString file_is_for = file_signature
        ? QStringLiteral("файл %1 — для сигнатуры %2").arg(name, *file_signature)
        : QStringLiteral("имя файла %1 не называет сигнатуру (сигнатура_версия.wbfw)").arg(name);
    if (is_signature_available(signature)) {
        if (firmware_file_is_for(signature, file))
            return std::nullopt;
        return refusal("other_signature",
                       QStringLiteral("файл прошивки не подходит к устройству: сигнатура устройства %1, %2; подходят файлы "
                                      "%1_<версия>.wbfw")
                           .arg(signature, file_is_for));
    }
    // A failed details query leaves "N/A".
    const bool told_versions = is_signature_available(device.text(&DeviceRecord::firmware));
    if (!device.serial_dec && !told_versions)
        return refusal("no_answer", QStringLiteral("устройство %1 не ответило ни при поиске, ни на запрос версий: прошивать "
                                                   "некого (%2)")
                                        .arg(where, file_is_for));
    if (!told_versions)
        return refusal("no_answer",
                       QStringLiteral("устройство %1 не ответило на запрос версий: совместимость не проверить (%2)").arg(where, file_is_for));
    return refusal("no_signature", QStringLiteral("устройство %1 не сообщило сигнатуру (версия прошивки %2): совместимость не "
                                                  "проверить (%3)")
                                       .arg(where, device.text(&DeviceRecord::firmware), file_is_for));
}

Refusal address_plan_problem_refusal(const AddressPlanProblem &problem, const QList<DeviceRecord> &devices)
{
    const QString who = device_name(devices[problem.row], NameBy::AddressAndSerial);
    if (problem.kind == AddressPlanProblem::Kind::OutOfRange)
        return Refusal{QStringLiteral("address_out_of_range"), QStringLiteral("адрес вне диапазона 1–247"),
                       QStringLiteral("Адрес %1 вне допустимого диапазона 1–247").arg(problem.address),
                       QStringLiteral("%1: адрес %2 вне диапазона %3..%4")
                           .arg(who)
                           .arg(problem.address)
                           .arg(PLAN_MIN_ADDRESS)
                           .arg(PLAN_MAX_ADDRESS)};
    const DeviceRecord &other = devices[problem.other_row];
    const QString reason = QStringLiteral("%1: адрес %2 будет и у %3")
                               .arg(who)
                               .arg(problem.address)
                               .arg(device_name(other, NameBy::AddressAndSerial));
    const QString title = QStringLiteral("адрес %1 повторяется").arg(problem.address);
    // A device without a serial number is not the plan's to move.
    if (!other.serial_dec || other.serial_dec->isEmpty())
        return Refusal{QStringLiteral("address_kept"), title,
                       QStringLiteral("Адрес %1 остаётся у устройства %2 без серийного номера: его адрес не меняется")
                           .arg(problem.address)
                           .arg(other.text(&DeviceRecord::model)),
                       reason};
    return Refusal{QStringLiteral("address_clash"), title,
                   QStringLiteral("Адрес %1 будет также у устройства %2").arg(problem.address).arg(device_name(other, NameBy::Serial)),
                   reason};
}

std::optional<Refusal> address_plan_refusal(const QList<AddressPlanRow> &rows, const QList<DeviceRecord> &devices)
{
    const QList<AddressPlanProblem> problems = check_address_plan(rows);
    if (problems.isEmpty())
        return std::nullopt;
    QStringList lines;
    for (const AddressPlanProblem &problem : problems)
        lines << address_plan_problem_refusal(problem, devices).reason;
    const QString note = QStringLiteral("Адреса на линии не должны повторяться: исправьте строки, отмеченные красным.");
    return Refusal{QStringLiteral("address_plan_problems"), QStringLiteral("Назначение адресов"), note,
                   QStringLiteral("план адресов не выполнен, ни один адрес не изменён:\n  ") + lines.join(QStringLiteral("\n  "))};
}

std::optional<Refusal> consecutive_addresses_refusal(const QList<AddressPlanRow> &rows, int start)
{
    QSet<int> kept;
    int reachable = 0;
    for (const AddressPlanRow &row : rows) {
        if (row.reachable)
            ++reachable;
        else
            kept.insert(row.current);
    }
    int free = 0;
    for (int address = start; address <= PLAN_MAX_ADDRESS; ++address)
        free += kept.contains(address) ? 0 : 1;
    if (free >= reachable)
        return std::nullopt;
    const QString reason = QStringLiteral("с адреса %1 до %2 свободных адресов %3, а устройств %4: не хватает %5. "
                                          "Ни один адрес не изменён; укажите меньший --start")
                               .arg(start)
                               .arg(PLAN_MAX_ADDRESS)
                               .arg(free)
                               .arg(reachable)
                               .arg(reachable - free);
    return Refusal{QStringLiteral("too_few_addresses"), QStringLiteral("Назначение адресов"), reason, reason};
}
