#include "testsupport.h"

#include "core/log.h"
#include "core/path_file.h"
#include "core/system_info.h"

#include <QDir>
#include <QFile>

LogCapture::LogCapture()
{
    set_log_sink([this](const QString &line) { lines.append(line); });
}

LogCapture::~LogCapture()
{
    set_log_sink({});
}

ToolFolder::ToolFolder()
{
    QDir(dir.path()).mkpath(QStringLiteral("utils/") + get_current_os());
    set_base_folder(dir.path());
}

ToolFolder::~ToolFolder()
{
    set_base_folder(QString());
}

QString ToolFolder::tools() const
{
    return get_utils_path(get_current_os());
}

void ToolFolder::install(const QString &tool_file_name, const QString &program)
{
    const QString target = QDir(tools()).filePath(tool_file_name);
    QFile::remove(target);
    QFile::copy(program, target);
    QFile(target).setPermissions(QFile(program).permissions());
}
