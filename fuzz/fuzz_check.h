/*
 * Gives the fuzz targets a check that reports file, line and reason on stderr before it aborts,
 * and a white space test for the strings they examine.
 */
#pragma once

#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken invariant aborts, so libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, what)                                                                   \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, what);        \
            std::abort();                                                                             \
        }                                                                                             \
    } while (false)

// QChar::isSpace goes by Unicode, so a no-break space counts as well as tabs and newlines. Empty
// text gives false.
inline bool has_white_space(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}
