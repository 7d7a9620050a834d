#include "core/jobs/search_job.h"

QString SearchJob::description() const
{
    return QStringLiteral("поиск устройств");
}
