#pragma once

#include <QString>

// Why the program will not do what was asked, the same for the window and the console program. A rule
// answers with one of these, or with nothing when the request is allowed.
struct Refusal {
    // Stable, for scripts and tests: "address_taken", "port_no_access", ...
    QString code;
    // The window's box: its title and its text.
    QString title;
    QString text;
    // The reason in one line: what the console program prints.
    QString reason;
    // What the log says of it; empty when the refusal is not logged.
    QString log_line = {};
};
