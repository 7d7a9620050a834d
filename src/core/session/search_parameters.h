#pragma once

#include <QString>

// What a search scans: the port, the speed and the scanner's two modes; or the port at every speed of the
// speed list, one after another.
struct SearchSettings {
    QString serial_port;
    QString baud_rate;
    bool debug_mode = false;
    bool legacy_mode = false;
    bool all_speeds = false;
};
