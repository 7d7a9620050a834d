#include "cli/limit_timer.h"

#include <algorithm>

namespace {
// Far below what an int of milliseconds holds; one wake-up an hour costs nothing.
constexpr std::chrono::milliseconds LONGEST_PIECE = std::chrono::hours(1);
} // namespace

LimitTimer::LimitTimer(QObject *parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (deadline_.hasExpired())
            emit timeout();
        else
            arm();
    });
}

void LimitTimer::start(std::chrono::milliseconds limit)
{
    deadline_ = QDeadlineTimer(limit, Qt::PreciseTimer);
    arm();
}

void LimitTimer::stop()
{
    timer_.stop();
}

void LimitTimer::arm()
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_.remainingTimeAsDuration());
    timer_.start(std::clamp(left, std::chrono::milliseconds(0), LONGEST_PIECE));
}
