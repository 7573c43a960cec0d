#include "ui/pane_view.h"

#include "core/file_loader.h"
#include "core/pane_file.h"
#include "ui/error_report.h"
#include "ui/pane_accessible.h"
#include "ui/pane_mime_data.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kelvo {

namespace {
constexpr int kMargin = 3;
constexpr int kHexBytes = 16;
// Where the parts of a hex row start, in cells: the offset takes kHexOffsetDigits, each byte two
// cells and half a cell of gap (with one more half cell after the eighth), then the characters.
// Half gaps keep a row of 16 bytes within the pane's width.
constexpr int kHexOffsetDigits = 8;
qreal hexByteCell(int i)
{
    return kHexOffsetDigits + 1 + i * 2.5 + (i >= 8 ? 0.5 : 0);
}
constexpr qreal kHexCharsCell = kHexOffsetDigits + 1 + 16 * 2.5 + 0.5 + 0.5;

bool isPicture(uchar b)
{
    return b < 0x20 || (b >= 0x7f && b < 0xa0);
}

} // namespace

PaneView::PaneView(QWidget *parent) : QAbstractScrollArea(parent)
{
    PaneAccessible::install();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &PaneView::flushSlice);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_settingBar)
            return;
        m_topRow = qMin(qint64(value) * m_barScale, maxTopRow());
        viewport()->update();
    });
    relayout();
}

PaneView::~PaneView() = default;

void PaneView::tuneAllocator()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void PaneView::setModel(PaneModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    // The index hears of every change before this view does.
    m_index.setModel(model);
    m_editor.setModel(model);
    if (m_model) {
        connect(m_model, &PaneModel::appended, this, &PaneView::onAppended);
        connect(m_model, &PaneModel::reset, this, &PaneView::onReset);
        connect(m_model, &PaneModel::edited, this, &PaneView::onEdited);
    }
    onReset();
}

qsizetype PaneView::size() const
{
    return m_model ? m_index.indexedSize() : 0;
}

bool PaneView::hasPending() const
{
    return !m_index.upToDate() || m_unshown;
}

// ---- following the model

void PaneView::onAppended()
{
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
    updateScrollBar();
    viewport()->update();
    emit contentChanged();
}

void PaneView::onReset()
{
    m_flushTimer.stop();
    m_unshown = false;
    m_index.sync();
    m_editor.reset();
    m_goalColumn = -1;
    m_topRow = 0;
    changedNow();
}

void PaneView::onEdited(qsizetype pos, qsizetype removed, qsizetype added)
{
    if (m_editor.isApplying())
        return;
    m_editor.onEdited(pos, removed, added);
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
    const int columns = int((viewport()->width() - 2 * kMargin) / m_cellWidth);
    if (columns != m_index.columns() && columns > 0) {
        // Keep the first byte on screen at the top.
        const qsizetype top = m_hex ? 0 : m_index.rowStart(m_topRow);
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
    m_barScale = 1 + maxTop / (std::numeric_limits<int>::max() / 2);
    m_topRow = qBound<qint64>(0, m_topRow, maxTop);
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

QString PaneView::hexRowText(qint64 row) const
{
    const qsizetype from = row * kHexBytes;
    const QByteArray bytes =
        m_model ? m_model->read(from, qMin<qsizetype>(kHexBytes, size() - from)) : QByteArray();
    QString text =
        QStringLiteral("%1 ").arg(from, kHexOffsetDigits, 16, QLatin1Char('0')).toUpper();
    for (int i = 0; i < kHexBytes; ++i) {
        text += i < bytes.size()
                    ? QStringLiteral(" %1").arg(uchar(bytes[i]), 2, 16, QLatin1Char('0')).toUpper()
                    : QStringLiteral("   ");
    }
    text += QStringLiteral("  ");
    for (const char c : bytes)
        text += isPicture(uchar(c)) ? QLatin1Char('.') : QChar(char16_t(uchar(c)));
    return text;
}

QString PaneView::rowText(qint64 row) const
{
    if (row < 0 || row >= rowCount() || !m_model)
        return QString();
    if (m_hex)
        return hexRowText(row);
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
        const qsizetype from = (m_topRow + i) * kHexBytes;
        const QByteArray bytes = m_model->read(from, qMin<qsizetype>(kHexBytes, size() - from));
        const qreal baseline = kMargin + int(i) * m_lineHeight + m_ascent;
        auto at = [&](qreal cell) { return QPointF(kMargin + cell * m_cellWidth, baseline); };
        p.drawText(
            at(0),
            QStringLiteral("%1").arg(from, kHexOffsetDigits, 16, QLatin1Char('0')).toUpper());
        QString chars;
        for (int k = 0; k < bytes.size(); ++k) {
            const auto b = uchar(bytes[k]);
            p.drawText(at(hexByteCell(k)),
                       QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
            chars += isPicture(b) ? QLatin1Char('.') : QChar(char16_t(b));
        }
        p.drawText(at(kHexCharsCell), chars);
    }
}

// ---- caret and selection

void PaneView::setSelection(qsizetype anchor, qsizetype caret)
{
    flush();
    m_editor.setSelection(anchor, caret);
    caretMoved();
}

void PaneView::caretMoved()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, int(qMin<qsizetype>(caret(), INT_MAX)));
        QAccessible::updateAccessibility(&event);
    }
}

void PaneView::moveCaret(qsizetype pos, bool extend)
{
    setSelection(extend ? m_editor.anchor() : pos, pos);
    ensureVisible(caret());
}

// ---- editing (the view flushes first, so that every edit acts on all the bytes there are)

void PaneView::edited(bool done)
{
    if (!done)
        return;
    m_index.sync();
    m_goalColumn = -1;
    caretMoved();
    changedNow();
}

void PaneView::insertText(const QString &text, bool pasted)
{
    const QByteArray bytes = PaneEditor::bytesOf(text, pasted);
    if (m_hex || bytes.isEmpty())
        return;
    flush();
    edited(m_editor.replaceSelection(bytes, !pasted));
}

void PaneView::selectAll()
{
    setSelection(0, size());
}

void PaneView::copy()
{
    if (!hasSelection())
        return;
    QApplication::clipboard()->setMimeData(
        new PaneMimeData(m_model->slice(selectionStart(), selectionEnd() - selectionStart())));
}

void PaneView::deleteSelection()
{
    if (m_hex || !hasSelection())
        return;
    flush();
    edited(m_editor.replaceSelection({}, false));
}

void PaneView::cut()
{
    if (m_hex)
        return;
    copy();
    deleteSelection();
}

void PaneView::paste()
{
    if (const QMimeData *data = QApplication::clipboard()->mimeData(); data && data->hasText())
        insertText(data->text(), true);
}

void PaneView::undo()
{
    if (m_hex)
        return;
    flush();
    edited(m_editor.undo());
}

// ---- keys

bool PaneView::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride: {
        // Editing keys belong to the pane while it has the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste ||
            key == QKeySequence::Undo || key == QKeySequence::SelectAll ||
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
            e->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress: {
        // A tab is typed into the pane rather than moving the focus.
        auto *key = static_cast<QKeyEvent *>(e);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            keyPressEvent(key);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::event(e);
}

bool PaneView::handleNavigation(QKeyEvent *e)
{
    const bool extend = e->modifiers() & Qt::ShiftModifier;
    const bool control = e->modifiers() & Qt::ControlModifier;
    if (m_hex) {
        // Read-only dump: the keys scroll.
        const int page = visibleRows();
        switch (e->key()) {
        case Qt::Key_Up:
            scrollToRow(m_topRow - 1);
            return true;
        case Qt::Key_Down:
            scrollToRow(m_topRow + 1);
            return true;
        case Qt::Key_PageUp:
            scrollToRow(m_topRow - page);
            return true;
        case Qt::Key_PageDown:
            scrollToRow(m_topRow + page);
            return true;
        case Qt::Key_Home:
            scrollToRow(0);
            return true;
        case Qt::Key_End:
            scrollToEnd();
            return true;
        default:
            return false;
        }
    }
    const qint64 row = m_index.rowOf(caret());
    const qsizetype rowStart = m_index.rowStart(row);
    auto toRow = [&](qint64 target) {
        if (m_goalColumn < 0)
            m_goalColumn = caret() - rowStart;
        target = qBound<qint64>(0, target, m_index.rowCount() - 1);
        const PaneIndex::Row r = m_index.rowAt(m_index.rowStart(target));
        return r.start + qMin(m_goalColumn, r.length);
    };
    qsizetype target = caret();
    bool vertical = false;
    switch (e->key()) {
    case Qt::Key_Left:
        target = !extend && hasSelection() ? selectionStart() : m_editor.prevPos(caret());
        break;
    case Qt::Key_Right:
        target = !extend && hasSelection() ? selectionEnd() : m_editor.nextPos(caret());
        break;
    case Qt::Key_Up:
        target = toRow(row - 1);
        vertical = true;
        break;
    case Qt::Key_Down:
        target = toRow(row + 1);
        vertical = true;
        break;
    case Qt::Key_PageUp:
        scrollToRow(m_topRow - visibleRows());
        target = toRow(row - visibleRows());
        vertical = true;
        break;
    case Qt::Key_PageDown:
        scrollToRow(m_topRow + visibleRows());
        target = toRow(row + visibleRows());
        vertical = true;
        break;
    case Qt::Key_Home:
        target = control ? 0 : rowStart;
        break;
    case Qt::Key_End:
        if (control) {
            target = size();
        } else {
            const PaneIndex::Row r = m_index.rowAt(rowStart);
            target = r.start + r.length;
        }
        break;
    default:
        return false;
    }
    if (!vertical)
        m_goalColumn = -1;
    moveCaret(target, extend);
    return true;
}

bool PaneView::handleEditing(QKeyEvent *e)
{
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    const int key = e->key();
    if (e == QKeySequence::SelectAll)
        selectAll();
    else if (e == QKeySequence::Copy || (key == Qt::Key_Insert && mods == Qt::ControlModifier))
        copy();
    else if (e == QKeySequence::Cut || (key == Qt::Key_Delete && mods == Qt::ShiftModifier))
        cut();
    else if (e == QKeySequence::Paste || (key == Qt::Key_Insert && mods == Qt::ShiftModifier))
        paste();
    else if (e == QKeySequence::Undo)
        undo();
    else if (m_hex)
        return false;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        edited(m_editor.erase(key == Qt::Key_Backspace));
    else if (key == Qt::Key_Return || key == Qt::Key_Enter)
        insertText(QStringLiteral("\r\n"));
    else if (key == Qt::Key_Tab)
        insertText(QStringLiteral("\t"));
    else if (!e->text().isEmpty() && e->text().front().unicode() >= 0x20 &&
             !(mods & Qt::ControlModifier))
        insertText(e->text());
    else
        return false;
    return true;
}

void PaneView::keyPressEvent(QKeyEvent *e)
{
    if (!m_model) {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    // The user's key must act on every byte there is, so index what is pending first.
    flush();
    if (handleEditing(e) || handleNavigation(e))
        e->accept();
    else
        QAbstractScrollArea::keyPressEvent(e);
}

void PaneView::inputMethodEvent(QInputMethodEvent *e)
{
    if (!e->commitString().isEmpty())
        insertText(e->commitString());
    e->accept();
}

QVariant PaneView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return !m_hex;
    case Qt::ImCursorRectangle:
        return caretRect(caret());
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- mouse

void PaneView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_model || m_hex) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    flush();
    const qsizetype at = offsetAt(e->position().toPoint());
    setSelection((e->modifiers() & Qt::ShiftModifier) ? m_editor.anchor() : at, at);
    m_goalColumn = -1;
    m_dragging = true;
}

void PaneView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging || !(e->buttons() & Qt::LeftButton))
        return;
    const QPoint pos = e->position().toPoint();
    // Dragging past the top or the bottom scrolls a row at a time.
    if (pos.y() < 0)
        scrollToRow(m_topRow - 1);
    else if (pos.y() > viewport()->height())
        scrollToRow(m_topRow + 1);
    setSelection(m_editor.anchor(), offsetAt(pos));
}

void PaneView::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_dragging && e->button() == Qt::LeftButton)
        e->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(e);
    m_dragging = false;
}

void PaneView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && m_model && !m_hex) {
        flush();
        const auto [from, to] = wordAt(offsetAt(e->position().toPoint()));
        setSelection(from, to);
    }
    emit doubleClicked();
}

void PaneView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void PaneView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// ---- context menu, hex view, saving

QMenu *PaneView::createContextMenu()
{
    auto *menu = new QMenu(this);
    auto add = [&](const QString &text, QKeySequence keys, bool enabled, auto slot) {
        QAction *action = menu->addAction(text, this, slot);
        action->setShortcut(keys);
        action->setEnabled(enabled);
        return action;
    };
    const bool editable = !m_hex && m_model;
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    add(tr("&Undo"), QKeySequence::Undo, editable && m_editor.isUndoAvailable(), &PaneView::undo);
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, editable && hasSelection(), &PaneView::cut);
    add(tr("&Copy"), QKeySequence::Copy, hasSelection(), &PaneView::copy);
    add(tr("&Paste"), QKeySequence::Paste, editable && clip && clip->hasText(), &PaneView::paste);
    add(tr("Delete"), QKeySequence(), editable && hasSelection(), &PaneView::deleteSelection);
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, size() > 0, &PaneView::selectAll);
    menu->addSeparator();
    add(tr("Save As..."), QKeySequence(), m_model != nullptr, &PaneView::saveAs);
    QAction *hex = menu->addAction(tr("Hex View"));
    hex->setCheckable(true);
    hex->setChecked(m_hex);
    connect(hex, &QAction::toggled, this, &PaneView::setHexView);
    for (QAction *action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
    return menu;
}

void PaneView::contextMenuEvent(QContextMenuEvent *e)
{
    flush();
    std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(e->globalPos());
}

void PaneView::setHexView(bool on)
{
    if (on == m_hex)
        return;
    flush();
    // Keep the same bytes at the top.
    const qsizetype top = m_hex ? m_topRow * kHexBytes : m_index.rowStart(m_topRow);
    m_hex = on;
    m_topRow = m_hex ? top / kHexBytes : m_index.rowOf(top);
    setAttribute(Qt::WA_InputMethodEnabled, !m_hex);
    viewport()->setCursor(m_hex ? Qt::ArrowCursor : Qt::IBeamCursor);
    updateScrollBar();
    viewport()->update();
}

QFileDialog *PaneView::saveDialog()
{
    if (!m_saveDialog) {
        m_saveDialog = new QFileDialog(this, tr("Save As"));
        m_saveDialog->setObjectName(QStringLiteral("dlgSave"));
        m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_saveDialog->setFileMode(QFileDialog::AnyFile);
    }
    return m_saveDialog;
}

void PaneView::saveAs()
{
    QFileDialog *dialog = saveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    saveTo(dialog->selectedFiles().constFirst());
}

void PaneView::saveTo(const QString &path)
{
    ErrorReport::guarded(this, [&] {
        if (m_model)
            savePaneBytes(*m_model, path);
    });
}

} // namespace kelvo
