/*
 * Builds, as plain strings, the completion scripts for four shells and the program's manual page;
 * printing them is left to the caller. The text is generated from the command and option tables,
 * so a command or option added there shows up without a change here. For bash, zsh and fish, each
 * option's value placeholder is first sorted into a kind, and each script then turns that kind
 * into its own shell's way of offering files, folders, ports or fixed choices. The manual page
 * uses the help entries instead and passes inserted text through an escaping step for troff.
 */
#include "cli/cli_completion.h"

#include "cli/command_table.h"
#include "core/app/constants.h"

namespace {
// The name the scripts register for. The shell function names and the manual page spell the name
// out themselves, so a rename has to change those too.
const QString PROGRAM = QStringLiteral("ridozi-modbus-cli");

// What an option's value is, for the shells to offer it.
enum class ValueKind { None, Choice, File, Folder, Port, Other };

// Judges by the placeholder text alone, matched exactly. A placeholder reworded in the option
// table, or a new one not listed here, falls through to Other and the shells then suggest nothing
// for it.
ValueKind value_kind(const OptionSpec &option)
{
    const QString &value = option.value_name;
    if (value.isEmpty())
        return ValueKind::None;
    if (value.contains(QLatin1Char('|')) || value == QStringLiteral("СКОРОСТЬ"))
        return ValueKind::Choice;
    if (value == QStringLiteral("ФАЙЛ") || value == QStringLiteral("ОТЧЁТ"))
        return ValueKind::File;
    if (value == QStringLiteral("ПАПКА"))
        return ValueKind::Folder;
    if (value == QStringLiteral("ПОРТ"))
        return ValueKind::Port;
    return ValueKind::Other;
}

// Meant for options of kind Choice: "a|b" gives a and b. The speed placeholder is a single word
// with nothing to split, so its values come from the list of default speeds.
QStringList choices(const OptionSpec &option)
{
    return option.value_name == QStringLiteral("СКОРОСТЬ") ? DEFAULT_BAUD_RATES : option.value_name.split(QLatin1Char('|'));
}

// Every option a command takes: its own, then the common ones.
QStringList options_of(const CommandSpec &command)
{
    // The names carry no leading dashes; each script adds them in the form its shell wants.
    return command.options + COMMON_OPTIONS;
}

QStringList command_names()
{
    QStringList names;
    for (const CommandSpec &command : command_table())
        names << command.name;
    return names << QStringLiteral("completion") << QStringLiteral("help");
}

// Single-quoted for the shells: a quote inside ends the quoting, is escaped and starts it again.
QString quoted(const QString &text)
{
    // For example, it's becomes 'it'\''s'.
    QString inner = text;
    inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Fills two case blocks of the script: one keyed by the previous word, for option values, and one
// keyed by the command, for option names. The value block runs first and returns, so that after an
// option that takes a value the command's options are not offered in its place.
QString bash_script()
{
    QString values;
    // Goes over all options rather than those of one command, because the script picks the branch
    // by the previous word alone.
    for (const OptionSpec &option : option_table()) {
        const QString name = QStringLiteral("--") + option.name;
        switch (value_kind(option)) {
        case ValueKind::Choice:
            // compgen -W splits its list at spaces, hence the join: choices a|b become the list 'a
            // b'.
            values += QStringLiteral("        %1) COMPREPLY=($(compgen -W %2 -- \"$cur\")); return ;;\n")
                          .arg(name, quoted(choices(option).join(QLatin1Char(' '))));
            break;
        case ValueKind::File:
            values += QStringLiteral("        %1) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n").arg(name);
            break;
        case ValueKind::Folder:
            values += QStringLiteral("        %1) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n").arg(name);
            break;
        case ValueKind::Port:
            // With nothing typed yet the prefix is /dev/tty, so the terminal devices are listed; a
            // path already begun is completed as it stands.
            values += QStringLiteral("        %1) COMPREPLY=($(compgen -f -- \"${cur:-/dev/tty}\")); return ;;\n").arg(name);
            break;
        case ValueKind::Other:
            // The bare return leaves COMPREPLY empty: the user has to type a value, and option
            // names would be wrong here.
            values += QStringLiteral("        %1) return ;;\n").arg(name);
            break;
        case ValueKind::None:
            // No branch for a plain flag: the script falls through to the command's options, as
            // another option may follow at once.
            break;
        }
    }
    QString commands;
    for (const CommandSpec &command : command_table()) {
        // The first "--" is put in front by hand and the separator brings the rest: port and
        // report give '--port --report'.
        commands += QStringLiteral("        %1) options=%2 ;;\n")
                        .arg(command.name, quoted(QStringLiteral("--") + options_of(command).join(QStringLiteral(" --"))));
    }
    // Word 1 is the command, word 0 the program. All five texts go in with one arg call, which
    // replaces the markers in a single pass, so a percent sign and digit inside an inserted text
    // is not taken for a marker.
    return QStringLiteral("# bash completion for %1\n"
                          "_ridozi_modbus_cli() {\n"
                          "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} options\n"
                          "    COMPREPLY=()\n"
                          "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
                          "        COMPREPLY=($(compgen -W %2 -- \"$cur\"))\n"
                          "        return\n"
                          "    fi\n"
                          "    case ${COMP_WORDS[1]} in\n"
                          "        completion) [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W %3 -- \"$cur\")); return ;;\n"
                          "    esac\n"
                          "    case $prev in\n"
                          "%4"
                          "    esac\n"
                          "    case ${COMP_WORDS[1]} in\n"
                          "%5"
                          "        *) return ;;\n"
                          "    esac\n"
                          "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                          "}\n"
                          "complete -F _ridozi_modbus_cli %1\n")
        .arg(PROGRAM, quoted(command_names().join(QLatin1Char(' '))), quoted(COMPLETION_SHELLS.join(QLatin1Char(' '))),
             values, commands);
}

// Makes one option specification for zsh's _arguments, in the form '--name:message:action'. The
// placeholder serves as the message and the kind decides the action: a choice x with values a|b
// gives '--x:a|b:(a b)'.
QString zsh_option(const OptionSpec &option)
{
    // --port may be given more than once (update).
    const QString repeat = option.name == QLatin1String("port") ? QStringLiteral("*") : QString();
    // A leading star tells _arguments to keep offering the option after it has been used; without
    // it an option is offered once.
    const QString flag = repeat + QStringLiteral("--") + option.name;
    switch (value_kind(option)) {
    case ValueKind::None:
        return quoted(flag);
    case ValueKind::Choice:
        return quoted(flag + QStringLiteral(":%1:(%2)").arg(option.value_name, choices(option).join(QLatin1Char(' '))));
    case ValueKind::File:
        return quoted(flag + QStringLiteral(":%1:_files").arg(option.value_name));
    case ValueKind::Folder:
        // The -/ limits _files to directories.
        return quoted(flag + QStringLiteral(":%1:_files -/").arg(option.value_name));
    case ValueKind::Port:
        // The inner quotes are escaped by quoted(), so the pattern reaches _files unexpanded.
        return quoted(flag + QStringLiteral(":%1:_files -W /dev -g 'tty*'").arg(option.value_name));
    case ValueKind::Other:
        // The single space after the last colon is an action of its own: a value is required, but
        // there is nothing to suggest.
        return quoted(flag + QStringLiteral(":%1: ").arg(option.value_name));
    }
    return quoted(flag);
}

QString zsh_script()
{
    QString described;
    // _describe takes the part before the colon as the word and the rest as its description.
    // value(0) gives an empty description for a command without a summary, where an index would
    // fail.
    for (const CommandSpec &command : command_table())
        described += QStringLiteral("        %1\n").arg(quoted(command.name + QLatin1Char(':') + command.summary.value(0)));
    QString cases;
    for (const CommandSpec &command : command_table()) {
        QStringList arguments;
        // The result is dereferenced unchecked, here and in fish_script, so every option named by
        // a command or among the common ones must be in the option table.
        for (const QString &name : options_of(command))
            arguments << zsh_option(*find_option(name));
        cases += QStringLiteral("        %1) _arguments %2 ;;\n").arg(command.name, arguments.join(QLatin1Char(' ')));
    }
    // CURRENT counts from 1 with the program as the first word, so 2 is the command. After that,
    // shift and the decrement drop the program's name together, so that $words[1] is the command
    // and _arguments sees only what follows it.
    return QStringLiteral("#compdef %1\n"
                          "_ridozi_modbus_cli() {\n"
                          "    local -a commands\n"
                          "    commands=(\n"
                          "%2"
                          "        'completion:сценарий дополнения для оболочки'\n"
                          "    )\n"
                          "    if (( CURRENT == 2 )); then\n"
                          "        _describe command commands\n"
                          "        return\n"
                          "    fi\n"
                          "    shift words\n"
                          "    (( CURRENT-- ))\n"
                          "    case $words[1] in\n"
                          "%3"
                          "        completion) _values shell %4 ;;\n"
                          "    esac\n"
                          "}\n"
                          "_ridozi_modbus_cli \"$@\"\n")
        .arg(PROGRAM, described, cases, COMPLETION_SHELLS.join(QLatin1Char(' ')));
}

// Writes independent complete lines, each with its own condition, instead of one function. The -f
// on the first line turns file names off for the whole program, so options that take a file have
// to turn them on again with -F.
QString fish_script()
{
    QString text = QStringLiteral("# fish completion for %1\ncomplete -c %1 -f\n").arg(PROGRAM);
    for (const CommandSpec &command : command_table())
        text += QStringLiteral("complete -c %1 -n __fish_use_subcommand -a %2 -d %3\n")
                    .arg(PROGRAM, command.name, quoted(command.summary.value(0)));
    text += QStringLiteral("complete -c %1 -n __fish_use_subcommand -a completion\n").arg(PROGRAM);
    text += QStringLiteral("complete -c %1 -n '__fish_seen_subcommand_from completion' -a %2\n")
                .arg(PROGRAM, quoted(COMPLETION_SHELLS.join(QLatin1Char(' '))));
    for (const CommandSpec &command : command_table()) {
        // An option shared by several commands gets a line for each of them, since the condition
        // ties a line to one command.
        for (const QString &name : options_of(command)) {
            const OptionSpec &option = *find_option(name);
            QString value;
            switch (value_kind(option)) {
            case ValueKind::None:
                break;
            case ValueKind::Choice:
                // -x means that a value is required and that file names are not offered; -a lists
                // what is.
                value = QStringLiteral(" -x -a %1").arg(quoted(choices(option).join(QLatin1Char(' '))));
                break;
            case ValueKind::File:
                value = QStringLiteral(" -r -F");
                break;
            case ValueKind::Folder:
                value = QStringLiteral(" -x -a '(__fish_complete_directories)'");
                break;
            case ValueKind::Port:
                // The pattern is in double quotes because the whole command already stands in
                // single quotes.
                value = QStringLiteral(" -x -a '(string match -r \".*tty.*\" /dev/*)'");
                break;
            case ValueKind::Other:
                value = QStringLiteral(" -x");
                break;
            }
            // -l takes the long option's name without its dashes.
            text += QStringLiteral("complete -c %1 -n '__fish_seen_subcommand_from %2' -l %3%4\n")
                        .arg(PROGRAM, command.name, option.name, value);
        }
    }
    return text;
}

QString powershell_script()
{
    QString table;
    for (const CommandSpec &command : command_table())
        table += QStringLiteral("    %1 = @(%2)\n")
                     .arg(quoted(command.name), quoted(QStringLiteral("--") + options_of(command).join(QStringLiteral("', '--"))));
    table += QStringLiteral("    'completion' = @(%1)\n").arg(quoted(COMPLETION_SHELLS.join(QStringLiteral("', '"))));
    // $words includes the program's own name. A count of 2 with a word under the cursor therefore
    // means that the command is still being typed, while a count of 2 with an empty word means
    // that it is complete.
    return QStringLiteral("# PowerShell completion for %1: add this to your profile ($PROFILE).\n"
                          "Register-ArgumentCompleter -Native -CommandName %1, %1.exe -ScriptBlock {\n"
                          "    param($wordToComplete, $commandAst, $cursorPosition)\n"
                          "    $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n"
                          "    $table = @{\n"
                          "%2"
                          "    }\n"
                          "    if ($words.Count -lt 2 -or ($words.Count -eq 2 -and $wordToComplete)) {\n"
                          "        $candidates = $table.Keys\n"
                          "    } else {\n"
                          "        $candidates = $table[$words[1]]\n"
                          "    }\n"
                          "    $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | Sort-Object | ForEach-Object {\n"
                          "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
                          "    }\n"
                          "}\n")
        .arg(PROGRAM, table);
}

// Text for troff: a backslash and a leading dot or quote would be read as requests, a hyphen as a hyphen.
QString troff(const QString &text)
{
    // Backslashes go first: the later steps add backslashes of their own, which would otherwise be
    // escaped again. For example, a-b\c becomes a\-b\ec.
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    escaped.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    // \& prints nothing, but keeps the dot or quote from being the first character of the line.
    // Only the start of the whole text is guarded, which is why the help lines are joined with
    // spaces before they come here.
    if (escaped.startsWith(QLatin1Char('.')) || escaped.startsWith(QLatin1Char('\'')))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

// After .TP troff takes the next line as the hanging term and what follows as its indented text,
// so each entry must keep this order of lines.
QString manual_entries(const QList<HelpEntry> &entries)
{
    QString text;
    for (const HelpEntry &entry : entries)
        text += QStringLiteral(".TP\n.B %1\n%2\n").arg(troff(entry.term), troff(entry.lines.join(QLatin1Char(' '))));
    return text;
}
} // namespace

// The names are compared exactly, case included; any other name gives nullopt. A shell added here
// also has to be in COMPLETION_SHELLS to be offered by the scripts themselves.
std::optional<QString> shell_completion(const QString &shell)
{
    if (shell == QLatin1String("bash"))
        return bash_script();
    if (shell == QLatin1String("zsh"))
        return zsh_script();
    if (shell == QLatin1String("fish"))
        return fish_script();
    if (shell == QLatin1String("powershell"))
        return powershell_script();
    return std::nullopt;
}

// Puts the page together in reading order: fixed sections, the commands, the common options, the
// report options, the environment and the exit codes.
QString cli_manual_page()
{
    QString commands;
    for (const CommandSpec &command : command_table()) {
        // trimmed() removes the space left at the end when a command has no usage text.
        commands += QStringLiteral(".TP\n.B %1\n").arg(troff(command.name + QLatin1Char(' ') + command.usage.join(QLatin1Char(' '))).trimmed());
        // The whole summary goes in here, while the completion scripts show its first line only.
        commands += troff(command.summary.join(QLatin1Char(' '))) + QLatin1Char('\n');
    }
    // Added by hand, as in the scripts; the shells are spelled out in the text and do not follow
    // COMPLETION_SHELLS.
    commands += QStringLiteral(".TP\n.B completion bash|zsh|fish|powershell\n%1\n")
                    .arg(troff(QStringLiteral("Сценарий дополнения команд для оболочки на стандартном выводе.")));
    // The fixed text carries its troff escapes already and must not go through troff(), which
    // would escape the requests and font changes too; only the inserted texts do.
    return QStringLiteral(".TH RIDOZI\\-MODBUS\\-CLI 1\n"
                          ".SH ИМЯ\n"
                          "ridozi\\-modbus\\-cli \\- поиск и настройка устройств Modbus RTU из командной строки\n"
                          ".SH ОБЗОР\n"
                          ".B ridozi\\-modbus\\-cli\n"
                          ".I КОМАНДА\n"
                          "[\\fIПАРАМЕТРЫ\\fR]\n"
                          ".SH ОПИСАНИЕ\n"
                          "Ход работы выводится в стандартный поток ошибок, результат \\- на стандартный вывод, журнал пишется в "
                          "файл журнала программы.\n"
                          ".SH КОМАНДЫ\n")
        + commands + QStringLiteral(".SH ОБЩИЕ ПАРАМЕТРЫ\n") + manual_entries(common_option_help())
        + QStringLiteral(".SH ОТЧЁТ О ЗАПУСКЕ\n%1\n")
               .arg(troff(QStringLiteral("Параметр команд %1.").arg(commands_taking(QStringLiteral("report")).join(QStringLiteral(", "))))) + manual_entries(report_option_help())
        + QStringLiteral(".PP\n%1\n").arg(troff(REPORT_HELP_NOTE))
        + QStringLiteral(".SH ОКРУЖЕНИЕ\n"
                         ".TP\n.B NO_COLOR\n"
                         "Если задана, полоса хода работы не рисуется.\n"
                         ".SH КОДЫ ЗАВЕРШЕНИЯ\n")
        + manual_entries(exit_code_help());
}
