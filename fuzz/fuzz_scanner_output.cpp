// Scanner output read as the search tab reads it: chunk by chunk, complete lines re-parsed after each.
#include "fuzz_check.h"

#include "core/tools/scanner_output.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>
#include <QStringList>

#include <algorithm>

namespace {

const QString PORT = QStringLiteral("/dev/ttyUSB0");
const QString BAUD = QStringLiteral("9600");
// More chunks only slow the run down: each one re-parses everything so far.
constexpr int MAX_CHUNKS = 64;

bool same_record(const DeviceRecord &a, const DeviceRecord &b)
{
    return a.number == b.number && a.model == b.model && a.modbus_id == b.modbus_id && a.serial_dec == b.serial_dec
        && a.serial_hex == b.serial_hex && a.port == b.port && a.baud_rate == b.baud_rate
        && a.bootloader == b.bootloader && a.firmware == b.firmware && a.signature == b.signature;
}

bool same_records(const QList<DeviceRecord> &a, const QList<DeviceRecord> &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_record);
}

bool empty_if_present(const std::optional<QString> &field)
{
    return field && field->isEmpty();
}

void check_records(const QList<DeviceRecord> &records)
{
    for (const DeviceRecord &record : records) {
        FUZZ_CHECK(record.has_any_field(), "a record with no field");
        FUZZ_CHECK(record.number.has_value() == record.port.has_value()
                       && record.number.has_value() == record.baud_rate.has_value(),
                   "number, port and speed are not set together");
        FUZZ_CHECK(!record.port || (*record.port == PORT && *record.baud_rate == BAUD),
                   "port or speed differ from the scan's");
        FUZZ_CHECK(record.serial_dec.has_value() == record.serial_hex.has_value(),
                   "serial number in one base only");
        FUZZ_CHECK(!empty_if_present(record.number) && !empty_if_present(record.model)
                       && !empty_if_present(record.modbus_id) && !empty_if_present(record.serial_dec)
                       && !empty_if_present(record.serial_hex),
                   "a field present but empty");
        FUZZ_CHECK(!record.bootloader && !record.firmware && !record.signature,
                   "scanner output filled a device-info field");
    }
}

// Every field set in an earlier reading is still set later.
bool fields_kept(const DeviceRecord &earlier, const DeviceRecord &later)
{
    auto kept = [](const std::optional<QString> &a, const std::optional<QString> &b) { return !a || b; };
    return kept(earlier.number, later.number) && kept(earlier.model, later.model)
        && kept(earlier.modbus_id, later.modbus_id) && kept(earlier.serial_dec, later.serial_dec)
        && kept(earlier.serial_hex, later.serial_hex) && kept(earlier.port, later.port)
        && kept(earlier.baud_rate, later.baud_rate);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    // The text comes first (a seed without a backslash is all text); what follows it chooses the cuts.
    const std::string raw = provider.ConsumeRandomLengthString(size);
    const QString whole = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));

    QStringList chunks;
    for (qsizetype pos = 0; pos < whole.size();) {
        qsizetype length = whole.size() - pos;
        if (provider.remaining_bytes() > 0 && chunks.size() < MAX_CHUNKS - 1)
            length = static_cast<qsizetype>(provider.ConsumeIntegralInRange<size_t>(1, static_cast<size_t>(length)));
        chunks.append(whole.mid(pos, length));
        pos += length;
    }

    // Blank output is held by the process runner and leads the next chunk; the tab re-parses the
    // complete lines after each chunk and the whole text when the scan ends without a line break.
    QString held;
    QString scan_output;
    QList<QList<DeviceRecord>> readings;
    QList<DeviceRecord> shown;
    for (const QString &chunk : chunks) {
        if (chunk.trimmed().isEmpty()) {
            held += chunk;
            continue;
        }
        scan_output += held + chunk;
        held.clear();
        const QString complete = scan_output.left(scan_output.lastIndexOf(QLatin1Char('\n')) + 1);
        shown = parse_scanner_output(complete, PORT, BAUD);
        check_records(shown);
        readings.append(shown);
    }
    if (!scan_output.isEmpty() && !scan_output.endsWith(QLatin1Char('\n')))
        shown = parse_scanner_output(scan_output, PORT, BAUD);

    const QList<DeviceRecord> expected = parse_scanner_output(whole, PORT, BAUD);
    check_records(expected);
    FUZZ_CHECK(same_records(shown, expected), "chunked reading differs from reading the whole text");

    // Lines read later only complete the last record so far; the ones before it are final.
    for (const QList<DeviceRecord> &reading : readings) {
        FUZZ_CHECK(reading.size() <= expected.size(), "a later reading lost records");
        for (qsizetype i = 0; i + 1 < reading.size(); ++i)
            FUZZ_CHECK(same_record(reading[i], expected[i]), "a finished record changed later");
        if (!reading.isEmpty())
            FUZZ_CHECK(fields_kept(reading.last(), expected[reading.size() - 1]), "a later reading lost a field");
    }
    return 0;
}
