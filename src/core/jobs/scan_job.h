#pragma once

#include "core/jobs/search_job.h"
#include "core/process/process_manager.h"
#include "core/tools/scanner_output.h"

#include <QList>

#include <optional>

// One run of the scanner over a port at a speed, on a runner of its own. It has the port to itself: it waits
// while another tool talks there, and others wait for it. Device blocks are reported as the output arrives;
// the port and speed are fixed at the start. Its result comes when the scanner has ended (Succeeded, whatever
// its exit code: the outcome is the blocks found) or could not be started (NotStarted).
class ScanJob : public SearchJob
{
    Q_OBJECT

public:
    ScanJob(PortGate &gate, const QString &port, const QString &baud_rate, bool debug_mode, bool legacy_mode,
            QObject *parent = nullptr);

    QString port() const override { return port_; }
    QString baud_rate() const { return baud_rate_; }
    bool is_tool_running() const override { return runner_.is_running(); }
    QStringList scanner_failures() const override;
    QHash<QString, QString> incomplete_speeds() const override;
    // The device blocks the scanner has reported so far.
    int found_count() const { return found_count_; }
    // The scanner's exit code once it has ended.
    std::optional<int> exit_code() const { return exit_code_; }
    // What went wrong with a scanner that crashed or ended with a code other than 0 (its list may be
    // incomplete); absent when it ended well or was asked to end.
    std::optional<QString> scanner_failure() const;
    // Why its list may be incomplete: the scanner's failure, or a stop before it ended by itself.
    std::optional<QString> incompleteness() const;

    // What the scanner prints and its end, as its runner delivers them (tests feed chosen chunks here).
    void read_stdout(const QString &text);
    void read_stderr(const QString &text);
    void read_end(int exit_code);

signals:
    // The scanner's first output: from here on its blocks replace what the table held for the port.
    void output_began();

protected:
    void do_start() override;
    void do_kill() override;
    // Asks the scanner to end, and kills it past a second; its end still comes as the result. A scan still
    // waiting for its port ends at once, without a result.
    void do_stop() override;

private:
    void log_banner() const;
    void start_scanner();
    bool run_scanner();
    void report(const QList<ScannerOutputReader::BlockUpdate> &updates);

    PortGate &gate_;
    QString port_;
    QString baud_rate_;
    bool debug_mode_;
    bool legacy_mode_;
    ProcessManager runner_;
    std::optional<ScannerOutputReader> reader_;
    bool output_began_ = false;
    int found_count_ = 0;
    std::optional<int> exit_code_;
    bool crashed_ = false;
    bool stopped_ = false;
};
