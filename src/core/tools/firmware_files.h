#pragma once

// Firmware files: which device a file fits, which signatures can be downloaded, and the move into place.

#include <QString>

#include <optional>

// Whether a device reported a signature at all: empty and "N/A" stand for none.
bool is_signature_available(const QString &signature);

bool check_firmware_compatible(const QString &signature, const QString &path);
bool check_firmware_compatible(const QString &signature, const QString &path, bool windows_separators);

// A signature that can be put into a download address and a file name (on Windows, by Windows' rules for
// file names: no reserved character, no control character, no trailing dot or space).
bool is_signature_usable_for_download(const QString &signature);
bool is_signature_usable_for_download(const QString &signature, bool windows_names);

// Moves a finished file over its target, replacing one that is there; the error text when it fails.
std::optional<QString> move_file_into_place(const QString &from, const QString &to);
