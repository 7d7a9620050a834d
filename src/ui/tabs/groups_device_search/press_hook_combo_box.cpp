/*
 * Signals the press first, so direct slots finish before QComboBox handles it.
 */
#include "ui/tabs/groups_device_search/press_hook_combo_box.h"

#include <QMouseEvent>

void PressHookComboBox::mousePressEvent(QMouseEvent *event)
{
    emit on_press(event);
    QComboBox::mousePressEvent(event);
}
