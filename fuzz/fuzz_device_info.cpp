// The flasher's device-info answer.
#include "fuzz_check.h"

#include "core/tools/flasher_output.h"

namespace {

// Compares with the ASCII range, so digits of other scripts fail: "1.4.2" passes, "1.4b" does not.
// Empty text would pass, but check_field has ruled that out before this is called.
bool only_digits_and_dots(const QString &text)
{
    for (const QChar c : text) {
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    return true;
}

void check_field(const QString &field, const QString &answer, const char *what)
{
    // The placeholder for an absent field need not occur in the answer, so it is exempt from the
    // checks below.
    if (field == NOT_AVAILABLE)
        return;
    FUZZ_CHECK(!field.isEmpty(), what);
    FUZZ_CHECK(!has_white_space(field), what);
    // The field must stand in the answer as one unbroken run; a value pieced together from
    // separate parts would fail here.
    FUZZ_CHECK(answer.contains(field), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid UTF-8 becomes replacement characters here, before parsing. The parser and the checks
    // then see the same string, so the substring comparisons hold for arbitrary bytes.
    const QString answer = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const DeviceInfo info = parse_device_info_answer(answer);

    // Fields are shown in the table and the signature picks firmware files: no blanks, nothing invented.
    check_field(info.bootloader, answer, "bootloader version is empty, has white space or is not in the answer");
    check_field(info.firmware, answer, "firmware version is empty, has white space or is not in the answer");
    check_field(info.signature, answer, "signature is empty, has white space or is not in the answer");
    FUZZ_CHECK(info.bootloader == NOT_AVAILABLE || only_digits_and_dots(info.bootloader),
               "bootloader version is not digits and dots");
    FUZZ_CHECK(info.firmware == NOT_AVAILABLE || only_digits_and_dots(info.firmware),
               "firmware version is not digits and dots");
    // The label may stand anywhere in the answer; its position relative to the version is not
    // checked.
    FUZZ_CHECK(info.bootloader == NOT_AVAILABLE || answer.contains(QStringLiteral("Bootloader version:")),
               "bootloader version without its label");
    FUZZ_CHECK(info.signature == NOT_AVAILABLE || answer.contains(QStringLiteral("(fw-sig):")),
               "signature without its label");
    return 0;
}
