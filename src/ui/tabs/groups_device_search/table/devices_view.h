#pragma once

#include <QTableView>

// The devices table's view: it asks for room for several whole rows, so that a search's devices show
// without scrolling at the window's first size.
class DevicesView : public QTableView
{
    Q_OBJECT

public:
    // Whole rows the view asks room for.
    static constexpr int VISIBLE_ROWS = 6;

    using QTableView::QTableView;

    QSize sizeHint() const override;
};
