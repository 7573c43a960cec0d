/*
 * Shows a pane's bytes as wrapped text rows or as hex rows, painting them from the model each
 * time. Appended bytes reach the screen through a timer: the index takes them in slices, then the
 * scroll bar and viewport are refreshed together; a reset skips the timer and indexes at once.
 * Scrolling, painting and hit testing all start from m_topRow, kept in whole rows of the current
 * mode. Anything that changes the row count or the top row has to pass through updateScrollBar(),
 * which clamps m_topRow and brings the bar into line.
 */
#include "ui/pane_view.h"

#include "core/pane/hex_row.h"
#include "ui/pane_accessible.h"

#include <QPainter>
#include <QScrollBar>

namespace kelvo {

namespace {
// Left and top inset of the rows in pixels; the column count leaves the same space on the right.
constexpr int kMargin = 3;
constexpr int kHexBytes = HexRow::kBytes;

bool isPicture(uchar b)
{
    return b < 0x20 || (b >= 0x7f && b < 0xa0);
}

} // namespace

PaneView::PaneView(QWidget *parent) : QAbstractScrollArea(parent)
{
    PaneAccessible::install();
    // A bar that came and went would change the viewport's width, and with it the wrapping and the
    // row count.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &PaneView::flushSlice);
    connect(&m_editor, &PaneEditor::editedElsewhere, this, &PaneView::showEditElsewhere);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_settingBar)
            return;
        // Widened before multiplying, since a scaled row number can exceed an int.
        m_topRow = qMin(qint64(value) * m_barScale, maxTopRow());
        viewport()->update();
    });
    relayout();
}

PaneView::~PaneView() = default;

void PaneView::setModel(PaneModel *model)
{
    // Without this the old model would go on driving the view, and setting the same model again
    // would connect each slot twice.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // The index hears of every change before this view does.
    m_index.setModel(model);
    m_editor.setModel(model);
    if (m_model) {
        connect(m_model, &PaneModel::appended, this, &PaneView::onAppended);
        connect(m_model, &PaneModel::reset, this, &PaneView::onReset);
    }
    onReset();
}

qsizetype PaneView::size() const
{
    // Counts indexed bytes only, so rows, painting and hit testing agree while a backlog is still
    // being read.
    return m_model ? m_index.indexedSize() : 0;
}

bool PaneView::hasPending() const
{
    // Two stages can be outstanding: bytes not indexed yet, and bytes indexed but not yet shown.
    return !m_index.upToDate() || m_unshown;
}

// ---- following the model

void PaneView::onAppended()
{
    // A running timer is left alone; restarting it on each append would put off the repaint for as
    // long as data keeps coming.
    if (!m_flushTimer.isActive())
        m_flushTimer.start(kRepaintDelayMs);
}

void PaneView::flushSlice()
{
    if (!m_index.upToDate()) {
        m_index.sync(kSliceBytes);
        m_unshown = true;
    }
    // A backlog is indexed in slices with the event loop running in between, but shown (and
    // followed to its end) at most once every kRepaintDelayMs.
    const qint64 since = m_shownClock.isValid() ? m_shownClock.elapsed() : kRepaintDelayMs;
    if (m_unshown && since >= kRepaintDelayMs) {
        m_unshown = false;
        m_shownClock.restart();
        changedNow();
    }
    // A zero timeout returns to the event loop between slices; once the index has caught up, only
    // the rest of the repaint delay is waited for.
    if (!m_index.upToDate())
        m_flushTimer.start(0);
    else if (m_unshown)
        m_flushTimer.start(int(kRepaintDelayMs - since));
}

void PaneView::flush()
{
    m_flushTimer.stop();
    if (!hasPending())
        return;
    m_index.sync();
    m_unshown = false;
    changedNow();
}

void PaneView::changedNow()
{
    // The bar comes first, so that whoever handles contentChanged finds the scroll range already
    // matching the new rows.
    updateScrollBar();
    viewport()->update();
    emit contentChanged();
}

void PaneView::onReset()
{
    m_flushTimer.stop();
    m_unshown = false;
    m_index.sync();
    m_cursor.forgetColumn();
    m_topRow = 0;
    changedNow();
}

void PaneView::showEditElsewhere()
{
    // Unlike a reset, this keeps the top row, apart from the clamping to the new row count.
    m_index.sync();
    changedNow();
}

// ---- geometry

void PaneView::relayout()
{
    const QFontMetricsF metrics(font());
    m_cellWidth = qMax<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_lineHeight = qMax(1, QFontMetrics(font()).lineSpacing());
    m_ascent = QFontMetrics(font()).ascent();
    // With a viewport 646 pixels wide and cells of 8, (646 - 6) / 8 gives 80 columns. A viewport
    // too narrow for one column leaves the index's wrapping as it was.
    const int columns = int((viewport()->width() - 2 * kMargin) / m_cellWidth);
    if (columns != m_index.columns() && columns > 0) {
        // Keep the first byte on screen at the top.
        const qsizetype top = m_hex ? 0 : m_index.rowStart(m_topRow);
        // Row numbers change meaning here, so the top byte has to be looked up before this call
        // and turned back into a row after it. Hex rows don't depend on the width and keep their
        // number.
        m_index.setColumns(columns);
        if (!m_hex)
            m_topRow = m_index.rowOf(top);
    }
    updateScrollBar();
}

void PaneView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

void PaneView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        relayout();
}

int PaneView::visibleRows() const
{
    return qMax(1, (viewport()->height() - kMargin) / m_lineHeight);
}

qint64 PaneView::hexRowCount() const
{
    // Rounds up, so one byte beyond a full row adds a row; an empty pane still has one.
    return qMax<qint64>(1, (size() + kHexBytes - 1) / kHexBytes);
}

qint64 PaneView::rowCount() const
{
    return m_hex ? hexRowCount() : m_index.rowCount();
}

qint64 PaneView::maxTopRow() const
{
    return qMax<qint64>(0, rowCount() - visibleRows());
}

void PaneView::updateScrollBar()
{
    // A scroll bar counts in int; panes with more rows than that move it in steps of several.
    const qint64 maxTop = maxTopRow();
    // Keeps the bar's range within half of int's. For 3,000,000,000 top rows the scale is 1 + 2 =
    // 3 and the bar runs to 1,000,000,000.
    m_barScale = 1 + maxTop / (std::numeric_limits<int>::max() / 2);
    m_topRow = qBound<qint64>(0, m_topRow, maxTop);
    // The bar's own valueChanged must not write back a rounded row: at scale 3, top row 100 sets
    // the bar to 33, which would come back as 99.
    m_settingBar = true;
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, int(maxTop / m_barScale));
    bar->setPageStep(qMax(1, int(visibleRows() / m_barScale)));
    bar->setSingleStep(1);
    bar->setValue(int(m_topRow / m_barScale));
    m_settingBar = false;
}

void PaneView::scrollContentsBy(int, int)
{
    // Rows are painted from the model on every paint; there are no pixels to move.
    viewport()->update();
}

void PaneView::scrollToRow(qint64 row)
{
    // Any row may be passed, as updateScrollBar() clamps it.
    m_topRow = row;
    updateScrollBar();
    viewport()->update();
}

void PaneView::scrollToEnd()
{
    scrollToRow(maxTopRow());
}

void PaneView::ensureVisible(qsizetype offset)
{
    const qint64 row = m_hex ? offset / kHexBytes : m_index.rowOf(offset);
    // Scrolls the least that is needed. With 20 visible rows from row 10, row 35 makes 16 the top
    // row and so becomes the last one visible.
    if (row < m_topRow)
        scrollToRow(row);
    else if (row >= m_topRow + visibleRows())
        scrollToRow(row - visibleRows() + 1);
}

// ---- reading what is shown

QChar PaneView::glyphFor(uchar b)
{
    if (b < 0x20)
        return QChar(char16_t(0x2400 + b)); // control pictures: NUL as U+2400 ...
    if (b == 0x7f)
        return QChar(char16_t(0x2421));
    if (b >= 0x80 && b < 0xa0)
        return QChar(char16_t(0xe000 + b)); // C1 bytes would otherwise draw as nothing
    return QChar(char16_t(b));
}

QByteArray PaneView::hexRowBytes(qint64 row) const
{
    // The row must be below hexRowCount(); the last one may be short, or empty in an empty pane.
    const qsizetype from = row * kHexBytes;
    return m_model ? m_model->read(from, qMin<qsizetype>(kHexBytes, size() - from)) : QByteArray();
}

QString PaneView::rowText(qint64 row) const
{
    if (row < 0 || row >= rowCount() || !m_model)
        return QString();
    if (m_hex)
        return HexRow::text(row * kHexBytes, hexRowBytes(row));
    const PaneIndex::Row r = m_index.rowAt(m_index.rowStart(row));
    QString text;
    text.reserve(r.length);
    m_model->forEachSpan(r.start, r.start + r.length, [&](QByteArrayView span) {
        for (const char c : span)
            text += glyphFor(uchar(c));
    });
    return text;
}

QStringList PaneView::visibleLines() const
{
    QStringList lines;
    const qint64 end = qMin(rowCount(), m_topRow + visibleRows());
    for (qint64 row = m_topRow; row < end; ++row)
        lines << rowText(row);
    return lines;
}

QRect PaneView::caretRect(qsizetype offset) const
{
    // An invalid rectangle means there is no caret to draw: hex mode, no model, or a row outside
    // the visible ones.
    if (m_hex || !m_model)
        return QRect();
    const qint64 row = m_index.rowOf(offset);
    if (row < m_topRow || row >= m_topRow + visibleRows())
        return QRect();
    const qsizetype column = offset - m_index.rowStart(row);
    return QRect(kMargin + qRound(column * m_cellWidth),
                 kMargin + int(row - m_topRow) * m_lineHeight, 1, m_lineHeight);
}

qsizetype PaneView::offsetAt(QPoint pos) const
{
    if (!m_model || m_hex)
        return 0;
    const qint64 row =
        qBound<qint64>(0, m_topRow + (pos.y() - kMargin) / m_lineHeight, rowCount() - 1);
    const PaneIndex::Row r = m_index.rowAt(m_index.rowStart(row));
    // Rounds to the nearest cell edge: with cells of 8, x = 14 gives column 1 and x = 16 gives
    // column 2. The bound to r.length keeps the result in front of the row's line break.
    const auto column = qsizetype(qRound((pos.x() - kMargin) / m_cellWidth));
    return r.start + qBound<qsizetype>(0, column, r.length);
}

// ---- painting

void PaneView::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    if (!m_model)
        return;
    if (m_hex)
        paintHexRows(p);
    else
        paintTextRows(p);
}

void PaneView::paintTextRows(QPainter &p)
{
    const QPalette &pal = palette();
    const qsizetype selFrom = selectionStart(), selTo = selectionEnd();
    // One row more than fits, for the row cut off at the bottom edge.
    const qint64 rows = qMin<qint64>(visibleRows() + 1, rowCount() - m_topRow);
    qsizetype start = m_index.rowStart(m_topRow);
    for (qint64 i = 0; i < rows; ++i) {
        const PaneIndex::Row r = m_index.rowAt(start);
        start = r.next;
        const int top = kMargin + int(i) * m_lineHeight;
        const int baseline = top + m_ascent;
        auto cellX = [&](qsizetype column) { return kMargin + column * m_cellWidth; };
        // The selection's background, with one more cell where it covers the line break.
        const qsizetype a = qMax(selFrom, r.start), b = qMin(selTo, r.start + r.length);
        // Negative when the selection misses the row, and then nothing is filled. For a row at 100
        // of length 5 with next at 107, selection 103 to 107 gives 2 cells, plus 1 for the break.
        // A row that merely wraps has next at 105 and gets no extra cell.
        qsizetype cells = b - a;
        if (selTo > r.start + r.length && selFrom <= r.start + r.length &&
            r.next > r.start + r.length)
            cells += 1;
        if (cells > 0)
            p.fillRect(QRectF(cellX(qMax<qsizetype>(0, a - r.start)), top, cells * m_cellWidth,
                              m_lineHeight),
                       pal.brush(QPalette::Highlight));
        // The text in runs of one kind: plain or selected, and each picture on its own so that
        // a fallback font's other width cannot shift the columns after it.
        const QByteArray bytes = m_model->read(r.start, r.length);
        qsizetype runStart = 0;
        while (runStart < bytes.size()) {
            const bool selected = r.start + runStart >= selFrom && r.start + runStart < selTo;
            qsizetype runEnd = runStart + 1;
            if (!isPicture(uchar(bytes[runStart]))) {
                while (runEnd < bytes.size() && !isPicture(uchar(bytes[runEnd])) &&
                       (r.start + runEnd >= selFrom && r.start + runEnd < selTo) == selected)
                    ++runEnd;
            }
            QString run;
            run.reserve(runEnd - runStart);
            for (qsizetype k = runStart; k < runEnd; ++k)
                run += glyphFor(uchar(bytes[k]));
            p.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
            p.drawText(QPointF(cellX(runStart), baseline), run);
            runStart = runEnd;
        }
    }
    if (hasFocus()) {
        const QRect rect = caretRect(caret());
        if (rect.isValid())
            p.fillRect(rect, pal.color(QPalette::Text));
    }
}

void PaneView::paintHexRows(QPainter &p)
{
    p.setPen(palette().color(QPalette::Text));
    const qint64 rows = qMin<qint64>(visibleRows() + 1, hexRowCount() - m_topRow);
    for (qint64 i = 0; i < rows; ++i) {
        const QByteArray bytes = hexRowBytes(m_topRow + i);
        const QString text = HexRow::text((m_topRow + i) * kHexBytes, bytes);
        const qreal baseline = kMargin + int(i) * m_lineHeight + m_ascent;
        // The column counts characters in the row's text; paintedCell() turns it into the cell
        // where that part is drawn.
        auto draw = [&](int column, qsizetype length) {
            p.drawText(QPointF(kMargin + HexRow::paintedCell(column) * m_cellWidth, baseline),
                       text.mid(column, length));
        };
        draw(0, HexRow::kOffsetDigits);
        // Stops at the bytes really read, so a short last row draws no digits for missing ones.
        for (int k = 0; k < bytes.size(); ++k)
            draw(HexRow::byteColumn(k), 2);
        // A length of -1 takes the rest of the text.
        draw(HexRow::kCharsColumn, -1);
    }
}

} // namespace kelvo
