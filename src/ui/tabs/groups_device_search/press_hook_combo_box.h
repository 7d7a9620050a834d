#pragma once

#include <QComboBox>

class QMouseEvent;

// A combo box that lets its owner act on a press before the drop-down opens.
class PressHookComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

signals:
    void on_press(QMouseEvent *event);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
