#include "uisupport.h"

#include <QApplication>
#include <QFile>

BoxCatcher::BoxCatcher()
{
    connect(&timer_, &QTimer::timeout, this, &BoxCatcher::poll);
    timer_.start(10);
}

void BoxCatcher::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    const Box seen{box->windowTitle(), box->text(), box->icon()};
    boxes.append(seen);
    if (on_box)
        on_box(seen);
    box->done(QMessageBox::Ok);
}

void write_script(const QString &path, const QString &body)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QByteArrayLiteral("#!/bin/sh\n") + body.toUtf8() + '\n');
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
