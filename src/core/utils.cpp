#include "core/utils.h"

#include "core/constants.h"
#include "core/system_info.h"

#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <system_error>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#endif

const QStringList &output_encoding_candidates()
{
    static const QStringList candidates{"utf-8", "cp1251", "cp866", "latin-1", "iso-8859-1", "windows-1251"};
    return candidates;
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
    if (data_bytes.isEmpty())
        return QString();
    QStringList candidates = output_encoding_candidates();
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

namespace {
struct LineEffect {
    // The line began a new block, and the block before it (with a field) is finished.
    bool finished_block = false;
    // The line set a field of the current block.
    bool changed = false;
};

// Reads one trimmed line into the current block.
LineEffect read_scanner_line(const QString &line, DeviceRecord &current, DeviceRecord &finished,
                             const QString &port, const QString &baud_rate)
{
    static const QRegularExpression device_line(DEVICE_LINE_PATTERN);
    static const QRegularExpression serial(SERIAL_PATTERN);
    static const QRegularExpression modbus_id(MODBUS_ID_PATTERN);
    static const QRegularExpression model(MODEL_PATTERN);

    LineEffect effect;
    if (const auto match = device_line.match(line); match.hasMatch()) {
        if (current.has_any_field()) {
            finished = current;
            current = DeviceRecord();
            effect.finished_block = true;
        }
        current.number = match.captured(1);
        current.port = port;
        current.baud_rate = baud_rate;
        effect.changed = true;
    }
    if (const auto match = serial.match(line); match.hasMatch()) {
        current.serial_dec = match.captured(1);
        current.serial_hex = match.captured(2);
        effect.changed = true;
    }
    if (const auto match = modbus_id.match(line); match.hasMatch()) {
        current.modbus_id = match.captured(1);
        effect.changed = true;
    }
    if (const auto match = model.match(line); match.hasMatch()) {
        current.model = match.captured(1).trimmed();
        effect.changed = true;
    }
    return effect;
}
} // namespace

QList<DeviceRecord> parse_scanner_output(const QString &text, const QString &port, const QString &baud_rate)
{
    QList<DeviceRecord> devices;
    DeviceRecord current;
    DeviceRecord finished;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw_line : lines) {
        if (read_scanner_line(raw_line.trimmed(), current, finished, port, baud_rate).finished_block)
            devices.append(finished);
    }
    if (current.has_any_field())
        devices.append(current);
    return devices;
}

ScannerOutputReader::ScannerOutputReader(const QString &port, const QString &baud_rate)
    : port_(port)
    , baud_rate_(baud_rate)
{
}

QList<ScannerOutputReader::BlockUpdate> ScannerOutputReader::feed(const QString &text)
{
    QList<BlockUpdate> updates;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), start)) {
        const QStringView piece = QStringView(text).mid(start, end - start);
        if (unfinished_line_.isEmpty()) {
            read_line(piece.trimmed().toString(), updates);
        } else {
            unfinished_line_ += piece;
            read_line(unfinished_line_.trimmed(), updates);
            unfinished_line_.clear();
        }
        start = end + 1;
    }
    unfinished_line_ += QStringView(text).mid(start);
    note_current(updates);
    return updates;
}

QList<ScannerOutputReader::BlockUpdate> ScannerOutputReader::finish()
{
    QList<BlockUpdate> updates;
    if (!unfinished_line_.isEmpty()) {
        read_line(unfinished_line_.trimmed(), updates);
        unfinished_line_.clear();
    }
    note_current(updates);
    return updates;
}

void ScannerOutputReader::read_line(const QString &line, QList<BlockUpdate> &updates)
{
    DeviceRecord finished;
    const LineEffect effect = read_scanner_line(line, current_, finished, port_, baud_rate_);
    if (effect.finished_block) {
        // The finished block goes out as it ended, if the lines since it was last noted changed it.
        if (current_index_ < 0)
            current_index_ = blocks_++;
        if (current_changed_)
            updates.append({current_index_, finished});
        current_index_ = -1;
        current_changed_ = false;
    }
    if (effect.changed)
        current_changed_ = true;
}

void ScannerOutputReader::note_current(QList<BlockUpdate> &updates)
{
    if (!current_changed_ || !current_.has_any_field())
        return;
    if (current_index_ < 0)
        current_index_ = blocks_++;
    updates.append({current_index_, current_});
    current_changed_ = false;
}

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

bool is_signature_available(const QString &signature)
{
    return !signature.isEmpty() && signature != NOT_AVAILABLE;
}

bool check_firmware_compatible(const QString &signature, const QString &path, bool windows_separators)
{
    if (!is_signature_available(signature) || path.isEmpty())
        return false;
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (windows_separators)
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1).contains(signature, Qt::CaseSensitive);
}

bool check_firmware_compatible(const QString &signature, const QString &path)
{
    return check_firmware_compatible(signature, path, is_windows());
}

bool is_signature_usable_for_download(const QString &signature)
{
    return is_signature_available(signature) && !signature.contains(QLatin1Char('/'))
        && !signature.contains(QLatin1Char('\\')) && signature != QLatin1String(".")
        && signature != QLatin1String("..");
}

std::optional<QString> move_file_into_place(const QString &from, const QString &to)
{
    // Unlike QFile::rename, this replaces an existing target in one step.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (error)
        return QString::fromLocal8Bit(error.message().c_str());
    return std::nullopt;
}
