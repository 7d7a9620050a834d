#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The shells the console program writes a completion script for.
inline const QStringList COMPLETION_SHELLS{QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish"),
                                           QStringLiteral("powershell")};

// The completion script for the shell, made from the table of commands and options; absent for a shell it
// does not know.
std::optional<QString> shell_completion(const QString &shell);

// The manual page (troff), made from the same table and the help's lists.
QString cli_manual_page();
