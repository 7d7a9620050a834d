#include "core/tools/scanner_output.h"

#include <QRegularExpression>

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
