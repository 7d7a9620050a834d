#pragma once

#include <QHeaderView>

// A header whose size is measured once per font and style, not at every layout of the table: the view lays
// itself out at every added row, and the header's titles never change.
class DevicesHeader : public QHeaderView
{
    Q_OBJECT

public:
    using QHeaderView::QHeaderView;

    QSize sizeHint() const override;

protected:
    bool event(QEvent *event) override;

private:
    mutable QSize cached_size_;
};
