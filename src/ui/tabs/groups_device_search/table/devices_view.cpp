#include "ui/tabs/groups_device_search/table/devices_view.h"

#include <QHeaderView>
#include <QScrollBar>

QSize DevicesView::sizeHint() const
{
    QSize hint = QTableView::sizeHint();
    // The rows' own height, also before the first row is there.
    const int row_height = verticalHeader()->defaultSectionSize();
    const int rows = VISIBLE_ROWS * row_height;
    const int header = horizontalHeader()->isVisible() ? horizontalHeader()->sizeHint().height() : 0;
    const int scroll_bar = horizontalScrollBar()->sizeHint().height();
    hint.setHeight(qMax(hint.height(), header + rows + scroll_bar + 2 * frameWidth()));
    return hint;
}
