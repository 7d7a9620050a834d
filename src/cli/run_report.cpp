#include "cli/run_report.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {
// Raised when a field changes its meaning or goes; new fields leave it as it is.
constexpr int REPORT_SCHEMA_VERSION = 1;
} // namespace

std::optional<OutputFormat> report_format(const QString &path)
{
    if (path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        return OutputFormat::Json;
    if (path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return OutputFormat::Csv;
    return std::nullopt;
}

QString exit_meaning(int code)
{
    switch (code) {
    case EXIT_DONE:
        return QStringLiteral("done");
    case EXIT_FAILED:
        return QStringLiteral("failed");
    case EXIT_USAGE:
        return QStringLiteral("usage");
    case EXIT_TOOL_MISSING:
        return QStringLiteral("tool_missing");
    case EXIT_PORT_INACCESSIBLE:
        return QStringLiteral("port_inaccessible");
    case EXIT_PARTIAL:
        return QStringLiteral("partial");
    case EXIT_INTERRUPTED:
        return QStringLiteral("interrupted");
    }
    return QStringLiteral("failed");
}

QString report_time(const QDateTime &time)
{
    // A local time without its offset would not say when the run was, once collected from other time zones.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray report_content(const RunReport &report, OutputFormat format)
{
    if (format != OutputFormat::Json)
        return format_result(report.result, format);
    const QJsonObject object{
        {QStringLiteral("schema_version"), REPORT_SCHEMA_VERSION},
        {QStringLiteral("program_version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("command"), report.command},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(report.arguments)},
        {QStringLiteral("started"), report_time(report.started)},
        {QStringLiteral("ended"), report_time(report.ended)},
        {QStringLiteral("exit_code"), report.exit_code},
        {QStringLiteral("exit_meaning"), exit_meaning(report.exit_code)},
        {QStringLiteral("error"), report.error ? QJsonValue(*report.error) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("rows"), json_rows(report.result)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}
