#pragma once

#include <QString>

class QWidget;

// Every notice and error box of the program: modal, with its kind's icons, single OK button.
class CustomMessageBox
{
public:
    static int information(QWidget *parent, const QString &title, const QString &text);
    static int warning(QWidget *parent, const QString &title, const QString &text);
    static int critical(QWidget *parent, const QString &title, const QString &text);
    static int question(QWidget *parent, const QString &title, const QString &text);
};
