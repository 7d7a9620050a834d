#include "ui/tabs/groups_device_search/table/devices_table_group.h"

#include "core/app/app_settings.h"
#include "core/app/constants.h"
#include "core/log/log.h"
#include "core/devices/device_list.h"
#include "core/devices/device_list_model.h"
#include "ui/accessibility.h"
#include "ui/custom_message.h"
#include "ui/dialog_folders.h"
#include "ui/tabs/groups_device_search/table/devices_header.h"
#include "ui/tabs/groups_device_search/table/devices_view.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

DevicesTableGroup::DevicesTableGroup(const DeviceListModel &devices, QWidget *parent)
    : QGroupBox(QStringLiteral("Устройства"), parent)
    , devices_(devices)
{
    table_devices = named("table_devices", new DevicesView(this));
    btn_save_list = named("btn_save_list", new QPushButton(QStringLiteral("Сохранить список..."), this));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_devices);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_save_list);
    layout->addLayout(buttons);
    btn_save_list->setEnabled(devices_.rowCount() > 0);
    connect(btn_save_list, &QPushButton::clicked, this, &DevicesTableGroup::save_device_list);
    choose_save_file_ = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить список устройств"), proposed,
                                            QStringLiteral("CSV (*.csv)"));
    };

    setAccessibleName(title());
    table_devices->setAccessibleName(title());
    table_devices->setHorizontalHeader(new DevicesHeader(Qt::Horizontal, table_devices));
    // The view only reads: the list has no editable cell, and its changes go through the session.
    table_devices->setModel(const_cast<DeviceListModel *>(&devices_));
    table_devices->verticalHeader()->setVisible(false);
    table_devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView *header = table_devices->horizontalHeader();
    // Every column but the model's fits its contents. The header would measure every row at each change;
    // the table measures only the cells that change and grows the column, and measures all after removals.
    for (int column = 0; column < TABLE_HEADERS.size(); ++column)
        header->setSectionResizeMode(column, column == COLUMN_MODEL ? QHeaderView::Stretch : QHeaderView::Fixed);
    content_widths_ = QList<int>(TABLE_HEADERS.size(), 0);
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    connect(&devices_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { fit_columns(first, last, 0, TABLE_HEADERS.size() - 1); });
    connect(&devices_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
        fit_columns(top_left.row(), bottom_right.row(), top_left.column(), bottom_right.column());
    });
    connect(&devices_, &QAbstractItemModel::rowsRemoved, this, &DevicesTableGroup::refit_columns_later);
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(&devices_, signal, btn_save_list, [this] { btn_save_list->setEnabled(devices_.rowCount() > 0); });
    connect(&devices_, &QAbstractItemModel::modelReset, this, &DevicesTableGroup::refit_columns_later);
    connect(&devices_, &DeviceListModel::scan_rows_changed, this, &DevicesTableGroup::coalesce_repaints);
    connect(&devices_, &DeviceListModel::device_leaving, this, &DevicesTableGroup::on_device_leaving);
    // Qt would make a neighbour current, and the groups would show a device nobody picked.
    connect(&devices_, &DeviceListModel::row_replaced, this, [this](int row) {
        if (row != current_row())
            return;
        table_devices->clearSelection();
        table_devices->setCurrentIndex(QModelIndex());
        emit on_device_selected(std::nullopt);
    });
    table_devices->installEventFilter(this);
    table_devices->viewport()->installEventFilter(this);
    refit_columns();

    table_devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_devices->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(table_devices->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DevicesTableGroup::notify_selection);
    header->setSectionsClickable(false);
    connect(table_devices, &QTableView::clicked, this, &DevicesTableGroup::notify_selection);
}

DevicesTableGroup::~DevicesTableGroup()
{
    // The model outlives this part of the object: its last signals must not reach it.
    devices_.disconnect(this);
    table_devices->removeEventFilter(this);
    table_devices->viewport()->removeEventFilter(this);
}

bool DevicesTableGroup::eventFilter(QObject *watched, QEvent *event)
{
    // Sizes follow the font and style the table ends up with.
    if (watched == table_devices
        && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
            || event->type() == QEvent::FontChange || event->type() == QEvent::Show))
        refit_columns_later();
    if (watched == table_devices && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (const QString text = current_row_text(); !text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        return true;
    }
    // What the user does shows at once, even while a scan's repaints are held back.
    if ((watched == table_devices || watched == table_devices->viewport())
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        && !table_devices->updatesEnabled())
        table_devices->setUpdatesEnabled(true);
    return QGroupBox::eventFilter(watched, event);
}

int DevicesTableGroup::cell_width(int row, int column) const
{
    // Cells of a column repeat their texts (ports, speeds, "N/A"): each text is measured once. Where all
    // digits are equally wide, numbers of one length are one text too.
    QString text = devices_.cell_text(row, column);
    if (equal_width_digits_) {
        for (QChar &character : text) {
            if (character >= QLatin1Char('1') && character <= QLatin1Char('9'))
                character = QLatin1Char('0');
        }
    }
    QHash<QString, int> &known = measured_widths_[column];
    if (const auto found = known.constFind(text); found != known.constEnd())
        return *found;
    const int grid = table_devices->showGrid() ? 1 : 0;
    const int width = table_devices->sizeHintForIndex(devices_.index(row, column)).width() + grid;
    known.insert(text, width);
    return width;
}

void DevicesTableGroup::apply_width(int column, int content_width)
{
    QHeaderView *header = table_devices->horizontalHeader();
    const int width = qBound(header->minimumSectionSize(), qMax(header->sectionSizeHint(column), content_width),
                             header->maximumSectionSize());
    if (header->sectionSize(column) != width)
        header->resizeSection(column, width);
}

void DevicesTableGroup::fit_columns(int first_row, int last_row, int first_column, int last_column)
{
    if (refit_pending_)
        return;
    for (int column = qMax(first_column, 0); column <= last_column && column < content_widths_.size(); ++column) {
        if (column == COLUMN_MODEL)
            continue;
        int widest = content_widths_[column];
        for (int row = first_row; row <= last_row; ++row)
            widest = qMax(widest, cell_width(row, column));
        if (widest != content_widths_[column]) {
            content_widths_[column] = widest;
            apply_width(column, widest);
        }
    }
}

void DevicesTableGroup::refit_columns_later()
{
    if (refit_pending_)
        return;
    refit_pending_ = true;
    QTimer::singleShot(0, this, &DevicesTableGroup::refit_columns);
}

void DevicesTableGroup::refit_columns()
{
    refit_pending_ = false;
    // Fonts or styles may have changed since the texts were measured.
    measured_widths_ = QList<QHash<QString, int>>(TABLE_HEADERS.size());
    const QFontMetrics metrics(table_devices->font());
    const int zeros = metrics.horizontalAdvance(QStringLiteral("0000000000"));
    equal_width_digits_ = true;
    for (char digit = '1'; digit <= '9'; ++digit)
        equal_width_digits_ = equal_width_digits_ && metrics.horizontalAdvance(QString(10, QLatin1Char(digit))) == zeros;
    for (int column = 0; column < content_widths_.size(); ++column) {
        if (column == COLUMN_MODEL)
            continue;
        int widest = 0;
        for (int row = 0; row < devices_.rowCount(); ++row)
            widest = qMax(widest, cell_width(row, column));
        content_widths_[column] = widest;
        apply_width(column, widest);
    }
}

void DevicesTableGroup::notify_selection()
{
    emit on_device_selected(get_selected_device());
}

void DevicesTableGroup::on_device_leaving(int row)
{
    if (row != current_row())
        return;
    // Qt would make a neighbour current: a highlighted row that the emptied groups do not show.
    table_devices->clearSelection();
    table_devices->setCurrentIndex(QModelIndex());
    emit current_device_left();
}

void DevicesTableGroup::coalesce_repaints()
{
    if (!table_devices->updatesEnabled())
        return;
    table_devices->setUpdatesEnabled(false);
    QTimer::singleShot(SCAN_REPAINT_INTERVAL_MS, table_devices, [table = table_devices] { table->setUpdatesEnabled(true); });
}

int DevicesTableGroup::current_row() const
{
    return table_devices->currentIndex().row();
}

std::optional<DeviceRecord> DevicesTableGroup::get_selected_device() const
{
    return devices_.device_at(current_row());
}

void DevicesTableGroup::set_settings(AppSettings *settings)
{
    settings_ = settings;
}

void DevicesTableGroup::set_save_file_chooser(std::function<QString(const QString &)> chooser)
{
    choose_save_file_ = std::move(chooser);
}

QString DevicesTableGroup::current_row_text() const
{
    const int row = current_row();
    return row < 0 ? QString() : tab_separated_row(devices_.row_cells(row));
}

void DevicesTableGroup::save_device_list()
{
    const QString folder = dialog_start_folder(settings_ ? settings_->save_folder() : QString());
    const QString proposed = QDir(folder).filePath(device_list_file_name(QDateTime::currentDateTime()));
    const QString path = choose_save_file_ ? choose_save_file_(proposed) : QString();
    if (path.isEmpty())
        return;
    QList<QStringList> rows;
    for (int row = 0; row < devices_.rowCount(); ++row)
        rows << devices_.row_cells(row);
    if (const std::optional<QString> error = save_file_atomically(path, device_list_csv(TABLE_HEADERS, rows))) {
        log_message(QStringLiteral("❌ Не удалось сохранить список устройств в %1: %2").arg(path, *error));
        CustomMessageBox::critical(this, QStringLiteral("Ошибка сохранения"),
                                   QStringLiteral("Не удалось сохранить список устройств:\n\n%1\n\n%2").arg(path, *error));
        return;
    }
    if (settings_)
        settings_->set_save_folder(QFileInfo(path).absolutePath());
    log_message(QStringLiteral("💾 Список устройств сохранён: %1 (устройств: %2)").arg(path).arg(rows.size()));
}
