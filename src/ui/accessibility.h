#pragma once

#include <QString>

class QLabel;
class QWidget;

// Ties a caption to its field: the field takes the label's text as its accessible name.
void name_by_label(QLabel *label, QWidget *field);

// The widget, given the name of the member that holds it: tests and style rules find it by that name.
template <typename Widget>
Widget *named(const char *name, Widget *widget)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}
