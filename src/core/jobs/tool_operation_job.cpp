/*
 * Carries out one ToolOperation, whose fields supply the command and nearly all the wording.
 * do_start logs the banner, settles a request that changes nothing, and otherwise hands the
 * command to begin. run launches the tool, whose output goes to on_output and whose exit code
 * on_finished turns into the outcome.
 */
#include "core/jobs/tool_operation_job.h"

#include "core/process/operation_manager.h"

#include "core/log/log.h"

ToolOperationJob::ToolOperationJob(OperationManager &operations, PortGate &gate, const DeviceRecord &device,
                                   const ToolOperation &operation, QObject *parent)
    : DeviceOperationJob(operations, gate, device, parent)
    , operation_(operation)
{
}

bool ToolOperationJob::will_be_refused() const
{
    // A busy manager counts only while this job holds no lease of its own.
    return operation_.changes_nothing || (!lease() && operations_.is_busy())
        || !is_program_file_startable(operation_.command.value(0));
}

void ToolOperationJob::do_start()
{
    log_operation_banner(operation_.banner, device_, operation_.banner_extra);
    if (operation_.changes_nothing) {
        finish(Outcome::Unchanged);
        return;
    }
    for (const QString &line : operation_.announcement)
        log_message(line);
    log_message(operation_.command_label + operation_.command.join(QLatin1Char(' ')));
    set_command(operation_.command);
    begin(WhenBusy::Refuse, operation_.not_started_line);
}

void ToolOperationJob::do_stop()
{
    // Past the wait for the port a stop request is ignored, and the tool runs to its end.
    if (!is_waiting_for_port())
        return;
    DeviceOperationJob::do_kill();
    log_message(QStringLiteral("🛑 Операция остановлена до начала: ") + description());
    finish(Outcome::Stopped, QStringLiteral("операция остановлена до начала, устройство не затронуто"));
}

void ToolOperationJob::run()
{
    // A successful launch leaves the result to on_finished; only a failed one finishes here.
    if (run_tool(operation_.command, [this](const QString &text) { on_output(text); },
                 [this](int exit_code) { on_finished(exit_code); }))
        return;
    log_message(operation_.not_started_line);
    finish(Outcome::NotStarted, start_error());
}

void ToolOperationJob::on_output(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!operation_.output_label.isEmpty() && !trimmed.isEmpty())
        log_message(operation_.output_label + trimmed);
}

void ToolOperationJob::on_finished(int exit_code)
{
    if (exit_code != 0) {
        // An address change ending with code 2 gives "Ошибка смены адреса (код: 2)".
        const QString message = operation_.failure.arg(exit_code);
        log_message(QStringLiteral("❌ ") + message);
        finish(Outcome::Failed, message);
        return;
    }
    log_message(operation_.success_line);
    finish(Outcome::Succeeded);
}
