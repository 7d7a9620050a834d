#include "testsupport.h"

#include "core/log.h"
#include "core/path_file.h"
#include "core/system_info.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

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

void ToolFolder::install_simulator(const QByteArray &bus_json)
{
    for (const QString &tool_id : {TOOL_SCANNER, TOOL_FLASHER, TOOL_MODBUS_CLIENT}) {
        const QString name = tool_file_name(tool_id, get_current_os());
        install(name, QDir(QStringLiteral(SIM_BIN_DIR)).filePath(name));
    }
    QFile::remove(bus_path());
    if (bus_json.isEmpty())
        return;
    QFile bus(bus_path());
    if (bus.open(QIODevice::WriteOnly))
        bus.write(bus_json);
}

QString ToolFolder::bus_path() const
{
    return QDir(tools()).filePath(QStringLiteral("bus.json"));
}

QJsonObject ToolFolder::read_bus() const
{
    QFile bus(bus_path());
    if (!bus.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(bus.readAll()).object();
}

QJsonObject ToolFolder::bus_device(qint64 serial) const
{
    const QJsonArray ports = read_bus().value(QStringLiteral("ports")).toArray();
    for (const QJsonValue &port : ports) {
        for (const QJsonValue &device : port.toObject().value(QStringLiteral("devices")).toArray()) {
            const QJsonValue value = device.toObject().value(QStringLiteral("serial"));
            if (value.toInteger(-1) == serial || value.toString() == QString::number(serial))
                return device.toObject();
        }
    }
    return {};
}
