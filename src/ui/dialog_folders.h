#pragma once

#include <QStandardPaths>
#include <QString>

// Where a file or folder dialog opens: the folder remembered for it, else the user's Documents folder (never
// the working folder, which for a program started from a menu may be the program's own folder).
inline QString dialog_start_folder(const QString &remembered)
{
    return remembered.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : remembered;
}
