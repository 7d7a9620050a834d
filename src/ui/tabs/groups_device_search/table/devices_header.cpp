/*
 * Keeps the header's size hint until a font, style or polish event resets it to an invalid QSize,
 * so the next sizeHint() measures again.
 */
#include "ui/tabs/groups_device_search/table/devices_header.h"

#include <QEvent>

QSize DevicesHeader::sizeHint() const
{
    if (!cached_size_.isValid())
        cached_size_ = QHeaderView::sizeHint();
    return cached_size_;
}

bool DevicesHeader::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange || event->type() == QEvent::Polish)
        cached_size_ = QSize();
    return QHeaderView::event(event);
}
