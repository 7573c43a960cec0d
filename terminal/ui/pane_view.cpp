#include "pane_view.h"

#include "pane_model.h"

#include <QFontMetrics>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
constexpr char16_t kParagraph = 0x2029;
constexpr char16_t kLineSeparator = 0x2028;

QChar glyphFor(uchar b)
{
    if (b < 0x20)
        return QChar(char16_t(0x2400 + b)); // control pictures: NUL as U+2400 ...
    if (b == 0x7f)
        return QChar(char16_t(0x2421));
    if (b >= 0x80 && b < 0xa0)
        return QChar(char16_t(0xe000 + b)); // C1 bytes would otherwise draw as nothing
    return QChar(char16_t(b));
}
} // namespace

PaneView::PaneView(QWidget *parent) : QPlainTextEdit(parent)
{
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kRepaintDelayMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &PaneView::flushSlice);
    connect(document(), &QTextDocument::contentsChange, this, &PaneView::onContentsChange);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followEnd)
            verticalScrollBar()->setValue(max);
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int) { m_followEnd = false; });
}

void PaneView::setModel(PaneModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &PaneModel::appended, this, &PaneView::onAppended);
        connect(m_model, &PaneModel::reset, this, &PaneView::onReset);
        connect(m_model, &PaneModel::edited, this, &PaneView::onModelEdited);
    }
    onReset();
}

void PaneView::tuneAllocator()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

bool PaneView::hasPending() const
{
    return m_model && m_rendered < m_model->size();
}

void PaneView::onAppended(qsizetype)
{
    if (!m_flushTimer.isActive())
        m_flushTimer.start(kRepaintDelayMs);
}

void PaneView::onReset()
{
    m_flushTimer.stop();
    m_applying = true;
    document()->clear();
    m_applying = false;
    m_rendered = 0;
    m_docChars = 0;
    m_marks.clear();
    m_cumulative.clear();
    m_rowLength = 0;
    m_lastWasCr = false;
    if (hasPending())
        flush();
    else
        emit contentChanged();
}

void PaneView::onModelEdited()
{
    if (!m_selfEdit)
        onReset();
}

int PaneView::rowWidth() const
{
    // Rows as wide as the pane, so a soft break falls where the pane would wrap anyway.
    const int scroll = verticalScrollBar()->sizeHint().width();
    const qreal avail = width() - 2 * frameWidth() - scroll - 2 * document()->documentMargin() - 2;
    const qreal advance = QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M'));
    const int cols = advance > 0 ? int(avail / advance) : 80;
    return qMax(8, cols);
}

QString PaneView::render(qsizetype from, qsizetype to)
{
    // Lines up to a few rows long wrap on their own, at word boundaries; only longer ones are cut.
    const int width = kRowsPerSoftBreak * rowWidth();
    QString out;
    out.reserve(to - from + (to - from) / qMax(1, width) + 1);
    qsizetype docPos = m_docChars;
    auto addMark = [this](qsizetype pos, int delta) {
        m_marks.push_back({pos, delta});
        m_cumulative.push_back((m_cumulative.empty() ? 0 : m_cumulative.back()) + delta);
    };
    m_model->forEachSpan(from, to, [&](QByteArrayView span) {
        for (const char ch : span) {
            const uchar b = uchar(ch);
            if (b == '\n' && m_lastWasCr) {
                // Completes a CR shown as a break: the pair is one break of two bytes.
                addMark(docPos - 1, +1);
                m_lastWasCr = false;
                continue;
            }
            m_lastWasCr = false;
            if (b == '\r' || b == '\n') {
                out.append(QLatin1Char('\n'));
                ++docPos;
                m_rowLength = 0;
                m_lastWasCr = b == '\r';
                continue;
            }
            if (m_rowLength >= width) {
                out.append(QLatin1Char('\n'));
                addMark(docPos, -1);
                ++docPos;
                m_rowLength = 0;
            }
            out.append(b == '\t' ? QChar(u'\t') : glyphFor(b));
            ++docPos;
            ++m_rowLength;
        }
    });
    m_docChars = docPos;
    return out;
}

void PaneView::flush()
{
    m_flushTimer.stop();
    if (hasPending())
        renderUpTo(m_model->size());
}

void PaneView::flushSlice()
{
    if (!hasPending())
        return;
    renderUpTo(qMin(m_model->size(), m_rendered + kSliceBytes));
    if (hasPending()) {
        // More is waiting: let the loop handle input and timers, then go on right away.
        m_flushTimer.start(0);
    } else {
        m_flushTimer.setInterval(kRepaintDelayMs);
    }
}

void PaneView::renderUpTo(qsizetype end)
{
    const QString text = render(m_rendered, end);
    m_rendered = end;
    if (!text.isEmpty()) {
        m_applying = true;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        m_applying = false;
    }
    emit contentChanged();
}

qsizetype PaneView::byteAt(qsizetype docPos) const
{
    // Marks strictly before docPos shift the byte offset.
    auto it = std::lower_bound(m_marks.begin(), m_marks.end(), docPos,
                               [](const Mark &m, qsizetype p) { return m.docPos < p; });
    const auto n = std::size_t(it - m_marks.begin());
    return docPos + (n == 0 ? 0 : m_cumulative[n - 1]);
}

void PaneView::rebuildCumulative(std::size_t fromIndex)
{
    m_cumulative.resize(m_marks.size());
    qsizetype sum = fromIndex == 0 ? 0 : m_cumulative[fromIndex - 1];
    for (std::size_t i = fromIndex; i < m_marks.size(); ++i) {
        sum += m_marks[i].delta;
        m_cumulative[i] = sum;
    }
}

void PaneView::onContentsChange(int pos, int removed, int added)
{
    if (m_applying || !m_model)
        return;
    // QTextDocument may count its final implicit separator in the change; work from the real
    // character counts instead.
    const qsizetype newChars = document()->characterCount() - 1;
    const qsizetype removedEff = qBound<qsizetype>(0, qsizetype(removed), m_docChars - pos);
    const qsizetype addedEff = newChars - (m_docChars - removedEff);
    Q_UNUSED(added);
    if (addedEff < 0)
        return;

    const qsizetype byteStart = byteAt(pos);
    const qsizetype byteEnd = byteAt(pos + removedEff);

    // New bytes and marks for the inserted characters.
    QByteArray newBytes;
    std::vector<Mark> newMarks;
    for (qsizetype i = 0; i < addedEff; ++i) {
        const QChar c = document()->characterAt(int(pos + i));
        const char16_t u = c.unicode();
        if (u == kParagraph || u == kLineSeparator || u == u'\n') {
            newBytes.append("\r\n", 2);
            newMarks.push_back({pos + i, +1});
        } else {
            newBytes.append(u < 0x100 ? char(u) : '?');
        }
    }

    // Drop the marks of the removed characters, shift the ones after, add the new ones.
    auto first = std::lower_bound(m_marks.begin(), m_marks.end(), qsizetype(pos),
                                  [](const Mark &m, qsizetype p) { return m.docPos < p; });
    auto last = std::lower_bound(first, m_marks.end(), qsizetype(pos + removedEff),
                                 [](const Mark &m, qsizetype p) { return m.docPos < p; });
    const auto firstIndex = std::size_t(first - m_marks.begin());
    for (auto it = last; it != m_marks.end(); ++it)
        it->docPos += addedEff - removedEff;
    m_marks.erase(first, last);
    m_marks.insert(m_marks.begin() + std::ptrdiff_t(firstIndex), newMarks.begin(), newMarks.end());
    rebuildCumulative(firstIndex);
    m_docChars = newChars;
    m_rendered += newBytes.size() - (byteEnd - byteStart);
    m_lastWasCr = false;
    m_rowLength = document()->lastBlock().length() - 1;

    m_selfEdit = true;
    m_model->replace(byteStart, byteEnd - byteStart, newBytes);
    m_selfEdit = false;
    emit contentChanged();
}

void PaneView::scrollToEnd()
{
    m_followEnd = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

bool PaneView::event(QEvent *e)
{
    // The user's edit must land on what is shown, so show everything before it is made.
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
    case QEvent::ShortcutOverride:
        flush();
        break;
    case QEvent::Wheel:
        m_followEnd = false;
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(e);
}

void PaneView::insertFromMimeData(const QMimeData *source)
{
    flush();
    QPlainTextEdit::insertFromMimeData(source);
}

void PaneView::mouseDoubleClickEvent(QMouseEvent *e)
{
    QPlainTextEdit::mouseDoubleClickEvent(e);
    emit doubleClicked();
}
