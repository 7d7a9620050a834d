#pragma once

class QLabel;
class QWidget;

// Ties a caption to its field: the field takes the label's text as its accessible name.
void name_by_label(QLabel *label, QWidget *field);
