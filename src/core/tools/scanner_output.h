#pragma once

// What the scanner prints: its device blocks, read all at once or as the output arrives.

#include "core/records/device_record.h"

#include <QList>
#include <QString>

inline const QString DEVICE_LINE_PATTERN = QStringLiteral(R"(Found device\s*\(\s*(\d+)\s*\))");
inline const QString SERIAL_PATTERN = QStringLiteral(R"(serial\s+(\d+)\s+\[([0-9A-F]+)\])");
inline const QString MODBUS_ID_PATTERN = QStringLiteral(R"(modbus id:\s*(\d+))");
inline const QString MODEL_PATTERN = QStringLiteral(R"(model:\s*(.+))");

// Scanner output: one record per device block, in order.
QList<DeviceRecord> parse_scanner_output(const QString &text, const QString &port, const QString &baud_rate);

// The scanner's output read as it arrives: each complete line once, blocks in the order of
// parse_scanner_output over all the output so far. The last block stays open, since its item lines
// may still come.
class ScannerOutputReader
{
public:
    // A block that appeared or changed: its place among the scan's blocks and what it holds now.
    struct BlockUpdate {
        int index;
        DeviceRecord device;
    };

    ScannerOutputReader(const QString &port, const QString &baud_rate);
    // The complete lines of the text, with whatever of a line earlier text left unfinished.
    QList<BlockUpdate> feed(const QString &text);
    // At the scan's end: the unfinished last line counts too.
    QList<BlockUpdate> finish();

private:
    void read_line(const QString &line, QList<BlockUpdate> &updates);
    void note_current(QList<BlockUpdate> &updates);

    QString port_;
    QString baud_rate_;
    QString unfinished_line_;
    DeviceRecord current_;
    // Index of the current block once it holds a field; -1 before.
    int current_index_ = -1;
    // Lines changed the current block since it was last noted.
    bool current_changed_ = false;
    int blocks_ = 0;
};
