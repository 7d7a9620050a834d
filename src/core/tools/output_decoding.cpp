#include "core/tools/output_decoding.h"

#include <QStringDecoder>

#include "core/platform/system_info.h"


#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#endif

const QStringList &output_encoding_candidates()
{
    static const QStringList candidates = output_encoding_candidates(get_current_os());
    return candidates;
}

QStringList output_encoding_candidates(const QString &os)
{
    // A console tool on Windows writes in the OEM code page (866 on Russian systems); the ANSI page
    // (1251) accepts nearly any byte, so tried first it would garble that text.
    if (os == QLatin1String("windows"))
        return {"utf-8", "cp866", "cp1251", "latin-1", "iso-8859-1", "windows-1251"};
    return {"utf-8", "cp1251", "cp866", "latin-1", "iso-8859-1", "windows-1251"};
}

std::optional<QString> preferred_locale_encoding()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("cp%1").arg(GetACP());
#else
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset || !*codeset)
        return std::nullopt;
    return QString::fromLatin1(codeset);
#endif
}

#if defined(Q_OS_WIN)
namespace {
std::optional<UINT> code_page_for(const QString &encoding)
{
    const QString name = encoding.toLower();
    if (name == "utf-8" || name == "utf8")
        return CP_UTF8;
    if (name == "latin-1" || name == "iso-8859-1")
        return 28591;
    if (name == "windows-1251")
        return 1251;
    if (name.startsWith("cp")) {
        bool ok = false;
        const uint number = name.mid(2).toUInt(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}
} // namespace

std::optional<QString> decode_strict(const QByteArray &data, const QString &encoding)
{
    if (data.isEmpty())
        return QString();
    const auto code_page = code_page_for(encoding);
    if (!code_page)
        return std::nullopt;
    const int length = MultiByteToWideChar(*code_page, MB_ERR_INVALID_CHARS, data.constData(), data.size(), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(*code_page, MB_ERR_INVALID_CHARS, data.constData(), data.size(), wide.data(), length);
    return QString::fromStdWString(wide);
}
#else
namespace {
QByteArray iconv_name(const QString &encoding)
{
    if (encoding == QLatin1String("utf-8"))
        return "UTF-8";
    if (encoding == QLatin1String("cp1251") || encoding == QLatin1String("windows-1251"))
        return "CP1251";
    if (encoding == QLatin1String("cp866"))
        return "CP866";
    if (encoding == QLatin1String("latin-1") || encoding == QLatin1String("iso-8859-1"))
        return "ISO-8859-1";
    return encoding.toLatin1();
}
} // namespace

std::optional<QString> decode_strict(const QByteArray &data, const QString &encoding)
{
    if (data.isEmpty())
        return QString();
    iconv_t converter = iconv_open("UTF-8", iconv_name(encoding).constData());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray input = data;
    QByteArray output;
    size_t out_left = 0;
    bool ok = false;
    // Most encodings give at most four output bytes for one input byte, a few more (TSCII up to twelve).
    // A full buffer starts the conversion over with a larger one: resuming after E2BIG loses text in some.
    for (qsizetype capacity = data.size() * 4 + 16;; capacity *= 2) {
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        output = QByteArray(capacity, '\0');
        char *in = input.data();
        size_t in_left = static_cast<size_t>(input.size());
        char *out = output.data();
        out_left = static_cast<size_t>(output.size());
        ok = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) && in_left == 0;
        bool full = !ok && errno == E2BIG;
        // A sequence cut at the end of the input is invalid too.
        if (ok && iconv(converter, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) {
            ok = false;
            full = errno == E2BIG;
        }
        if (!full)
            break;
    }
    iconv_close(converter);
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(output.constData(), output.size() - static_cast<qsizetype>(out_left));
}
#endif

QString decode_process_output(const QByteArray &data_bytes)
{
    return decode_process_output(data_bytes, preferred_locale_encoding());
}

QString decode_process_output(const QByteArray &data_bytes, const std::optional<QString> &locale_encoding)
{
    return decode_process_output(data_bytes, locale_encoding, output_encoding_candidates());
}

QString decode_process_output(const QByteArray &data_bytes, const std::optional<QString> &locale_encoding,
                              const QStringList &encodings)
{
    if (data_bytes.isEmpty())
        return QString();
    QStringList candidates = encodings;
    if (locale_encoding && !candidates.contains(*locale_encoding))
        candidates.prepend(*locale_encoding);
    for (const QString &encoding : candidates) {
        if (auto text = decode_strict(data_bytes, encoding))
            return *text;
    }
    return QString::fromUtf8(data_bytes);
}

qsizetype incomplete_utf8_tail(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    // A character has at most four bytes, so at most three of them can be waiting for the rest.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto lead = static_cast<uchar>(bytes[size - back]);
        if ((lead & 0xC0) == 0x80)
            continue;
        const qsizetype length = lead >= 0xC2 && lead <= 0xDF ? 2
            : lead >= 0xE0 && lead <= 0xEF                     ? 3
            : lead >= 0xF0 && lead <= 0xF4                     ? 4
                                                               : 0;
        if (length <= back)
            return 0;
        if (back >= 2) {
            // The second byte's range depends on the lead: no overlong forms, surrogates or values past U+10FFFF.
            const auto second = static_cast<uchar>(bytes[size - back + 1]);
            const bool second_ok = lead == 0xE0 ? second >= 0xA0
                : lead == 0xED                  ? second <= 0x9F
                : lead == 0xF0                  ? second >= 0x90
                : lead == 0xF4                  ? second <= 0x8F
                                                : true;
            if (!second_ok)
                return 0;
        }
        return decode_strict(bytes.left(size - back), QStringLiteral("utf-8")) ? back : 0;
    }
    return 0;
}

std::optional<QString> OutputChunkDecoder::feed(const QByteArray &chunk)
{
    QByteArray bytes = held_partial_ + chunk;
    held_partial_.clear();
    if (const qsizetype tail = incomplete_utf8_tail(bytes); tail > 0) {
        held_partial_ = bytes.right(tail);
        bytes.chop(tail);
    }
    const QString text = decode_process_output(bytes);
    if (text.trimmed().isEmpty()) {
        held_blank_ += bytes;
        return std::nullopt;
    }
    const QString leading = held_blank_.isEmpty() ? QString() : decode_process_output(held_blank_);
    held_blank_.clear();
    return leading + text;
}

std::optional<QString> OutputChunkDecoder::finish()
{
    if (held_partial_.isEmpty()) {
        clear();
        return std::nullopt;
    }
    const QString text = decode_process_output(held_blank_ + held_partial_);
    clear();
    return text;
}

void OutputChunkDecoder::clear()
{
    held_blank_.clear();
    held_partial_.clear();
}

QString decode_utf8_dropping_invalid(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    text.remove(QChar::ReplacementCharacter);
    return text;
}
