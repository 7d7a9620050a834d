#include "cli/cli_completion.h"
#include "cli/cli_interrupt.h"
#include "cli/cli_output.h"
#include "cli/cli_request.h"
#include "cli/command.h"
#include "cli/command_table.h"
#include "core/log/log.h"
#include "core/platform/termination_signals.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(RIDOZI_VERSION));
#ifdef Q_OS_WIN
    // The bytes as written: a text-mode stream would turn the CSV's CRLF into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const ParsedArguments parsed = parse_cli_arguments(app.arguments().mid(1));
    if (parsed.help) {
        write_text(stdout, cli_help());
        return EXIT_DONE;
    }
    if (parsed.completion) {
        write_text(stdout, *shell_completion(*parsed.completion));
        return EXIT_DONE;
    }
    if (!parsed.request) {
        write_text(stderr, QStringLiteral("Ошибка: %1\nСправка: ridozi-modbus-cli --help\n").arg(parsed.error));
        return EXIT_USAGE;
    }
    const CliRequest &request = *parsed.request;
    // Standard output carries the result alone: the log goes to its file, and with --verbose to standard error.
    set_log_output(stderr);
    set_log_echo(false);
    if (request.verbose)
        add_log_listener([](const QString &, const QString &message) { write_text(stderr, message + QLatin1Char('\n')); });

    // The notifier goes after the command: only then has the run ended, its tools and port locks let go.
    InterruptNotifier interrupts;
    const std::unique_ptr<Command> command = find_command(request.command)->make(request);
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, command.get(), &Command::interrupt);
    QObject::connect(&interrupts, &InterruptNotifier::terminated, command.get(), &Command::terminate);
    QObject::connect(command.get(), &Command::finished, &app, [](int code) { QCoreApplication::exit(code); });
    command->start();
    const int code = app.exec();
    // The run has ended, its report written: a hang-up or a Ctrl+C while the program closes changes nothing.
    ignore_termination_signals();
    return code;
}
