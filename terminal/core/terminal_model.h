#pragma once

#include "core/pane_model.h"

#include <QObject>
#include <QString>
#include <functional>

namespace kelvo {

// What the two sides of the terminal share: pane A (serial) and pane B (network), the received-byte
// counters rxCountA and rxCountB, the two status panels, and the operations that change them
// together. Both channels and the window go through this class, so the counter rules live in one
// place.
class TerminalModel : public QObject {
    Q_OBJECT
public:
    enum class Side { A, B };
    static constexpr Side other(Side s) { return s == Side::A ? Side::B : Side::A; }
    // Status panel 0 belongs to side A, panel 1 to side B.
    static constexpr int panelOf(Side s) { return s == Side::A ? 0 : 1; }

    explicit TerminalModel(QObject *parent = nullptr);

    PaneModel &pane(Side s) { return s == Side::A ? m_paneA : m_paneB; }
    const PaneModel &pane(Side s) const { return s == Side::A ? m_paneA : m_paneB; }
    PaneModel &paneA() { return m_paneA; }
    PaneModel &paneB() { return m_paneB; }

    qint32 rxCountA() const { return m_rxCountA; }
    qint32 rxCountB() const { return m_rxCountB; }
    qint32 rxCount(Side s) const { return s == Side::A ? m_rxCountA : m_rxCountB; }
    void setRxCount(Side s, qint32 value);

    QString statusText(int panel) const { return m_status[panel & 1]; }
    void setStatusText(int panel, const QString &text);
    void setStatusText(Side s, const QString &text) { setStatusText(panelOf(s), text); }

    // A receive on side S: the counter grows by the data's length, the side's panel shows
    // "Receive bytes: " (A) or "Socket receive bytes: " (B) with the new count, and the data is
    // appended to the side's pane. Empty data still rewrites the status text.
    void receive(Side s, QByteArrayView data);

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
    bool panesIdentical() const { return m_paneA.sameBytes(m_paneB); }
    static QString comparisonText(bool identical);

    // A typed message as the bytes a side sends: Latin-1 ("?" for a character outside it), then
    // CR when appendCr, then LF when appendLf.
    static QByteArray composeMessage(const QString &text, bool appendCr, bool appendLf);

    // What the user is told when pane S could get no memory for more (PaneModel::filled).
    static QString paneFullText(Side s, qsizetype bytes);

    static QString receiveStatusText(Side s, qint32 count);
    static QString transmitStatusText(qsizetype length);

signals:
    void statusTextChanged(int panel, const QString &text);
    void rxCountChanged(TerminalModel::Side side, qint32 value);

private:
    PaneModel m_paneA;
    PaneModel m_paneB;
    qint32 m_rxCountA = 0;
    qint32 m_rxCountB = 0;
    QString m_status[2];
};

} // namespace kelvo
