#pragma once

#include "core/jobs/device_job.h"
#include "core/process/process_manager.h"
#include "core/tools/scanner_output.h"

#include <QList>

#include <optional>

// One run of the scanner over a port at a speed, on a runner of its own. It has the port to itself: it waits
// while another tool talks there, and others wait for it. Device blocks are reported as the output arrives;
// the port and speed are fixed at the start.
class ScanJob : public DeviceJob
{
    Q_OBJECT

public:
    ScanJob(PortGate &gate, const QString &port, const QString &baud_rate, bool debug_mode, bool legacy_mode,
            QObject *parent = nullptr);

    QString description() const override;
    QString port() const override { return port_; }
    QString baud_rate() const { return baud_rate_; }
    // Asks the scanner to end, and kills it past a second; its end still comes as finished(). A scan still
    // waiting for its port ends at once, without finished().
    void stop();
    bool is_tool_running() const { return runner_.is_running(); }
    // The port is already held for this scan (a search over every speed holds it from its first scan to its
    // last): the scan starts at once and takes no turn of its own.
    void set_port_held(bool held) { port_held_ = held; }
    bool is_waiting_for_port() const { return waiting_for_port_; }

    // What the scanner prints and its end, as the runner delivers them.
    void read_stdout(const QString &text);
    void read_stderr(const QString &text);
    void read_end(int exit_code);

signals:
    // The scanner's first output: from here on its blocks replace what the table held for the port.
    void output_began();
    // Blocks that appeared or grew since the last report.
    void blocks_found(const QList<ScannerOutputReader::BlockUpdate> &updates);
    // The scanner ended, with its exit code (only logged: the outcome is the blocks found).
    void finished(int exit_code);

protected:
    bool do_start() override;
    void do_kill() override;

private:
    void log_banner() const;
    bool run_scanner();

    PortGate &gate_;
    QString port_;
    QString baud_rate_;
    bool debug_mode_;
    bool legacy_mode_;
    ProcessManager runner_;
    std::optional<ScannerOutputReader> reader_;
    bool output_began_ = false;
    bool waiting_for_port_ = false;
    bool port_held_ = false;
};
