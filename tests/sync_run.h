#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

// A tool run to its end on the calling thread.
struct SyncRunResult {
    bool started = false;
    bool timed_out = false;
    QString error;
    int exit_code = -1;
    QByteArray standard_output;
    QByteArray standard_error;
};

// Starts the command, waits up to timeout for it to end, kills and reaps it past that.
SyncRunResult run_process_sync(const QStringList &command, std::chrono::milliseconds timeout);
