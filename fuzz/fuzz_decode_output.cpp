// Decoding of the device tools' raw output.
#include "fuzz_check.h"

#include "core/utils.h"

#include <QByteArray>
#include <QStringDecoder>

#include <optional>

namespace {

bool is_valid_utf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder(bytes);
    return !decoder.hasError();
}

} // namespace

// The first byte chooses the locale's encoding: UTF-8, cp1251, cp1252, none known, or the host's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        FUZZ_CHECK(decode_process_output(QByteArray(), QStringLiteral("UTF-8")).isEmpty(), "text from no bytes");
        return 0;
    }
    const int choice = data[0] % 5;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, static_cast<qsizetype>(size - 1));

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
    default:
        break;
    }
    const auto decode = [&] { return choice == 4 ? decode_process_output(bytes) : decode_process_output(bytes, locale); };

    const QString text = decode();
    FUZZ_CHECK(text == decode(), "not deterministic");
    FUZZ_CHECK(!bytes.isEmpty() || text.isEmpty(), "text from no bytes");
    // A lone UTF-8 byte order mark is no text; anything else gives some.
    FUZZ_CHECK(!text.isEmpty() || bytes.isEmpty() || bytes == QByteArray("\xef\xbb\xbf"), "empty text from bytes");
    // UTF-8 is tried first unless the locale names an encoding outside the list (cp1252 here).
    if ((choice == 0 || choice == 1 || choice == 3) && is_valid_utf8(bytes))
        FUZZ_CHECK(text == QString::fromUtf8(bytes), "valid UTF-8 not decoded as UTF-8");
    return 0;
}
