#pragma once

#include <QTableView>

// The devices table's view: it asks for room for several whole rows, so that a search's devices show
// without scrolling at the window's first size, which may be smaller than its size hint on a small screen.
class DevicesView : public QTableView
{
    Q_OBJECT

public:
    // Whole rows the view keeps room for.
    static constexpr int VISIBLE_ROWS = 5;

    using QTableView::QTableView;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    // The height that shows VISIBLE_ROWS whole rows under the header, a horizontal scroll bar included.
    int rows_height() const;
};
