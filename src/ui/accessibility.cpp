#include "ui/accessibility.h"

#include <QLabel>

void name_by_label(QLabel *label, QWidget *field)
{
    label->setBuddy(field);
    field->setAccessibleName(label->text());
}
