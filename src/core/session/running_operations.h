#pragma once

#include "core/jobs/device_job.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

// The device operations under way, oldest first, and what each holds in the window while it runs: the
// Search button, the devices panel. A hold is let go when no operation holds it any more.
class RunningOperations : public QObject
{
    Q_OBJECT

public:
    struct Holds {
        bool search = false;
        bool panel = false;
    };

    using QObject::QObject;

    // Starts the job under its holds; false when it did not start (nothing is held for it, and the job is
    // the caller's to let go).
    bool start(DeviceJob *job, Holds holds);
    // Lets go of what the job holds and lets the job go; other operations' holds stay.
    void release(DeviceJob *job);
    // The latest operation still listed: its name and what interrupting it may do.
    std::optional<QString> active_description() const;
    QString active_risk() const;
    // Ends every operation for good; nothing more is told about them.
    void kill_all();
    bool is_empty() const { return operations_.isEmpty(); }
    // Whether this running operation holds the devices panel.
    bool holds_panel(const DeviceJob *job) const;

signals:
    void search_held(bool held);
    void panel_held(bool held);

private:
    struct Entry {
        QPointer<DeviceJob> job;
        Holds holds;
    };
    const Entry *latest() const;
    QList<Entry> operations_;
};
