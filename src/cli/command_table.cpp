/*
 * Keeps the command line's vocabulary in static tables: the options with their checks, the
 * commands with their options and factories, and the help entries. The lookups walk these tables
 * by name, and cli_help() builds its text from the same ones, so a new command row shows up in the
 * help without further work. The checks share one convention: an empty string accepts the value,
 * anything else is the message for the user.
 */
#include "cli/command_table.h"

#include "cli/command.h"
#include "cli/run_report.h"
#include "core/devices/address_plan.h"

#include <QRegularExpression>

// The option's name serves the message only, so --address and --start can share the check.
QString address_check(const QString &option, const QString &text)
{
    // The pattern is needed beside toInt(), which also takes signs and surrounding spaces: "+5"
    // would convert to 5 but is refused here. Leading zeros pass, "007" being read as 7. Text that
    // does not convert gives 0, yet the pattern has the say on it.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    const int address = text.toInt();
    if (digits.match(text).hasMatch() && address >= PLAN_MIN_ADDRESS && address <= PLAN_MAX_ADDRESS)
        return QString();
    // The user's text is put in last: each arg() fills the lowest placeholder left, so a "%2"
    // typed by the user would be replaced if another arg() came after it.
    return QStringLiteral("--%1: адрес должен быть числом от %2 до %3, а не «%4»")
        .arg(option)
        .arg(PLAN_MIN_ADDRESS)
        .arg(PLAN_MAX_ADDRESS)
        .arg(text);
}

// Names stand without their leading dashes. An empty second field marks a switch that takes no
// value; otherwise it is the value's placeholder. An entry without a third field has no check of
// its own here. A command accepts an option by listing the same name in command_table(), so a
// renamed option must be changed in both.
const QList<OptionSpec> &option_table()
{
    static const QList<OptionSpec> options{
        {QStringLiteral("format"), QStringLiteral("table|csv|json"),
         [](const QString &text) {
             // The comparison is case-sensitive: "json" passes, "JSON" does not.
             return QStringList{QStringLiteral("table"), QStringLiteral("csv"), QStringLiteral("json")}.contains(text)
                 ? QString()
                 : QStringLiteral("--format: table, csv или json, а не «%1»").arg(text);
         }},
        {QStringLiteral("verbose"), QString()},
        {QStringLiteral("quiet"), QString()},
        {QStringLiteral("timeout"), QStringLiteral("ДЛИТЕЛЬНОСТЬ"),
         duration_error},
        {QStringLiteral("help"), QString()},
        {QStringLiteral("port"), QStringLiteral("ПОРТ"),
         [](const QString &text) { return text.isEmpty() ? QStringLiteral("--port: пустое имя порта") : QString(); }},
        // A speed, a serial number and --to are checked once the whole call is known: which is wrong depends on it.
        {QStringLiteral("speed"), QStringLiteral("СКОРОСТЬ")},
        {QStringLiteral("all-speeds"), QString()},
        {QStringLiteral("details"), QString()},
        {QStringLiteral("serial"), QStringLiteral("НОМЕР")},
        {QStringLiteral("address"), QStringLiteral("АДРЕС"), [](const QString &text) { return address_check(QStringLiteral("address"), text); }},
        {QStringLiteral("to"), QStringLiteral("ЗНАЧЕНИЕ")},
        {QStringLiteral("force"), QString()},
        {QStringLiteral("file"), QStringLiteral("ФАЙЛ")},
        {QStringLiteral("signature"), QStringLiteral("СИГНАТУРА")},
        {QStringLiteral("start"), QStringLiteral("АДРЕС"), [](const QString &text) { return address_check(QStringLiteral("start"), text); }},
        {QStringLiteral("plan"), QStringLiteral("ФАЙЛ")},
        {QStringLiteral("folder"), QStringLiteral("ПАПКА")},
        {QStringLiteral("latest"), QStringLiteral("ПАПКА")},
        {QStringLiteral("all"), QString()},
        {QStringLiteral("only-older"), QString()},
        {QStringLiteral("canary"), QString()},
        {QStringLiteral("report"), QStringLiteral("ФАЙЛ"),
         [](const QString &text) {
             // Which endings count is decided by report_format(); the message repeats them by hand
             // and has to follow it.
             return report_format(text) ? QString()
                                        : QStringLiteral("--report: имя отчёта должно оканчиваться на .json или .csv, а не «%1»").arg(text);
         }},
        {QStringLiteral("dry-run"), QString()},
        {QStringLiteral("server"), QStringLiteral("АДРЕС"),
         [](const QString &text) {
             // Takes http or https in lower case, a host that is not empty, with a port if wanted,
             // and an optional path. A query, a fragment or a space anywhere makes it fail.
             static const QRegularExpression web(QStringLiteral("^https?://[^\\s/?#]+(/[^\\s?#]*)?$"));
             return web.match(text).hasMatch() ? QString() : QStringLiteral("--server: адрес вида https://сервер, а не «%1»").arg(text);
         }},
        {QStringLiteral("retry"), QStringLiteral("ОТЧЁТ")},
        {QStringLiteral("max-failures"), QStringLiteral("N"),
         [](const QString &text) {
             // From 1 to 999999: the first digit may not be 0, so "0" and "05" are refused, and
             // the limit of six digits keeps the number well within an int.
             static const QRegularExpression count(QStringLiteral("^[1-9][0-9]{0,5}$"));
             return count.match(text).hasMatch() ? QString() : QStringLiteral("--max-failures: число ошибок от 1, а не «%1»").arg(text);
         }},
    };
    return options;
}

// Exact match on the name without dashes; nullptr for an unknown one. The pointer leads into the
// static table, so it stays valid and must not be deleted.
const OptionSpec *find_option(const QString &name)
{
    for (const OptionSpec &option : option_table()) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// Each row holds the name, the usage lines, the summary lines, the accepted options and the
// factory. Usage is plain text that nothing here compares with the option list, so a new option
// goes into both. Options common to the commands, such as --format and --timeout, are in no row;
// common_option_help() describes them. The same option may differ in meaning by row: --to is an
// address for set-address, a speed for set-speed and a folder for download.
const QList<CommandSpec> &command_table()
{
    static const QList<CommandSpec> commands{
        {QStringLiteral("ports"),
         {},
         {QStringLiteral("Последовательные порты: описание, идентификатор оборудования и выбрала бы ли порт программа.")},
         {},
         make_ports_command},
        {QStringLiteral("scan"),
         {QStringLiteral("--port ПОРТ (--speed СКОРОСТЬ | --all-speeds) [--details] [--report ФАЙЛ]")},
         {QStringLiteral("Поиск устройств на линии; с --details также версии и сигнатуры прошивок.")},
         {"port", "speed", "all-speeds", "details", "report"},
         make_scan_command},
        {QStringLiteral("set-address"),
         {QStringLiteral("--port ПОРТ --speed СКОРОСТЬ (--serial НОМЕР | --address АДРЕС) --to АДРЕС [--force]"),
          QStringLiteral("[--report ФАЙЛ]")},
         {QStringLiteral("Смена адреса устройства. Адрес, занятый другим устройством линии, даётся только с --force.")},
         {"port", "speed", "serial", "address", "to", "force", "report"},
         make_set_address_command},
        {QStringLiteral("set-speed"),
         {QStringLiteral("--port ПОРТ --speed СКОРОСТЬ (--serial НОМЕР | --address АДРЕС) --to СКОРОСТЬ"),
          QStringLiteral("[--report ФАЙЛ]")},
         {QStringLiteral("Смена скорости устройства.")},
         {"port", "speed", "serial", "address", "to", "report"},
         make_set_speed_command},
        {QStringLiteral("flash"),
         {QStringLiteral("--port ПОРТ --speed СКОРОСТЬ --address АДРЕС --file ФАЙЛ [--force] [--report ФАЙЛ]")},
         {QStringLiteral("Обновление прошивки устройства. Файл, не подходящий к сигнатуре устройства, прошивается"),
          QStringLiteral("только с --force.")},
         {"port", "speed", "address", "file", "force", "report"},
         make_flash_command},
        {QStringLiteral("download"),
         {QStringLiteral("--signature СИГНАТУРА --to ПАПКА [--server АДРЕС]")},
         {QStringLiteral("Скачивание последней прошивки для сигнатуры (с --server: с этого сервера прошивок,"),
          QStringLiteral("например с зеркала в сети завода).")},
         {"signature", "to", "server"},
         make_download_command},
        {QStringLiteral("assign"),
         {QStringLiteral("--port ПОРТ --speed СКОРОСТЬ (--start АДРЕС | --plan ФАЙЛ.csv) [--report ФАЙЛ]")},
         {QStringLiteral("Адреса устройств линии: подряд начиная с АДРЕС или по плану (строки «серийный номер,адрес»).")},
         {"port", "speed", "start", "plan", "report"},
         make_assign_command},
        {QStringLiteral("update"),
         {QStringLiteral("--port ПОРТ [--port ПОРТ2 ...] [--speed СКОРОСТЬ] (--folder ПАПКА | --latest ПАПКА)"),
          QStringLiteral("[--all | --only-older] [--canary] [--report ФАЙЛ] [--server АДРЕС] [--retry ОТЧЁТ.csv]"),
          QStringLiteral("[--max-failures N] [--dry-run]")},
         {QStringLiteral("Обновление прошивок всех устройств на портах (без --speed поиск идёт на всех скоростях):"),
          QStringLiteral("файлами из папки или последними прошивками, скачанными в папку: устройства с более старой"),
          QStringLiteral("или неизвестной версией (--only-older — то же самое); --all: все устройства, для которых"),
          QStringLiteral("есть файл, и с той же или более новой версией; --canary: сначала одно устройство;"),
          QStringLiteral("--retry: только устройства, не обновлённые по прежнему отчёту в CSV (каждое проверяется"),
          QStringLiteral("заново); --max-failures: после N ошибок новые устройства не начинаются; --dry-run: только"),
          QStringLiteral("поиск и план (что какому устройству было бы прошито), в устройства ничего не пишется.")},
         {"port", "speed", "folder", "latest", "all", "only-older", "canary", "report", "server", "retry", "max-failures",
          "dry-run"},
         make_update_command},
    };
    return commands;
}

// Names come in table order: "report" gives scan, set-address, set-speed, flash, assign and
// update. An unknown option, or a common one such as "format", gives an empty list.
QStringList commands_taking(const QString &option)
{
    QStringList names;
    for (const CommandSpec &command : command_table()) {
        if (command.options.contains(option))
            names << command.name;
    }
    return names;
}

// nullptr for an unknown name, "completion" among them: it has no row in the table and appears
// only in the help text.
const CommandSpec *find_command(const QString &name)
{
    for (const CommandSpec &command : command_table()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Written by hand beside option_table(), so a change to a common option there has to be repeated
// here. Long texts are already split into lines; the help wraps nothing itself.
const QList<HelpEntry> &common_option_help()
{
    static const QList<HelpEntry> entries{
        {QStringLiteral("--format table|csv|json"), {QStringLiteral("вид результата на стандартном выводе (по умолчанию table)")}},
        {QStringLiteral("--verbose"), {QStringLiteral("журнал также в стандартный поток ошибок")}},
        {QStringLiteral("--quiet"), {QStringLiteral("только результат и ошибки: без хода работы в стандартном потоке ошибок")}},
        {QStringLiteral("--timeout ДЛИТЕЛЬНОСТЬ"),
         {QStringLiteral("предел времени работы (90s, 15m, 2h; не больше 168h, 7 суток): по нему поиск, запросы"),
          QStringLiteral("и скачивание прекращаются, запись в устройство завершается, если её ход виден, иначе"),
          QStringLiteral("прерывается через минуту; код 1")}},
        {QStringLiteral("--help"), {QStringLiteral("эта справка")}},
    };
    return entries;
}

// The codes are typed as text and not taken from the EXIT_ constants, so a changed constant does
// not change the help.
const QList<HelpEntry> &exit_code_help()
{
    static const QList<HelpEntry> entries{
        {QStringLiteral("0"), {QStringLiteral("выполнено")}},
        {QStringLiteral("1"),
         {QStringLiteral("операция не удалась (в том числе: устройство или устройства не найдены, запрос отклонён,"),
          QStringLiteral("сканер завершился аварийно или с ошибкой, ни одно устройство не обновлено или не изменено)")}},
        {QStringLiteral("2"), {QStringLiteral("неверный вызов (в том числе скорость не из списка 9600, 19200, 38400, 57600, 115200)")}},
        {QStringLiteral("3"), {QStringLiteral("утилита устройства не найдена или не запускается")}},
        {QStringLiteral("4"), {QStringLiteral("порт недоступен (нет прав или порт занят другой программой)")}},
        {QStringLiteral("5"),
         {QStringLiteral("выполнено частично: часть устройств линии не обновлена или не изменена (нет ответа, общий"),
          QStringLiteral("адрес, нет файла, отказ, ошибка, не начато), версии получены не от всех устройств (scan --details)")}},
        {QStringLiteral("130"), {QStringLiteral("прервано (Ctrl+C, SIGTERM, SIGHUP, закрытие консоли)")}},
    };
    return entries;
}

// One entry for each report format; which commands take --report is worked out in cli_help() from
// the command table.
const QList<HelpEntry> &report_option_help()
{
    static const QList<HelpEntry> entries{
        {QStringLiteral("--report ФАЙЛ.json"),
         {QStringLiteral("объект JSON: версия программы, компьютер, команда и её аргументы, время начала"),
          QStringLiteral("и конца, код завершения и его слово, ошибка, строки результата (как --format json)")}},
        {QStringLiteral("--report ФАЙЛ.csv"), {QStringLiteral("строки результата, как --format csv")}},
    };
    return entries;
}

namespace {
// Entries as the help lists them: the term, then its text from `column` on, further lines below it.
QString help_entries(const QList<HelpEntry> &entries, int column)
{
    QString text;
    for (const HelpEntry &entry : entries) {
        // The term is written with its first line, so an entry without lines would vanish from the
        // help altogether.
        for (int i = 0; i < entry.lines.size(); ++i) {
            const QString lead = i == 0 ? QStringLiteral("  ") + entry.term + QLatin1Char(' ') : QString();
            // leftJustified() pads but does not cut. With column 28, two spaces, the term and one
            // space leave room for a term of 25 characters; a longer one pushes its text to the
            // right. On further lines the lead is empty and becomes pure indent.
            text += lead.leftJustified(column) + entry.lines[i] + QLatin1Char('\n');
        }
    }
    return text;
}
} // namespace

// Commands appear in table order, each with its usage and then its summary; the fixed texts and
// the other entry lists follow.
QString cli_help()
{
    QString commands;
    for (const CommandSpec &command : command_table()) {
        commands += QStringLiteral("  ") + command.name;
        // The first usage line continues the name's line, further ones go below, indented deeper
        // than the summary. A command without usage, such as ports, shows its bare name.
        for (int i = 0; i < command.usage.size(); ++i)
            commands += (i == 0 ? QStringLiteral(" ") : QStringLiteral("\n         ")) + command.usage[i];
        commands += QLatin1Char('\n');
        for (const QString &line : command.summary)
            commands += QStringLiteral("      ") + line + QLatin1Char('\n');
    }
    // The column differs by list: 28 suits the option terms, while 7 is enough for exit codes, the
    // longest being "  130 " with six characters. The arg() call applies to the report heading
    // alone, so a percent sign in the other parts is left as it is.
    return QStringLiteral("ridozi-modbus-cli: поиск и настройка устройств Modbus RTU из командной строки\n"
                          "\n"
                          "Использование:\n"
                          "  ridozi-modbus-cli КОМАНДА [ПАРАМЕТРЫ]\n"
                          "  ridozi-modbus-cli completion bash|zsh|fish|powershell\n"
                          "\n"
                          "Команды:\n")
        + commands + QStringLiteral("\nОбщие параметры:\n") + help_entries(common_option_help(), 28)
        + QStringLiteral("\nОтчёт о запуске (%1):\n").arg(commands_taking(QStringLiteral("report")).join(QStringLiteral(", "))) + help_entries(report_option_help(), 28) + REPORT_HELP_NOTE
        + QStringLiteral("\n"
                         "\n"
                         "Ход работы выводится в стандартный поток ошибок, журнал пишется в файл журнала программы.\n"
                         "Полоса хода работы рисуется только в терминале и без переменной окружения NO_COLOR.\n"
                         "completion выводит сценарий дополнения команд для оболочки.\n"
                         "\n"
                         "Коды завершения:\n")
        + help_entries(exit_code_help(), 7);
}
