/*
 * Turns each report into a signal from one shared object, created on first use.
 */
#include "ui/failure_notifier.h"

FailureNotifier &FailureNotifier::instance()
{
    static FailureNotifier notifier;
    return notifier;
}

void FailureNotifier::report_failure()
{
    emit failure_shown();
}
