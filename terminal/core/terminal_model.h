#pragma once

#include "core/terminal_side.h"

#include <QObject>
#include <QString>
#include <functional>

namespace kelvo {

// The two sides of the terminal, A (serial) and B (network), each a TerminalSide, and the
// operations that change them together: both panes, both counters and the two status panels.
// The window and the core tests go through this class, so the rules that bind the sides live in
// one place.
class TerminalModel : public QObject {
    Q_OBJECT
public:
    using Side = TerminalSide::Which;
    static constexpr Side other(Side s) { return s == Side::A ? Side::B : Side::A; }
    // Status panel 0 belongs to side A, panel 1 to side B.
    static constexpr int panelOf(Side s) { return s == Side::A ? 0 : 1; }

    explicit TerminalModel(QObject *parent = nullptr);

    TerminalSide &side(Side s) { return s == Side::A ? m_a : m_b; }
    const TerminalSide &side(Side s) const { return s == Side::A ? m_a : m_b; }
    PaneModel &pane(Side s) { return side(s).pane(); }
    const PaneModel &pane(Side s) const { return side(s).pane(); }

    qint32 rxCount(Side s) const { return side(s).rxCount(); }
    void setRxCount(Side s, qint32 value) { side(s).setRxCount(value); }

    QString statusText(int panel) const { return side(sideOf(panel)).statusText(); }
    void setStatusText(int panel, const QString &text) { side(sideOf(panel)).setStatusText(text); }
    void setStatusText(Side s, const QString &text) { side(s).setStatusText(text); }

    // A receive on side S (TerminalSide::receive).
    void receive(Side s, QByteArrayView data) { side(s).receive(data); }

    // "Clear" of side A: empties pane A, zeroes rxCountA, calls discardQueues (the serial channel's
    // discard; may throw, and then panel 0 keeps its text), then empties panel 0.
    void clearSideA(const std::function<void()> &discardQueues);
    // "Clear" of side B: empties pane B, zeroes rxCountB, empties panel 1.
    void clearSideB();

    // The preparation that both "Send file" buttons run before the channel sends pane S's bytes.
    // fileName is read twice (before and after the pause), as the box may change meanwhile.
    // Returns false when the name is empty (nothing changed at all); throws TerminalError
    // ("Cannot open file ...") when the file cannot be read, with both panes already empty.
    // On true the caller sends pane(s).bytes().
    bool prepareFileSend(Side s, const std::function<QString()> &fileName,
                         const std::function<void()> &pause = standardPause);

    // Twice over: handle every waiting event, then sleep 100 ms.
    static void standardPause();

    // Byte-for-byte equality of the two panes.
    bool panesIdentical() const { return m_a.pane().sameBytes(m_b.pane()); }
    static QString comparisonText(bool identical);

    // A typed message as the bytes a side sends: Latin-1 ("?" for a character outside it), then
    // CR when appendCr, then LF when appendLf.
    static QByteArray composeMessage(const QString &text, bool appendCr, bool appendLf);

    static QString receiveStatusText(Side s, qint32 count)
    {
        return TerminalSide::receiveStatusText(s, count);
    }
    // What the user is told when pane S could get no memory for more (PaneModel::filled).
    static QString paneFullText(Side s, qsizetype bytes);
    static QString transmitStatusText(qsizetype length);

signals:
    void statusTextChanged(int panel, const QString &text);
    void rxCountChanged(TerminalModel::Side side, qint32 value);

private:
    static constexpr Side sideOf(int panel) { return (panel & 1) == 0 ? Side::A : Side::B; }

    TerminalSide m_a{Side::A};
    TerminalSide m_b{Side::B};
};

} // namespace kelvo
