#pragma once

#include <QString>

class DeviceJob;
class QWidget;

// The box for a job that could not start: another program holds its port, or its tool would not start (the
// tool, where it was looked for, and why). False, with no box, for any other ending.
bool show_job_failure(QWidget *parent, const DeviceJob &job);

// Every notice and error box of the program: modal, with its kind's icons, single OK button. An error box
// (critical) also tells the FailureNotifier.
class CustomMessageBox
{
public:
    static int information(QWidget *parent, const QString &title, const QString &text);
    static int warning(QWidget *parent, const QString &title, const QString &text);
    static int critical(QWidget *parent, const QString &title, const QString &text);
    static int question(QWidget *parent, const QString &title, const QString &text);
    // A question with "Да" and "Нет", "Нет" the default: true only when the user chose "Да".
    static bool ask_yes_no(QWidget *parent, const QString &title, const QString &text);
    // While the program ends by itself no box is shown: each answers as if closed (a question with "Нет").
    static void set_shown(bool shown);
};

// When this user may not open the port's device file: says so in a critical box and in the log (the group to
// join, and how), and answers true; the tool is then not started.
bool refuse_inaccessible_port(QWidget *parent, const QString &port);
