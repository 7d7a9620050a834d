#pragma once

#include <QObject>

// Tells the window that an error box has just opened, so that it can point to the log, where the tools' own
// words about the failure are. The boxes report here without knowing the window.
class FailureNotifier : public QObject
{
    Q_OBJECT

public:
    static FailureNotifier &instance();
    void report_failure();

signals:
    void failure_shown();

private:
    FailureNotifier() = default;
};
