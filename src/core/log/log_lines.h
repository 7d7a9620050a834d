#pragma once

#include <QByteArray>
#include <QString>

// Where a message's lines end, for the log file and the record of the run alike: at each line break, and after
// carriage returns that more text follows. The flasher redraws its progress with a lone carriage return; as a line
// of its own each step keeps its time stamp in the file (a terminal showing a redraw would write over the stamp)
// and takes one line of the log tab, which would break it there anyway. Carriage returns before a line break or
// at the message's end stay in their line, as the file has them.
//
// Calls line(from, length) for each line, in order; a message has at least one line.
template <typename Text, typename Visit>
void for_each_log_line(const Text &message, Visit line)
{
    using Unit = typename Text::value_type;
    const Unit line_break = Unit(u'\n');
    const Unit carriage_return = Unit(u'\r');
    const qsizetype size = message.size();
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const Unit unit = message.at(i);
        if (unit == line_break) {
            line(from, i - from);
            from = i + 1;
        } else if (unit == carriage_return) {
            qsizetype end = i + 1;
            while (end < size && message.at(end) == carriage_return)
                ++end;
            if (end < size && message.at(end) != line_break) {
                line(from, i - from);
                from = end;
            }
            i = end - 1;
        }
    }
    line(from, size - from);
}
