// Decoding of the device tools' raw output.
#include "fuzz_check.h"

#include "core/tools/output_decoding.h"

#include <QByteArray>
#include <QStringDecoder>

#include <iconv.h>

#include <optional>

namespace {

bool is_valid_utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

// Strict decoding with a buffer no encoding can fill (one byte gives at most 12 in TSCII).
std::optional<QString> reference_decode(const QByteArray &bytes, const char *encoding)
{
    iconv_t converter = iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray input = bytes;
    QByteArray output(bytes.size() * 32 + 64, '\0');
    char *in = input.data();
    size_t in_left = static_cast<size_t>(input.size());
    char *out = output.data();
    size_t out_left = static_cast<size_t>(output.size());
    bool ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0
        && iconv(converter, nullptr, nullptr, &out, &out_left) != static_cast<size_t>(-1);
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(output.constData(), output.size() - static_cast<qsizetype>(out_left));
}

} // namespace

// Every input is read under each locale: UTF-8, cp1251, cp1252, none known, the host's, and TSCII, whose
// characters take up to twelve bytes in UTF-8. So raw output samples serve as seeds as they are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    for (int choice = 0; choice < 6; ++choice) {
        std::optional<QString> locale;
        switch (choice) {
        case 0:
            locale = QStringLiteral("UTF-8");
            break;
        case 1:
            locale = QStringLiteral("cp1251");
            break;
        case 2:
            locale = QStringLiteral("cp1252");
            break;
        case 5:
            locale = QStringLiteral("TSCII");
            break;
        default:
            break;
        }
        const auto decode = [&] {
            return choice == 4 ? decode_process_output(bytes) : decode_process_output(bytes, locale);
        };

        const QString text = decode();
        FUZZ_CHECK(text == decode(), "not deterministic");
        FUZZ_CHECK(!bytes.isEmpty() || text.isEmpty(), "text from no bytes");
        // A lone UTF-8 byte order mark is no text; anything else gives some.
        FUZZ_CHECK(!text.isEmpty() || bytes.isEmpty() || bytes == QByteArray("\xef\xbb\xbf"), "empty text from bytes");
        // UTF-8 is tried first unless the locale names an encoding outside the list (cp1252, TSCII here).
        if ((choice == 0 || choice == 1 || choice == 3) && is_valid_utf8(bytes))
            FUZZ_CHECK(text == QString::fromUtf8(bytes), "valid UTF-8 not decoded as UTF-8");
        // A locale encoding outside the list goes first: what it reads, it reads whole.
        if (choice == 5) {
            if (const auto expected = reference_decode(bytes, "TSCII"))
                FUZZ_CHECK(text == *expected, "text the locale's encoding reads was decoded otherwise");
        }
    }
    return 0;
}
