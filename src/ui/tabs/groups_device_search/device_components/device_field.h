#pragma once

#include <QLineEdit>

// A read-only device field that reports presses after its own press handling.
class DeviceField : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

signals:
    void on_pressed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
