#pragma once

#include "core/device_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The encodings tried on tool output, in order.
const QStringList &output_encoding_candidates();
// Name of the locale's preferred text encoding, or absent when the host cannot tell.
std::optional<QString> preferred_locale_encoding();
// Strict decoding: absent when the bytes are not valid in the encoding or it is unknown here.
std::optional<QString> decode_strict(const QByteArray &data, const QString &encoding);

QString decode_process_output(const QByteArray &data_bytes);
// The same, with the locale's encoding name given (absent: asking the host failed).
QString decode_process_output(const QByteArray &data_bytes, const std::optional<QString> &locale_encoding);

// Length of a multi-byte UTF-8 character cut off at the very end of otherwise valid UTF-8; 0 when there is none.
qsizetype incomplete_utf8_tail(const QByteArray &bytes);

// One output channel's chunks as text. Blank output and a character cut between two reads wait for the next
// chunk, so that neither a line break nor a character is lost or garbled between reads.
class OutputChunkDecoder
{
public:
    // The text to hand on for this chunk; absent while everything in it is held.
    std::optional<QString> feed(const QByteArray &chunk);
    // At the tool's end: a cut character still held, decoded with the blank output before it.
    std::optional<QString> finish();
    void clear();

private:
    QByteArray held_blank_;
    QByteArray held_partial_;
};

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

// The flasher's device-info answer.
DeviceInfo parse_device_info_answer(const QString &answer);

std::optional<int> parse_flash_progress(const QString &output);

// Whether a device reported a signature at all: empty and "N/A" stand for none.
bool is_signature_available(const QString &signature);

bool check_firmware_compatible(const QString &signature, const QString &path);
bool check_firmware_compatible(const QString &signature, const QString &path, bool windows_separators);

// A signature that can be put into a download address and a file name.
bool is_signature_usable_for_download(const QString &signature);

// Moves a finished file over its target, replacing one that is there; the error text when it fails.
std::optional<QString> move_file_into_place(const QString &from, const QString &to);
