#pragma once

#include "core/records/device_record.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Which firmware file goes onto which device when every device of a cabinet is updated in one run.

// The version in a firmware file's name: the digits and dots after its last underscore
// ("rzrelay6_2.5.0.wbfw" gives "2.5.0"); empty when the name has none.
QString firmware_file_version(const QString &path);

// Compares two dotted versions number by number (a missing number counts as 0): below 0, 0 or above 0;
// absent when either is not made of digits and dots.
std::optional<int> compare_versions(const QString &a, const QString &b);

// Why a device's versions before and after a flash with a file of version `expected` (empty: the file's name
// tells none) say that it did not take the file: its stable code ("version_unchanged", "version_mismatch")
// and words; absent when it took it. Versions compare as versions ("2.5" is "2.5.0"); without an expected
// version a version other than before is all there is to know.
struct VersionProblem {
    QString code;
    QString reason;
};
std::optional<VersionProblem> flashed_version_problem(const QString &before, const QString &after, const QString &expected);

// The file for a signature, or why there is none.
struct FirmwareChoice {
    QString file;
    QString problem;
    // The problem's stable code for scripts: "no_file", "download_failed".
    QString problem_code = {};
    // Files whose names contain the signature but are another model's: never chosen, named so that the user
    // sees why.
    QStringList near_misses = {};
};

// Of the files, the one that is exactly for the signature (firmware_file_is_for) with the highest version in
// its name; a file without a version loses to one with.
FirmwareChoice best_firmware_file(const QString &signature, const QStringList &files);

// The firmware files of a folder (*.wbfw), by name.
QStringList firmware_files_in(const QString &folder);

// For each signature, its best file of the files.
QHash<QString, FirmwareChoice> firmware_choices(const QStringList &signatures, const QStringList &files);

// One device in the run: its file, and whether it is chosen. A device the run cannot update says why in
// `unavailable` and cannot be chosen.
struct FirmwarePlanRow {
    DeviceRecord device;
    QString file;
    QString file_version;
    QString unavailable;
    bool chosen = false;
    // Files of the folder that contain the signature but are another model's.
    QStringList near_misses = {};
    // Why it is unavailable, as a stable code: "no_signature", "no_address", "shared_address", "no_file",
    // "download_failed".
    QString unavailable_code = {};
    // Why a device left unchosen on purpose is (a retry: done in an earlier run); the run's words otherwise.
    QString not_chosen_reason = {};
    QString not_chosen_code = {};

    // Whether the device already runs its file's version or a newer one (both versions known).
    bool up_to_date() const;

    bool available() const { return unavailable.isEmpty(); }
    // The line the device is on, as the dialog groups them: its port and speed.
    QString line() const;
};

// The devices grouped by line (port and speed, lines in the order their first device is listed, devices in
// list order within), each with the file the choices give its signature. A device without a usable signature,
// without a file, or sharing its address with another device of its line is unavailable. A device is chosen
// when its file's version is newer than its own, or when either is unknown.
QList<FirmwarePlanRow> firmware_plan(const QList<DeviceRecord> &devices, const QHash<QString, FirmwareChoice> &choices);

// Makes unavailable ("search_incomplete") the devices of every line whose last search ended early: `why`
// tells for a port and speed why, or nothing when the search saw the whole line. The flasher reaches a device
// by its address alone, and a device nobody listed may share it.
void exclude_incomplete_lines(QList<FirmwarePlanRow> &rows,
                              const std::function<std::optional<QString>(const QString &port, const QString &speed)> &why);

// The signatures of the devices that have one, once each, in list order.
QStringList plan_signatures(const QList<DeviceRecord> &devices);
