#pragma once

// What the flasher prints: its device-info answer and its progress while flashing.

#include "core/records/device_record.h"

#include <QString>
#include <QStringList>

#include <optional>

inline const QString BOOTLOADER_PATTERN = QStringLiteral(R"(Bootloader version:\s*([\d.]+))");
inline const QString FIRMWARE_PATTERN = QStringLiteral(R"(Firmware version:\s*([\d.]+))");
inline const QString SIGNATURE_PATTERN = QStringLiteral(R"(Firmware signature\s*\(fw-sig\):\s*(\S+))");

inline const QStringList FLASH_PROGRESS_PATTERNS{
    QStringLiteral(R"(Sending data block (\d+) of (\d+))"),
    QStringLiteral(R"(Блок данных (\d+) из (\d+))"),
    QStringLiteral(R"((\d+)%)"),
    QStringLiteral(R"(Progress:\s*(\d+)%)"),
    QStringLiteral(R"(\[(\d+)/(\d+)\])"),
};
inline const QStringList FLASH_COMPLETION_INDICATORS{"All done!", "OK.", "Успешно", "Success", "Complete", "Готово"};

// The flasher's device-info answer.
DeviceInfo parse_device_info_answer(const QString &answer);

std::optional<int> parse_flash_progress(const QString &output);
