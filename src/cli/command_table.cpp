#include "cli/command_table.h"

#include "cli/command.h"
#include "cli/run_report.h"
#include "core/devices/address_plan.h"

#include <QRegularExpression>

QString address_check(const QString &option, const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    const int address = text.toInt();
    if (digits.match(text).hasMatch() && address >= PLAN_MIN_ADDRESS && address <= PLAN_MAX_ADDRESS)
        return QString();
    return QStringLiteral("--%1: адрес должен быть числом от %2 до %3, а не «%4»")
        .arg(option)
        .arg(PLAN_MIN_ADDRESS)
        .arg(PLAN_MAX_ADDRESS)
        .arg(text);
}

const QList<OptionSpec> &option_table()
{
    static const QList<OptionSpec> options{
        {QStringLiteral("format"), QStringLiteral("table|csv|json"),
         [](const QString &text) {
             return QStringList{QStringLiteral("table"), QStringLiteral("csv"), QStringLiteral("json")}.contains(text)
                 ? QString()
                 : QStringLiteral("--format: table, csv или json, а не «%1»").arg(text);
         }},
        {QStringLiteral("verbose"), QString()},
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
        {QStringLiteral("only-older"), QString()},
        {QStringLiteral("canary"), QString()},
        {QStringLiteral("report"), QStringLiteral("ФАЙЛ"),
         [](const QString &text) {
             return report_format(text) ? QString()
                                        : QStringLiteral("--report: имя отчёта должно оканчиваться на .json или .csv, а не «%1»").arg(text);
         }},
        {QStringLiteral("dry-run"), QString()},
        {QStringLiteral("server"), QStringLiteral("АДРЕС"),
         [](const QString &text) {
             static const QRegularExpression web(QStringLiteral("^https?://[^\\s/?#]+(/[^\\s?#]*)?$"));
             return web.match(text).hasMatch() ? QString() : QStringLiteral("--server: адрес вида https://сервер, а не «%1»").arg(text);
         }},
        {QStringLiteral("retry"), QStringLiteral("ОТЧЁТ")},
        {QStringLiteral("max-failures"), QStringLiteral("N"),
         [](const QString &text) {
             static const QRegularExpression count(QStringLiteral("^[1-9][0-9]{0,5}$"));
             return count.match(text).hasMatch() ? QString() : QStringLiteral("--max-failures: число ошибок от 1, а не «%1»").arg(text);
         }},
    };
    return options;
}

const OptionSpec *find_option(const QString &name)
{
    for (const OptionSpec &option : option_table()) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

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
          QStringLiteral("[--only-older] [--canary] [--report ФАЙЛ] [--server АДРЕС] [--retry ОТЧЁТ.csv]"),
          QStringLiteral("[--max-failures N] [--dry-run]")},
         {QStringLiteral("Обновление прошивок всех устройств на портах (без --speed поиск идёт на всех скоростях):"),
          QStringLiteral("файлами из папки или последними прошивками, скачанными в папку. --only-older: только"),
          QStringLiteral("устройства с более старой или неизвестной версией; --canary: сначала одно устройство;"),
          QStringLiteral("--retry: только устройства, не обновлённые по прежнему отчёту в CSV (каждое проверяется"),
          QStringLiteral("заново); --max-failures: после N ошибок новые устройства не начинаются; --dry-run: только"),
          QStringLiteral("поиск и план (что какому устройству было бы прошито), в устройства ничего не пишется.")},
         {"port", "speed", "folder", "latest", "only-older", "canary", "report", "server", "retry", "max-failures",
          "dry-run"},
         make_update_command},
    };
    return commands;
}

const CommandSpec *find_command(const QString &name)
{
    for (const CommandSpec &command : command_table()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QString cli_help()
{
    QString commands;
    for (const CommandSpec &command : command_table()) {
        commands += QStringLiteral("  ") + command.name;
        for (int i = 0; i < command.usage.size(); ++i)
            commands += (i == 0 ? QStringLiteral(" ") : QStringLiteral("\n         ")) + command.usage[i];
        commands += QLatin1Char('\n');
        for (const QString &line : command.summary)
            commands += QStringLiteral("      ") + line + QLatin1Char('\n');
    }
    return QStringLiteral("ridozi-modbus-cli: поиск и настройка устройств Modbus RTU из командной строки\n"
                          "\n"
                          "Использование:\n"
                          "  ridozi-modbus-cli КОМАНДА [ПАРАМЕТРЫ]\n"
                          "\n"
                          "Команды:\n")
        + commands
        + QStringLiteral(
               "\n"
               "Общие параметры:\n"
               "  --format table|csv|json   вид результата на стандартном выводе (по умолчанию table)\n"
               "  --verbose                 журнал также в стандартный поток ошибок\n"
               "  --help                    эта справка\n"
               "\n"
               "Отчёт о запуске (scan, set-address, set-speed, flash, assign, update):\n"
               "  --report ФАЙЛ.json        объект JSON: версия программы, компьютер, команда и её аргументы, время\n"
               "                            начала и конца, код завершения и его слово, ошибка, строки результата\n"
               "                            (как --format json)\n"
               "  --report ФАЙЛ.csv         строки результата, как --format csv\n"
               "Отчёт пишется и при ошибке, отказе и прерывании; не записанный отчёт превращает код 0 в 1.\n"
               "\n"
               "Ход работы выводится в стандартный поток ошибок, журнал пишется в файл журнала программы.\n"
               "\n"
               "Коды завершения:\n"
               "  0    выполнено\n"
               "  1    операция не удалась (в том числе: устройство или устройства не найдены, запрос отклонён,\n"
               "       сканер завершился аварийно или с ошибкой, ни одно устройство не обновлено или не изменено)\n"
               "  2    неверный вызов (в том числе скорость не из списка 9600, 19200, 38400, 57600, 115200)\n"
               "  3    утилита устройства не найдена или не запускается\n"
               "  4    порт недоступен (нет прав или порт занят другой программой)\n"
               "  5    выполнено частично: часть устройств линии не обновлена или не изменена (нет ответа, общий\n"
               "       адрес, нет файла, отказ, ошибка, не начато), версии получены не от всех устройств (scan --details)\n"
               "  130  прервано (Ctrl+C, SIGTERM, SIGHUP, закрытие консоли)\n");
}
