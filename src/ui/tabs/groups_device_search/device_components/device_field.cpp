/*
 * Lets the line edit handle the press first, then emits on_pressed, whichever mouse button it was.
 */
#include "ui/tabs/groups_device_search/device_components/device_field.h"

void DeviceField::mousePressEvent(QMouseEvent *event)
{
    QLineEdit::mousePressEvent(event);
    emit on_pressed();
}
