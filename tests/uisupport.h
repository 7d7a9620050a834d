#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Answers every modal message box that opens while it lives, recording what it showed.
class BoxCatcher : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    BoxCatcher();
    QList<Box> boxes;
    // Runs when a box is seen, before it is closed (to look at the window behind it).
    std::function<void(const Box &)> on_box;

private:
    void poll();
    QTimer timer_;
};

// Writes an executable stand-in script at path.
void write_script(const QString &path, const QString &body);
