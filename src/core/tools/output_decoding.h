#pragma once

// Tool output as text: the encodings tried and the decoding of chunks as they arrive.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The encodings tried on tool output on this host, in order.
const QStringList &output_encoding_candidates();
// The same for an OS identifier ("windows", "linux", "mac"), so that any host can check any system's list.
QStringList output_encoding_candidates(const QString &os);
// Name of the locale's preferred text encoding, or absent when the host cannot tell.
std::optional<QString> preferred_locale_encoding();
// Strict decoding: absent when the bytes are not valid in the encoding or it is unknown here.
std::optional<QString> decode_strict(const QByteArray &data, const QString &encoding);

QString decode_process_output(const QByteArray &data_bytes);
// The same, with the locale's encoding name given (absent: asking the host failed).
QString decode_process_output(const QByteArray &data_bytes, const std::optional<QString> &locale_encoding);
// The same, trying the given encodings after the locale's.
QString decode_process_output(const QByteArray &data_bytes, const std::optional<QString> &locale_encoding,
                              const QStringList &candidates);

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

// UTF-8 with every invalid byte sequence dropped.
QString decode_utf8_dropping_invalid(const QByteArray &bytes);
