/*
 * Serves Qt's accessible text interface straight from a PaneView and its model, keeping no text of
 * its own. The text-at, before and after calls all rest on unitAt, which flushes the view first so
 * that its index covers pending bytes; such a read can therefore repaint the view and emit
 * contentChanged. Positions are qsizetype in the view but int in Qt's interface, so those handed
 * out are capped by clampToInt.
 */
#include "ui/pane_accessible.h"

#include "ui/pane_view.h"

namespace kelvo {

namespace {

QAccessibleInterface *paneFactory(const QString &className, QObject *object)
{
    // Qt asks with each class name up the object's inheritance chain, so an exact match also
    // serves subclasses of PaneView. Returning nullptr lets Qt go on looking.
    if (className == QLatin1String(PaneView::staticMetaObject.className()) && object && object->isWidgetType())
        return new PaneAccessible(static_cast<PaneView *>(object));
    return nullptr;
}

int clampToInt(qsizetype n)
{
    // A position of 3,000,000,000 is reported as 2,147,483,647; a bare cast would wrap to a
    // negative number.
    return int(qMin<qsizetype>(n, std::numeric_limits<int>::max()));
}

} // namespace

PaneAccessible::PaneAccessible(PaneView *view) : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void PaneAccessible::install()
{
    // The initializer runs on the first call only, so every PaneView constructor can call this
    // without registering the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(paneFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

PaneView *PaneAccessible::view() const
{
    return static_cast<PaneView *>(widget());
}

void *PaneAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The cast moves the pointer to the text interface base; a plain this would reach the caller,
    // through void *, as the wrong base.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

QAccessible::State PaneAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.multiLine = true;
    s.editable = !view()->isHexView();
    s.readOnly = view()->isHexView();
    s.selectableText = true;
    return s;
}

void PaneAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && view()->hasSelection()) {
        *startOffset = clampToInt(view()->selectionStart());
        *endOffset = clampToInt(view()->selectionEnd());
    }
}

int PaneAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

void PaneAccessible::addSelection(int startOffset, int endOffset)
{
    // The view holds one selection, so adding one replaces it.
    setSelection(0, startOffset, endOffset);
}

void PaneAccessible::removeSelection(int selectionIndex)
{
    // Putting the caret where it already is collapses the selection and leaves the bytes alone.
    if (selectionIndex == 0)
        view()->setCaret(view()->caret());
}

void PaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The start becomes the anchor and the end the caret.
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset);
}

int PaneAccessible::cursorPosition() const
{
    return clampToInt(view()->caret());
}

void PaneAccessible::setCursorPosition(int position)
{
    view()->setCaret(position);
}

QString PaneAccessible::text(int startOffset, int endOffset) const
{
    const PaneModel *model = view()->model();
    if (!model || endOffset <= startOffset)
        return QString();
    return QString::fromLatin1(model->read(startOffset, endOffset - startOffset));
}

int PaneAccessible::characterCount() const
{
    return view()->model() ? clampToInt(view()->model()->size()) : 0;
}

std::pair<int, int> PaneAccessible::unitAt(int offset, QAccessible::TextBoundaryType type) const
{
    PaneView *v = view();
    v->flush();
    const int count = characterCount();
    // The end of the text is a valid offset too: there the character unit is the empty [count,
    // count).
    offset = qBound(0, offset, count);
    switch (type) {
    case QAccessible::CharBoundary:
        return {offset, qMin(offset + 1, count)};
    case QAccessible::WordBoundary: {
        const auto [from, to] = v->wordAt(offset);
        return {clampToInt(from), clampToInt(to)};
    }
    case QAccessible::NoBoundary:
        return {0, count};
    default: {
        // Lines are the rows on screen, with the line break that ends them.
        const PaneIndex &index = v->index();
        // A row at 100 with 5 bytes and a CR LF gives [100, 107); a wrapped row ends with its last
        // byte.
        const PaneIndex::Row row = index.rowAt(index.rowStart(index.rowOf(offset)));
        return {clampToInt(row.start), clampToInt(row.next)};
    }
    }
}

QString PaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                     int *startOffset, int *endOffset) const
{
    const auto [from, to] = unitAt(offset, boundaryType);
    *startOffset = from;
    *endOffset = to;
    return text(from, to);
}

QString PaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int *startOffset, int *endOffset) const
{
    // With rows [0, 12) and [12, 20), offset 15 gives 12, and the unit around 11 is the row
    // before.
    const int here = unitAt(offset, boundaryType).first;
    if (here <= 0) {
        *startOffset = *endOffset = 0;
        return QString();
    }
    return textAtOffset(here - 1, boundaryType, startOffset, endOffset);
}

QString PaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int *startOffset, int *endOffset) const
{
    const int next = unitAt(offset, boundaryType).second;
    // The second test catches an empty unit, which would otherwise be returned as its own
    // successor.
    if (next >= characterCount() || next <= offset) {
        *startOffset = *endOffset = characterCount();
        return QString();
    }
    return textAtOffset(next, boundaryType, startOffset, endOffset);
}

QRect PaneAccessible::characterRect(int offset) const
{
    const QRect local = view()->caretRect(offset);
    // Hex view, a missing model and an offset off screen all end here.
    if (!local.isValid())
        return QRect();
    const QPoint topLeft = view()->viewport()->mapToGlobal(local.topLeft());
    return QRect(topLeft, QSize(qMax(1, view()->fontMetrics().horizontalAdvance(QLatin1Char('M'))),
                                local.height()));
}

int PaneAccessible::offsetAtPoint(const QPoint &point) const
{
    return clampToInt(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
}

void PaneAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The start comes last so that it wins when the range is taller than the viewport.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString PaneAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    Q_UNUSED(offset);
    // One font, one colour: the whole text shares its attributes.
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

} // namespace kelvo
