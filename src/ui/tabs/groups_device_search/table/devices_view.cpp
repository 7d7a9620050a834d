#include "ui/tabs/groups_device_search/table/devices_view.h"

#include <QHeaderView>
#include <QScrollBar>

int DevicesView::rows_height() const
{
    // The rows' own height, also before the first row is there.
    const int rows = VISIBLE_ROWS * verticalHeader()->defaultSectionSize();
    const int header = horizontalHeader()->isHidden() ? 0 : horizontalHeader()->sizeHint().height();
    const int scroll_bar = horizontalScrollBar()->sizeHint().height();
    return header + rows + scroll_bar + 2 * frameWidth();
}

QSize DevicesView::sizeHint() const
{
    QSize hint = QTableView::sizeHint();
    hint.setHeight(qMax(hint.height(), rows_height()));
    return hint;
}

QSize DevicesView::minimumSizeHint() const
{
    QSize hint = QTableView::minimumSizeHint();
    hint.setHeight(qMax(hint.height(), rows_height()));
    return hint;
}
