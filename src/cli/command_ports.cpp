/*
 * Lists the serial ports as one table and ends within run() itself: no job is started and no line
 * is searched.
 */
#include "cli/command.h"
#include "cli/command_table.h"

#include "core/platform/serial_port.h"

#include <exception>

namespace {
// The serial ports: what the system says of each, and whether the program would pick it.
class PortsCommand : public Command
{
public:
    using Command::Command;

private:
    void run() override
    {
        PortCatalogue ports;
        try {
            ports = SerialPortManager().find_ports();
        } catch (const std::exception &error) {
            // The exception's text is in the system's 8-bit encoding; read as UTF-8, a Russian
            // message could come out garbled.
            fail(EXIT_FAILED, QStringLiteral("не удалось получить список портов: ") + QString::fromLocal8Bit(error.what()));
            return;
        }
        ResultTable table;
        table.columns = {{QStringLiteral("Порт"), QStringLiteral("port")},
                         {QStringLiteral("Описание"), QStringLiteral("description")},
                         {QStringLiteral("ID оборудования"), QStringLiteral("hwid")},
                         {QStringLiteral("Выбирается программой"), QStringLiteral("recommended"), ResultTable::Kind::YesNo}};
        // Rows keep the catalogue's order. With no ports the table has no rows, and the run still
        // ends with EXIT_DONE.
        for (const auto &[name, port] : ports)
            table.rows << QList<std::optional<QString>>{name, port.description, port.hwid, port.recommended ? YES : NO};
        print(table);
        end(EXIT_DONE);
    }
};
} // namespace

std::unique_ptr<Command> make_ports_command(const CliRequest &request)
{
    return std::make_unique<PortsCommand>(request);
}
