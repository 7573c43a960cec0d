#include "ui/key_value_list.h"

#include <QHeaderView>
#include <QMouseEvent>

namespace tqv {

namespace {

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

} // namespace

KeyValueList::KeyValueList(QWidget *parent) : QTableWidget(parent)
{
    setColumnCount(2);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setFixedHeight(18);
    horizontalHeader()->viewport()->installEventFilter(this);
    setColumnWidth(0, 264);
    setTitleCaptions(QString(), QString());

    m_quiet = true;
    setBlankRow();
    setCurrentCell(0, 0);
    m_quiet = false;
}

void KeyValueList::setTitleCaptions(const QString &key, const QString &value)
{
    setHorizontalHeaderLabels({key, value});
}

QString KeyValueList::key(int row) const
{
    const QTableWidgetItem *it = item(row - 1, 0);
    return it ? it->text() : QString();
}

QString KeyValueList::value(int row) const
{
    const QTableWidgetItem *it = item(row - 1, 1);
    return it ? it->text() : QString();
}

void KeyValueList::setBlankRow()
{
    setRowCount(1);
    setItem(0, 0, cell(QString()));
    setItem(0, 1, cell(QString()));
}

void KeyValueList::appendRow(const QString &key, const QString &value)
{
    const bool wasQuiet = m_quiet;
    m_quiet = true;
    // The blank row of an empty list takes the first entry in place.
    const int row = m_count;
    if (row >= rowCount())
        insertRow(row);
    setItem(row, 0, cell(key));
    setItem(row, 1, cell(value));
    ++m_count;
    m_quiet = wasQuiet;
}

void KeyValueList::clearRows()
{
    const int before = currentRow();
    const int column = qMax(0, currentColumn());
    m_quiet = true;
    setBlankRow();
    setCurrentCell(0, column);
    m_count = 0;
    m_quiet = false;
    if (before > 0)
        emit selectCell(column, 1);
}

void KeyValueList::moveTo(int row)
{
    setCurrentCell(row - 1, qMax(0, currentColumn()));
}

QRect KeyValueList::rowRect(int row, int column) const
{
    return visualRect(model()->index(row - 1, column));
}

void KeyValueList::keyboardSearch(const QString &)
{
    // The selection names the slot that "Enviar" goes to; a typed "0" must not quietly hand
    // it to the next MAC that starts with one.
}

void KeyValueList::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableWidget::currentChanged(current, previous);
    if (!m_quiet && current.isValid() && current.row() != previous.row())
        emit selectCell(current.column(), current.row() + 1);
}

QItemSelectionModel::SelectionFlags KeyValueList::selectionCommand(const QModelIndex &index,
                                                                   const QEvent *event) const
{
    // The current row always shows as selected: a click beside the rows or a Ctrl+click on
    // the current row does not take the highlight away.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    const QItemSelectionModel::SelectionFlags command =
        QTableWidget::selectionCommand(index, event);
    if (command.testFlag(QItemSelectionModel::Deselect))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void KeyValueList::mousePressEvent(QMouseEvent *event)
{
    // Only the left button picks a row: a right or middle click that moved the current row
    // would silently change which converter a later "Enviar" goes to.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        QTableWidget::mousePressEvent(event);
        return;
    }
    // A click reports its row even when that row is already current.
    emit selectCell(index.column(), index.row() + 1);
    m_quiet = true;
    QTableWidget::mousePressEvent(event);
    m_quiet = false;
}

void KeyValueList::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        mousePressEvent(event);
        emit dblClick();
        return;
    }
    QTableWidget::mouseDoubleClickEvent(event);
}

bool KeyValueList::eventFilter(QObject *watched, QEvent *event)
{
    // The title row and the empty area under the last row take double clicks too.
    if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            emit dblClick();
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

} // namespace tqv
