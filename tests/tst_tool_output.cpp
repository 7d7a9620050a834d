/*
 * Checks how raw tool output, arriving in chunks cut at arbitrary bytes, becomes text, and how
 * long a killed process is waited for. Chunks go through one decoder, which holds back a cut
 * character or blank output until more arrives and gives up the rest when finished. The tests
 * compare the joined text and also the separate pieces, since the moment a piece is handed on
 * matters too. The last test swaps a process-wide wait function for a recorder and puts the
 * default back afterwards.
 */
#include "testsupport.h"

#include "core/process/process_manager.h"
#include "sync_run.h"
#include "core/tools/firmware_files.h"
#include "core/tools/flasher_output.h"
#include "core/tools/output_decoding.h"
#include "core/tools/scanner_output.h"

#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {
// Splits bytes at the given offsets.
QList<QByteArray> cut(const QByteArray &bytes, const QList<int> &offsets)
{
    // Offsets have to ascend; n of them give n + 1 chunks. Cutting "abcd" at 1 and 3 gives "a",
    // "bc" and "d".
    QList<QByteArray> chunks;
    int from = 0;
    for (int offset : offsets) {
        chunks << bytes.mid(from, offset - from);
        from = offset;
    }
    chunks << bytes.mid(from);
    return chunks;
}

// What the decoder hands on for the chunks, then at the end, joined.
QString decode_chunks(const QList<QByteArray> &chunks, QStringList *handed = nullptr)
{
    // One decoder serves the whole sequence, because the bytes it holds back from one chunk belong
    // in front of the next.
    OutputChunkDecoder decoder;
    QString text;
    for (const QByteArray &chunk : chunks) {
        // An empty optional means that the chunk gave nothing to hand on yet, as when it holds
        // only half a character.
        if (const std::optional<QString> piece = decoder.feed(chunk)) {
            text += *piece;
            if (handed)
                *handed << *piece;
        }
    }
    // The stream is over, so what is still held can no longer be completed and has to come out
    // now.
    if (const std::optional<QString> rest = decoder.finish()) {
        text += *rest;
        if (handed)
            *handed << *rest;
    }
    return text;
}
} // namespace

class TestToolOutput : public QObject
{
    Q_OBJECT

private slots:
    void character_cut_at_every_position_data();
    void character_cut_at_every_position();
    void chunk_sequences_data();
    void chunk_sequences();
    void incomplete_tail_data();
    void incomplete_tail();
    void killed_tool_is_waited_for_a_bounded_time();
};

// Each character of a text cut at each of its inner byte positions arrives whole.
void TestToolOutput::character_cut_at_every_position_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("two-byte characters") << QString("    model: RZ-Термометр\n");
    QTest::newRow("three-byte characters") << QString("Статус: ✅ готово €\n");
    QTest::newRow("four-byte character") << QString("метка 🔧 конец\n");
}

void TestToolOutput::character_cut_at_every_position()
{
    QFETCH(QString, text);
    const QByteArray bytes = text.toUtf8();
    // Up to the final line break: blank output at the very end is not handed on.
    for (int offset = 1; offset < bytes.size() - 1; ++offset) {
        QStringList handed;
        // In the first row byte 15 falls inside the Т: "    model: RZ-" is handed on first and
        // "Термометр\n" follows once the second half is there.
        QCOMPARE_TEXT(decode_chunks(cut(bytes, {offset}), &handed), text);
        // Nothing handed on is ever a replacement or a cp1251 reading of half a character.
        for (const QString &piece : handed)
            QVERIFY2(text.startsWith(piece) || text.endsWith(piece), qPrintable(QString::number(offset)));
    }
}

void TestToolOutput::chunk_sequences_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("handed");
    const QByteArray pe = QString("П").toUtf8(); // D0 9F
    const QByteArray check = QString("✅").toUtf8(); // E2 9C 85
    // D0 is held back while "RZ-" goes out at once; 9F then completes the П at the head of the
    // next chunk.
    QTest::newRow("cut two-byte character joins the next chunk")
        << QList<QByteArray>{"RZ-" + pe.left(1), pe.mid(1) + "ульт\n"} << QStringList{"RZ-", "Пульт\n"};
    // The middle chunk adds 9C but still completes nothing, so three chunks give only two pieces.
    QTest::newRow("three-byte character in three chunks")
        << QList<QByteArray>{"ok " + check.left(1), check.mid(1, 1), check.mid(2) + "\n"} << QStringList{"ok ", "✅\n"};
    QTest::newRow("chunk that is only half a character")
        << QList<QByteArray>{"a\n", pe.left(1), pe.mid(1) + "\n"} << QStringList{"a\n", "П\n"};
    // A blank chunk is held too, and comes out in front of the next visible text: "\n" and "x"
    // arrive as "\nx".
    QTest::newRow("blank chunk before a cut character stays in front")
        << QList<QByteArray>{"\n", "x" + pe.left(1), pe.mid(1)} << QStringList{"\nx", "П"};
    QTest::newRow("cut character followed by a blank chunk")
        << QList<QByteArray>{"a" + pe.left(1), pe.mid(1) + "\n", "  \n", "b\n"} << QStringList{"a", "П\n", "  \nb\n"};
    // A lone D0 can never become UTF-8 once the output has ended, so it is read in a single-byte
    // code page: U+0420 in cp1251, U+2568 in cp866. read_here is given both readings.
    QTest::newRow("cut at the end of the output is decoded with the rest")
        << QList<QByteArray>{"end" + pe.left(1)} << QStringList{"end", read_here("\u0420", "\u2568")};
    QTest::newRow("blank output and a cut at the end")
        << QList<QByteArray>{"x\n", "\n", pe.left(1)} << QStringList{"x\n", "\n" + read_here("\u0420", "\u2568")};
    // cp1251 "Тест" ends in 0xF2, which looks like the lead of a four-byte character.
    QTest::newRow("cp1251 chunk ending in a lead-like byte")
        << QList<QByteArray>{QByteArray("\xD2\xE5\xF1\xF2")} << QStringList{read_here("Тест", "╥хёЄ")};
    // Pure ASCII reads the same in either encoding, so the first line must not settle how the
    // second one is decoded.
    QTest::newRow("cp1251 line after an ASCII one")
        << QList<QByteArray>{"ok\n", QByteArray("\xCC\xEE\xE4\xE5\xEB\xFC\n")}
        << QStringList{"ok\n", read_here("Модель\n", "╠юфхы№\n")};
    // FF never occurs in UTF-8, so the D0 after it is not taken for a cut character and the chunk
    // is handed on whole.
    QTest::newRow("invalid byte before the end is not held")
        << QList<QByteArray>{QByteArray("a\xFF") + pe.left(1)} << QStringList{read_here("a\u044F\u0420", "a\u00A0\u2568")};
}

void TestToolOutput::chunk_sequences()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, handed);
    // The joined text is ignored on purpose: it would be the same if the decoder held everything
    // back until the end.
    QStringList seen;
    decode_chunks(chunks, &seen);
    QCOMPARE_TEXT(seen, handed);
}

void TestToolOutput::incomplete_tail_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tail");
    // The expected number is how many bytes at the end could still grow into a valid character; 0
    // means there is nothing to wait for.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("abc") << 0;
    QTest::newRow("complete two-byte") << QByteArray("a\xD0\x9F") << 0;
    QTest::newRow("lead of two") << QByteArray("a\xD0") << 1;
    QTest::newRow("lead of three") << QByteArray("a\xE2") << 1;
    QTest::newRow("two of three") << QByteArray("a\xE2\x9C") << 2;
    QTest::newRow("three of four") << QByteArray("a\xF0\x9F\x94") << 3;
    QTest::newRow("complete four-byte") << QByteArray("\xF0\x9F\x94\xA7") << 0;
    // C0 starts no valid character, so waiting for more bytes would be pointless. The next two
    // rows are the same case found at the second byte: ED A0 would be a surrogate, F4 90 lies past
    // the last code point.
    QTest::newRow("overlong lead C0") << QByteArray("a\xC0") << 0;
    QTest::newRow("surrogate start ED A0") << QByteArray("a\xED\xA0") << 0;
    QTest::newRow("past U+10FFFF F4 90") << QByteArray("a\xF4\x90") << 0;
    QTest::newRow("invalid before the tail") << QByteArray("\xFF\xD0") << 0;
    QTest::newRow("stray continuation bytes") << QByteArray("a\x80\x80\x80") << 0;
}

void TestToolOutput::incomplete_tail()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tail);
    // The column holds an int, and QCOMPARE wants the same type on both sides.
    QCOMPARE(incomplete_utf8_tail(bytes), qsizetype(tail));
}

// A killed tool is waited for with the bound, never without limit: one stuck in the kernel cannot freeze
// the window. Both the runner and the synchronous runner go through it.
void TestToolOutput::killed_tool_is_waited_for_a_bounded_time()
{
    QList<std::chrono::milliseconds> bounds;
    // The recorder notes the bound and then really waits, so the killed processes are still
    // reaped.
    set_killed_process_wait([&](QProcess &process, std::chrono::milliseconds bound) {
        bounds << bound;
        return process.waitForFinished(static_cast<int>(bound.count()));
    });

    // The child sleeps for 5000 ms against a limit of 100 ms, so this run ends by a kill and gives
    // the first recorded bound.
    const SyncRunResult result = run_process_sync({TEST_CHILD_PROGRAM, "sleep", "5000"}, 100ms);
    QVERIFY(result.timed_out);

    {
        // The inner scope destroys the runner while the recorder is still installed, so the
        // release of the second child is counted as well.
        ProcessManager runner;
        QVERIFY(runner.start_process({TEST_CHILD_PROGRAM, "sleep", "5000"}));
        // Starting the next tool releases the running one.
        QVERIFY(runner.start_process({TEST_CHILD_PROGRAM, "sleep", "5000"}));
    }
    // The recorder refers to the local list, so it has to be taken out before that list goes away.
    set_killed_process_wait({});

    // One wait from the synchronous run, one from replacing the first child and one from
    // destroying the runner.
    QCOMPARE(bounds.size(), 3);
    for (const auto bound : bounds)
        QCOMPARE(bound, KILLED_PROCESS_WAIT_MS);
    QVERIFY(KILLED_PROCESS_WAIT_MS > 0ms && KILLED_PROCESS_WAIT_MS <= 5000ms);
}

// The guiless main gives an event loop for the processes without needing a display.
QTEST_GUILESS_MAIN(TestToolOutput)
#include "tst_tool_output.moc"
