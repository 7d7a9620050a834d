/*
 * Decides which firmware file each device may get and whether it is chosen beforehand. Signatures
 * gathered from the devices are each matched with the best file, and those choices feed
 * firmware_plan, which groups rows by line and gives each a file or a reason for having none. Rows
 * on lines with an unfinished search can then be withdrawn, and after flashing the new version is
 * judged against the old and the expected one.
 */
#include "core/devices/firmware_plan.h"

#include "core/platform/port_name.h"
#include "core/tools/firmware_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Sets ok to false and returns an empty list for anything but digits separated by dots, empty text
// included. A part too large for int counts as 0.
QList<int> version_numbers(const QString &version, bool *ok)
{
    static const QRegularExpression dotted(QStringLiteral(R"(^\d+(\.\d+)*$)"));
    *ok = dotted.match(version).hasMatch();
    QList<int> numbers;
    if (!*ok)
        return numbers;
    for (const QString &part : version.split(QLatin1Char('.')))
        numbers << part.toInt();
    return numbers;
}

QString line_key(const DeviceRecord &device)
{
    // The line break keeps the two parts apart: without it, port key COM1 at 19200 and COM11 at
    // 9200 would both read COM119200.
    return port_key(device.text(&DeviceRecord::port)) + QLatin1Char('\n') + device.text(&DeviceRecord::baud_rate);
}

// Both fields stay empty when no obstacle was found; otherwise text is the readable reason and
// code its fixed identifier.
struct Unavailable {
    QString text;
    QString code;
};

// The checks run in order and the first that fails gives the reason, so a device with neither
// signature nor address reports the signature.
Unavailable why_unavailable(const DeviceRecord &device, const QList<DeviceRecord> &devices,
                            const QHash<QString, FirmwareChoice> &choices)
{
    const QString signature = device.text(&DeviceRecord::signature);
    if (!is_signature_available(signature))
        return {QStringLiteral("нет сигнатуры прошивки"), QStringLiteral("no_signature")};
    const QString address = device.text(&DeviceRecord::modbus_id);
    if (address.isEmpty())
        return {QStringLiteral("нет адреса"), QStringLiteral("no_address")};
    // The device counts itself when it is in the list, so 1 is the normal result and 2 already
    // means a clash.
    int sharing = 0;
    for (const DeviceRecord &other : devices) {
        if (line_key(other) == line_key(device) && other.text(&DeviceRecord::modbus_id) == address)
            ++sharing;
    }
    // The flasher reaches a device by its address alone.
    if (sharing > 1)
        return {QStringLiteral("адрес %1 у нескольких устройств линии").arg(address), QStringLiteral("shared_address")};
    // A signature missing from choices yields a default choice, which has no file; the general
    // text and code below cover that case.
    const FirmwareChoice choice = choices.value(signature);
    if (choice.file.isEmpty()) {
        const QString code = choice.problem_code.isEmpty() ? QStringLiteral("no_file") : choice.problem_code;
        return {choice.problem.isEmpty() ? QStringLiteral("нет файла прошивки") : choice.problem, code};
    }
    return {};
}
} // namespace

QString firmware_file_version(const QString &path)
{
    // The version is the dotted number after an underscore that runs to the end of the name or to
    // a final extension not starting with a digit. So relay_2_1.4.wbfw gives 1.4, because the 2 is
    // followed by neither. Without a match the result is empty.
    static const QRegularExpression version(QStringLiteral(R"(_(\d+(?:\.\d+)*)(?:\.[^._\d][^.]*)?$)"));
    const QString name = QFileInfo(path).fileName();
    return version.match(name).captured(1);
}

// Gives -1, 0 or 1 as a is older than, equal to or newer than b, and nothing when either is not a
// dotted number, leaving callers to decide what an unknown version means.
std::optional<int> compare_versions(const QString &a, const QString &b)
{
    bool a_ok = false;
    bool b_ok = false;
    const QList<int> left = version_numbers(a, &a_ok);
    const QList<int> right = version_numbers(b, &b_ok);
    if (!a_ok || !b_ok)
        return std::nullopt;
    // The shorter version is padded with zeros, so 1.2 equals 1.2.0. Parts compare as numbers,
    // which puts 1.10 above 1.9.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int l = left.value(i, 0);
        const int r = right.value(i, 0);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

FirmwareChoice best_firmware_file(const QString &signature, const QStringList &files)
{
    QString best;
    QString best_version;
    QStringList near_misses;
    for (const QString &file : files) {
        if (!firmware_file_is_for(signature, file)) {
            // A file that passes only this check is never picked; its name is kept so that the
            // problem text can mention it.
            if (check_firmware_compatible(signature, file))
                near_misses << QFileInfo(file).fileName();
            continue;
        }
        const QString version = firmware_file_version(file);
        // The first matching file stays until a later one has a higher version, and a version
        // beats none. Equal versions keep the earlier file: from 1.9, 1.10 and an unversioned
        // file, 1.10 remains.
        const bool better = best.isEmpty() || (best_version.isEmpty() && !version.isEmpty())
            || compare_versions(version, best_version).value_or(0) > 0;
        if (better) {
            best = file;
            best_version = version;
        }
    }
    if (best.isEmpty()) {
        QString problem = QStringLiteral("нет файла для сигнатуры ") + signature;
        if (!near_misses.isEmpty())
            problem += QStringLiteral(" (файлы других моделей не подходят: %1)").arg(near_misses.join(QStringLiteral(", ")));
        return {QString(), problem, QStringLiteral("no_file"), near_misses};
    }
    return {best, QString(), QString(), near_misses};
}

QString FirmwarePlanRow::line() const
{
    return QStringLiteral("%1, %2").arg(device.text(&DeviceRecord::port), device.text(&DeviceRecord::baud_rate));
}

bool FirmwarePlanRow::up_to_date() const
{
    // File 1.2 against device 1.3 gives -1 and counts as up to date, so a downgrade is not chosen
    // beforehand. If either version is unreadable the answer is false, and firmware_plan does
    // choose the row.
    const std::optional<int> newer = compare_versions(file_version, device.text(&DeviceRecord::firmware));
    return newer && *newer <= 0;
}

QList<FirmwarePlanRow> firmware_plan(const QList<DeviceRecord> &devices, const QHash<QString, FirmwareChoice> &choices)
{
    // Lines are ordered by their first device, and devices keep list order within a line: A, B, A
    // comes out as A, A, B.
    QStringList lines;
    for (const DeviceRecord &device : devices) {
        if (!lines.contains(line_key(device)))
            lines << line_key(device);
    }
    QList<FirmwarePlanRow> rows;
    for (const QString &line : std::as_const(lines)) {
        for (const DeviceRecord &device : devices) {
            if (line_key(device) != line)
                continue;
            FirmwarePlanRow row;
            row.device = device;
            const Unavailable unavailable = why_unavailable(device, devices, choices);
            row.unavailable = unavailable.text;
            row.unavailable_code = unavailable.code;
            row.near_misses = choices.value(device.text(&DeviceRecord::signature)).near_misses;
            if (row.available()) {
                row.file = choices.value(device.text(&DeviceRecord::signature)).file;
                row.file_version = firmware_file_version(row.file);
                row.chosen = !row.up_to_date();
            }
            rows << row;
        }
    }
    return rows;
}

std::optional<VersionProblem> flashed_version_problem(const QString &before, const QString &after, const QString &expected)
{
    // An absent comparison result never equals 0, so unreadable versions do not count as unchanged
    // here.
    const bool unchanged = !before.isEmpty() && compare_versions(after, before) == 0;
    // An expected version decides alone: flashing 1.2 over 1.2 passes when 1.2 was expected. With
    // none expected, whatever is not unchanged passes.
    const bool as_expected = expected.isEmpty() ? !unchanged : compare_versions(after, expected) == 0;
    if (as_expected)
        return std::nullopt;
    // The plain text comparison also catches an unreadable version that is the same before and
    // after.
    if (unchanged || after == before)
        return VersionProblem{QStringLiteral("version_unchanged"), QStringLiteral("версия прошивки не изменилась: %1").arg(after)};
    // expected is not empty here: without it, only an unchanged version gets past the first
    // return.
    return VersionProblem{QStringLiteral("version_mismatch"), QStringLiteral("после прошивки версия %1, ожидалась %2").arg(after, expected)};
}

void exclude_incomplete_lines(QList<FirmwarePlanRow> &rows,
                              const std::function<std::optional<QString>(const QString &port, const QString &speed)> &why)
{
    for (FirmwarePlanRow &row : rows) {
        const QString port = row.device.text(&DeviceRecord::port);
        const QString speed = row.device.text(&DeviceRecord::baud_rate);
        const std::optional<QString> incomplete = why(port, speed);
        // A row that is already unavailable keeps its own, more specific reason.
        if (!incomplete || !row.available())
            continue;
        row.unavailable = QStringLiteral("поиск на линии не завершён (%1): по адресу устройства может отвечать "
                                         "другое, которого нет в списке")
                              .arg(*incomplete);
        row.unavailable_code = QStringLiteral("search_incomplete");
        // The file and the choice go together with the new reason, so a withdrawn row cannot still
        // carry something to flash.
        row.file.clear();
        row.file_version.clear();
        row.chosen = false;
    }
}

QStringList plan_signatures(const QList<DeviceRecord> &devices)
{
    QStringList signatures;
    for (const DeviceRecord &device : devices) {
        const QString signature = device.text(&DeviceRecord::signature);
        if (is_signature_available(signature) && !signatures.contains(signature))
            signatures << signature;
    }
    return signatures;
}

QStringList firmware_files_in(const QString &folder)
{
    const QDir dir(folder);
    QStringList files;
    // Sorting by name settles ties in best_firmware_file: of two files with equal versions, the
    // one first by name wins. A folder that does not exist gives an empty list.
    for (const QString &name : dir.entryList({QStringLiteral("*.wbfw")}, QDir::Files, QDir::Name))
        files << dir.filePath(name);
    return files;
}

QHash<QString, FirmwareChoice> firmware_choices(const QStringList &signatures, const QStringList &files)
{
    QHash<QString, FirmwareChoice> choices;
    // A signature without a fitting file gets an entry too, carrying the problem text that
    // why_unavailable passes on.
    for (const QString &signature : signatures)
        choices.insert(signature, best_firmware_file(signature, files));
    return choices;
}
