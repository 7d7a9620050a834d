#include "cli/cli_request.h"

#include "cli/cli_completion.h"
#include "cli/command_table.h"
#include "core/app/constants.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QSet>

namespace {
// QCommandLineParser reads the values; what it would refuse, and in which words, is told here first, in the
// order the arguments come, as the program always has: an argument that is no option (a single dash is no
// option here), an option of another command, a value missing at the end, a value given to a switch, an
// option given twice (--port may be), a value its option refuses.
QString first_wrong_argument(const CommandSpec &command, const QStringList &arguments)
{
    const QStringList names = command.options + COMMON_OPTIONS;
    QSet<QString> given;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2)
            return QStringLiteral("лишний аргумент «%1»").arg(argument);
        QString name = argument.mid(2);
        std::optional<QString> value;
        if (const qsizetype equals = name.indexOf(QLatin1Char('=')); equals >= 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const OptionSpec *option = names.contains(name) ? find_option(name) : nullptr;
        if (!option)
            return QStringLiteral("у команды %1 нет параметра --%2").arg(command.name, name);
        if (option->takes_value() && !value) {
            if (i + 1 >= arguments.size())
                return QStringLiteral("у параметра --%1 нет значения").arg(name);
            value = arguments[++i];
        } else if (!option->takes_value() && value) {
            return QStringLiteral("параметр --%1 не принимает значения").arg(name);
        }
        if (given.contains(name) && name != QLatin1String("port"))
            return QStringLiteral("параметр --%1 указан несколько раз").arg(name);
        given.insert(name);
        if (option->check) {
            if (const QString error = option->check(value.value_or(QString())); !error.isEmpty())
                return error;
        }
    }
    return QString();
}

QString speeds_error(const QString &option, const QString &text)
{
    return QStringLiteral("--%1: скорость должна быть одной из %2, а не «%3»").arg(option, DEFAULT_BAUD_RATES.join(QStringLiteral(", ")), text);
}

// What the command needs beyond its options being known; empty when the call is whole.
QString check_request(const QString &command, const QCommandLineParser &parser)
{
    const auto has = [&parser](const char *name) { return parser.isSet(QLatin1String(name)); };
    const auto need = [&has](std::initializer_list<const char *> names) {
        for (const char *name : names) {
            if (!has(name))
                return QStringLiteral("не указан параметр --%1").arg(QLatin1String(name));
        }
        return QString();
    };
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    const bool on_port = !is("ports") && !is("download");
    if (on_port) {
        if (QString missing = need({"port"}); !missing.isEmpty())
            return missing;
        if (!is("update") && parser.values(QStringLiteral("port")).size() > 1)
            return QStringLiteral("параметр --port указан несколько раз");
    }
    if (has("speed") && !speed_from(parser.value(QStringLiteral("speed"))))
        return speeds_error(QStringLiteral("speed"), parser.value(QStringLiteral("speed")));
    if (is("scan")) {
        if (has("speed") == has("all-speeds"))
            return QStringLiteral("укажите либо --speed, либо --all-speeds");
    } else if (on_port && !is("update")) {
        if (QString missing = need({"speed"}); !missing.isEmpty())
            return missing;
    }
    const QString to = parser.value(QStringLiteral("to"));
    if (is("set-address") || is("set-speed")) {
        if (has("serial") == has("address"))
            return QStringLiteral("укажите устройство: либо --serial, либо --address");
        const QString serial = parser.value(QStringLiteral("serial"));
        if (has("serial") && !QRegularExpression(QStringLiteral("^[0-9]{1,10}$")).match(serial).hasMatch())
            return QStringLiteral("--serial: серийный номер должен быть десятичным числом, а не «%1»").arg(serial);
        if (QString missing = need({"to"}); !missing.isEmpty())
            return missing;
        if (is("set-address")) {
            if (const QString error = address_check(QStringLiteral("to"), to); !error.isEmpty())
                return error;
        } else if (!speed_from(to)) {
            return speeds_error(QStringLiteral("to"), to);
        }
    }
    if (is("flash"))
        return need({"address", "file"});
    if (is("download"))
        return need({"signature", "to"});
    if (is("assign") && has("start") == has("plan"))
        return QStringLiteral("укажите либо --start, либо --plan");
    if (is("update") && has("folder") == has("latest"))
        return QStringLiteral("укажите либо --folder, либо --latest");
    if (is("update") && has("all") && has("only-older"))
        return QStringLiteral("укажите либо --all, либо --only-older");
    return QString();
}

std::optional<int> number_of(const QCommandLineParser &parser, const QString &name)
{
    return parser.isSet(name) ? std::optional<int>(parser.value(name).toInt()) : std::nullopt;
}

std::optional<QString> text_of(const QCommandLineParser &parser, const QString &name)
{
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

CliRequest read_request(const QString &command, const QCommandLineParser &parser)
{
    CliRequest request;
    request.command = command;
    request.ports = parser.values(QStringLiteral("port"));
    if (parser.isSet(QStringLiteral("speed")))
        request.speed = speed_from(parser.value(QStringLiteral("speed")));
    request.all_speeds = parser.isSet(QStringLiteral("all-speeds"));
    request.details = parser.isSet(QStringLiteral("details"));
    request.serial = text_of(parser, QStringLiteral("serial"));
    request.address = number_of(parser, QStringLiteral("address"));
    if (command == QLatin1String("set-address"))
        request.new_address = number_of(parser, QStringLiteral("to"));
    else if (command == QLatin1String("set-speed"))
        request.new_speed = speed_from(parser.value(QStringLiteral("to")));
    else if (command == QLatin1String("download"))
        request.download_folder = parser.value(QStringLiteral("to"));
    request.force = parser.isSet(QStringLiteral("force"));
    request.file = parser.value(QStringLiteral("file"));
    request.signature = parser.value(QStringLiteral("signature"));
    request.start = number_of(parser, QStringLiteral("start"));
    request.plan = parser.value(QStringLiteral("plan"));
    request.folder = parser.value(QStringLiteral("folder"));
    request.latest = parser.value(QStringLiteral("latest"));
    request.all = parser.isSet(QStringLiteral("all"));
    request.only_older = parser.isSet(QStringLiteral("only-older"));
    request.canary = parser.isSet(QStringLiteral("canary"));
    request.retry = parser.value(QStringLiteral("retry"));
    request.max_failures = number_of(parser, QStringLiteral("max-failures"));
    request.dry_run = parser.isSet(QStringLiteral("dry-run"));
    request.report = parser.value(QStringLiteral("report"));
    request.server = parser.value(QStringLiteral("server"));
    const QString format = parser.value(QStringLiteral("format"));
    request.format = format == QLatin1String("csv") ? OutputFormat::Csv
        : format == QLatin1String("json")           ? OutputFormat::Json
                                                    : OutputFormat::Table;
    request.verbose = parser.isSet(QStringLiteral("verbose"));
    request.quiet = parser.isSet(QStringLiteral("quiet"));
    if (parser.isSet(QStringLiteral("timeout")))
        request.timeout = duration_from(parser.value(QStringLiteral("timeout")));
    return request;
}
} // namespace

std::optional<Speed> speed_from(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,6}$"));
    if (!digits.match(text).hasMatch() || !DEFAULT_BAUD_RATES.contains(text))
        return std::nullopt;
    return Speed{text};
}

namespace {
struct DurationText {
    bool well_formed = false;
    // Absent past MAX_TIMEOUT, however many digits the count has.
    std::optional<std::chrono::milliseconds> duration;
};

DurationText read_duration(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)(ms|s|m|h)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const QString unit = match.captured(2);
    const std::chrono::milliseconds unit_length = unit == QLatin1String("ms") ? std::chrono::milliseconds(1)
        : unit == QLatin1String("m")                                          ? std::chrono::minutes(1)
        : unit == QLatin1String("h")                                          ? std::chrono::hours(1)
                                                                              : std::chrono::seconds(1);
    bool fits = false;
    const qint64 count = match.captured(1).toLongLong(&fits);
    // Compared in the unit given, so that no count overflows on its way to milliseconds.
    if (!fits || count > std::chrono::milliseconds(MAX_TIMEOUT) / unit_length)
        return {true, std::nullopt};
    return {true, count * unit_length};
}
} // namespace

std::optional<std::chrono::milliseconds> duration_from(const QString &text)
{
    const std::optional<std::chrono::milliseconds> duration = read_duration(text).duration;
    if (!duration || duration->count() == 0)
        return std::nullopt;
    return duration;
}

QString duration_error(const QString &text)
{
    if (duration_from(text))
        return QString();
    const DurationText read = read_duration(text);
    if (read.well_formed && !read.duration)
        return QStringLiteral("--timeout: не больше %1h (7 суток), а не «%2»").arg(MAX_TIMEOUT.count()).arg(text);
    return QStringLiteral("--timeout: длительность вида 90s, 15m или 2h, а не «%1»").arg(text);
}

ParsedArguments parse_cli_arguments(const QStringList &arguments)
{
    ParsedArguments parsed;
    if (arguments.isEmpty()) {
        parsed.error = QStringLiteral("не указана команда");
        return parsed;
    }
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))
        || arguments.first() == QLatin1String("help")) {
        parsed.help = true;
        return parsed;
    }
    if (arguments.first() == QLatin1String("completion")) {
        if (arguments.size() == 2 && COMPLETION_SHELLS.contains(arguments[1]))
            parsed.completion = arguments[1];
        else
            parsed.error = QStringLiteral("укажите оболочку: %1").arg(COMPLETION_SHELLS.join(QStringLiteral(", ")));
        return parsed;
    }
    const CommandSpec *command = find_command(arguments.first());
    if (!command) {
        parsed.error = QStringLiteral("неизвестная команда «%1»").arg(arguments.first());
        return parsed;
    }
    parsed.error = first_wrong_argument(*command, arguments);
    if (!parsed.error.isEmpty())
        return parsed;
    // Every option is known to the parser, so that any may be asked for: which ones this command takes was
    // told above.
    QCommandLineParser parser;
    for (const OptionSpec &option : option_table())
        parser.addOption(QCommandLineOption(option.name, QString(), option.value_name));
    // The command is the one positional argument; the program's name goes first, as QCommandLineParser wants.
    if (!parser.parse(QStringList{QStringLiteral("ridozi-modbus-cli")} + arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    parsed.error = check_request(command->name, parser);
    if (parsed.error.isEmpty()) {
        parsed.request = read_request(command->name, parser);
        parsed.request->arguments = arguments;
    }
    return parsed;
}
