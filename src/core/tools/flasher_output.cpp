#include "core/tools/flasher_output.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

DeviceInfo parse_device_info_answer(const QString &answer)
{
    static const QRegularExpression bootloader(BOOTLOADER_PATTERN);
    static const QRegularExpression firmware(FIRMWARE_PATTERN);
    // Unicode-aware \s and \S: a non-ASCII space must neither enter nor lead the signature.
    static const QRegularExpression signature(SIGNATURE_PATTERN, QRegularExpression::UseUnicodePropertiesOption);

    DeviceInfo info;
    if (const auto match = bootloader.match(answer); match.hasMatch())
        info.bootloader = match.captured(1);
    if (const auto match = firmware.match(answer); match.hasMatch())
        info.firmware = match.captured(1);
    if (const auto match = signature.match(answer); match.hasMatch())
        info.signature = match.captured(1);
    return info;
}

std::optional<int> parse_flash_progress(const QString &output)
{
    static const QList<QRegularExpression> patterns = [] {
        QList<QRegularExpression> compiled;
        for (const QString &source : FLASH_PROGRESS_PATTERNS)
            compiled.append(QRegularExpression(source));
        return compiled;
    }();

    for (qsizetype i = 0; i < patterns.size(); ++i) {
        const auto match = patterns[i].match(output);
        if (!match.hasMatch())
            continue;
        if (FLASH_PROGRESS_PATTERNS[i].contains(QLatin1Char('%'))) {
            bool ok = false;
            const int value = match.captured(1).toInt(&ok);
            if (ok)
                return value;
            continue;
        }
        const double current = match.captured(1).toDouble();
        const double total = match.captured(2).toDouble();
        if (total > 0) {
            const double ratio = (current / total) * 100.0;
            // Both counts too long for a double read as infinity: their ratio is no number.
            if (std::isnan(ratio))
                continue;
            // Values are not clamped, but a ratio beyond any int is no reading of progress at all.
            if (ratio >= static_cast<double>(std::numeric_limits<int>::max()))
                continue;
            return static_cast<int>(ratio);
        }
    }
    for (const QString &indicator : FLASH_COMPLETION_INDICATORS) {
        if (output.contains(indicator))
            return 100;
    }
    return std::nullopt;
}
