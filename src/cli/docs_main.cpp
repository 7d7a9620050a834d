// Writes the console program's manual page and its shells' completion scripts into a folder, for the package.
#include "cli/cli_completion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {
// Generated texts go one by one from main through write, which replaces any earlier file with
// UTF-8 text, and its bool becomes the exit code.
bool write(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The program's own name counts, so 2 means one folder; testing the size first keeps
    // arguments[1] in range.
    if (arguments.size() != 2 || !QDir().mkpath(arguments[1])) {
        std::fprintf(stderr, "usage: ridozi-cli-docs FOLDER\n");
        return 2;
    }
    const QDir folder(arguments[1]);
    // The first failure skips the remaining files but leaves those already written; each
    // dereference needs shell_completion to know that shell.
    const bool written = write(folder.filePath(QStringLiteral("ridozi-modbus-cli.1")), cli_manual_page())
        && write(folder.filePath(QStringLiteral("ridozi-modbus-cli.bash")), *shell_completion(QStringLiteral("bash")))
        && write(folder.filePath(QStringLiteral("_ridozi-modbus-cli")), *shell_completion(QStringLiteral("zsh")))
        && write(folder.filePath(QStringLiteral("ridozi-modbus-cli.fish")), *shell_completion(QStringLiteral("fish")));
    return written ? 0 : 1;
}
