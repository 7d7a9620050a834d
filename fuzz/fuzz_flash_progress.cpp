// Progress read from the flasher's output chunks.
#include "fuzz_check.h"

#include "core/app/constants.h"
#include "core/tools/flasher_output.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>
#include <QRegularExpression>

#include <cstdint>

namespace {

bool matches_block_pattern(const QString &text)
{
    // Compiled on the first call and kept, since the fuzzer calls the target over and over in one
    // process.
    static const QList<QRegularExpression> block_patterns = [] {
        QList<QRegularExpression> compiled;
        for (const QString &source : FLASH_PROGRESS_PATTERNS) {
            // Sources with a percent sign are left out because the caller handles percentages by
            // looking for the sign itself.
            if (!source.contains(QLatin1Char('%')))
                compiled.append(QRegularExpression(source));
        }
        return compiled;
    }();
    for (const QRegularExpression &pattern : block_patterns) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

bool has_completion_indicator(const QString &text)
{
    for (const QString &indicator : FLASH_COMPLETION_INDICATORS) {
        if (text.contains(indicator))
            return true;
    }
    return false;
}

// A well-formed block line gives its ratio in percent, truncated (the quotient in double may lose one).
void check_block_line(FuzzedDataProvider &provider)
{
    const auto current = provider.ConsumeIntegralInRange<uint32_t>(0, 1000000);
    // Starts at 1 because the exact ratio below divides by it. The current block may exceed the
    // total, so 3 of 2 is a valid case with 150 expected.
    const auto total = provider.ConsumeIntegralInRange<uint32_t>(1, 1000000);
    QString line;
    switch (provider.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        line = QStringLiteral("Sending data block %1 of %2").arg(current).arg(total);
        break;
    case 1:
        line = QStringLiteral("Блок данных %1 из %2").arg(current).arg(total);
        break;
    default:
        line = QStringLiteral("[%1/%2]").arg(current).arg(total);
        break;
    }
    const std::optional<int> value = parse_flash_progress(line);
    FUZZ_CHECK(value.has_value(), "a block line gave no progress");
    // Multiplying before dividing keeps the integer result exact: 1 of 3 gives 100 / 3 = 33, and
    // the check then accepts 33 or 32.
    const int64_t exact = static_cast<int64_t>(current) * 100 / total;
    FUZZ_CHECK(*value <= exact && *value >= exact - 1, "a block line gave a wrong ratio");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<int> value = parse_flash_progress(text);
    FUZZ_CHECK(value == parse_flash_progress(text), "not deterministic");
    // Digits only: neither a percentage nor a block ratio can be negative.
    FUZZ_CHECK(!value || *value >= 0, "negative progress");
    // With no percent sign and no block count there is nothing to compute a ratio from, so the
    // parser may return only no value or 100.
    if (!text.contains(QLatin1Char('%')) && !matches_block_pattern(text))
        FUZZ_CHECK(!value || *value == 100, "progress other than 100 without a percentage or a block count");
    // Requires just some value, not 100, since the same text may also hold a percentage or a block
    // count.
    if (has_completion_indicator(text))
        FUZZ_CHECK(value.has_value(), "a completion indicator gave no progress");

    // Reads the same bytes a second time, now as numbers for a generated line, so each input tests
    // both free text and a well-formed block line. When the bytes run out the provider returns the
    // lower bound, so empty input gives block 0 of 1.
    FuzzedDataProvider provider(data, size);
    check_block_line(provider);
    return 0;
}
