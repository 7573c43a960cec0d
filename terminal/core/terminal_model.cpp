/*
 * Joins the terminal's two sides into one model: it passes their status and count changes on,
 * clears them, and prepares a file for sending from one side to the other. Preparing a send
 * empties both panes before the file is loaded, so what arrives afterwards can be compared with
 * what was sent.
 */
#include "core/terminal_model.h"

#include "core/pane/code_page.h"

#include "core/file_loader.h"

#include <QCoreApplication>
#include <QThread>

namespace kelvo {

TerminalModel::TerminalModel(QObject *parent) : QObject(parent)
{
    for (TerminalSide *s : {&m_a, &m_b}) {
        // Captured by value, since the lambdas run long after this pass of the loop has ended.
        const Side which = s->which();
        connect(s, &TerminalSide::statusTextChanged, this, [this, which](const QString &text) {
            emit statusTextChanged(panelOf(which), text);
        });
        connect(s, &TerminalSide::rxCountChanged, this,
                [this, which](qint32 value) { emit rxCountChanged(which, value); });
    }
}

QString TerminalModel::paneFullText(Side s, qsizetype bytes)
{
    return QStringLiteral("Pane %1 is full: it holds %2 bytes and no more memory can be had. "
                          "Receiving waits until \"Clear\" empties it")
        .arg(s == Side::A ? QLatin1Char('A') : QLatin1Char('B'))
        .arg(bytes);
}

void TerminalModel::clearSideA(const std::function<void()> &discardQueues)
{
    m_a.pane().clear();
    setRxCount(Side::A, 0);
    if (discardQueues)
        discardQueues();
    // Comes last, so a status text set while the queues are discarded does not stay.
    setStatusText(Side::A, QString());
}

void TerminalModel::clearSideB()
{
    m_b.pane().clear();
    setRxCount(Side::B, 0);
    setStatusText(Side::B, QString());
}

bool TerminalModel::prepareFileSend(Side s, const std::function<QString()> &fileName,
                                    const std::function<void()> &pause)
{
    // An empty name ends here, before either pane is touched.
    if (fileName().isEmpty())
        return false;
    pane(s).clear();
    pane(other(s)).clear();
    if (pause)
        pause();
    // The name is asked for again after the pause, so the one current by then is loaded.
    pane(s).setBytes(loadFileAsCrLf(fileName()));
    // Counts the bytes the pane holds after loading, not the size of the file on disk.
    setStatusText(s, transmitStatusText(pane(s).size()));
    setRxCount(other(s), 0);
    return true;
}

void TerminalModel::standardPause()
{
    // Blocks the calling thread for at least 200 ms. Slots can run inside processEvents(), so
    // state may change before this returns; events arriving during the last sleep wait for the
    // next event loop pass.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(100);
    }
}

QString TerminalModel::comparisonText(bool identical)
{
    return identical
               ? QStringLiteral("Successfully, received and transmited string/files identicals...")
               : QStringLiteral("Error, received and transmited string/files differents...");
}

QString TerminalModel::transmitStatusText(qsizetype length)
{
    return QStringLiteral("Transmit bytes = ") + QString::number(length);
}

QByteArray TerminalModel::composeMessage(const QString &text, bool appendCr, bool appendLf)
{
    QByteArray bytes = codePageBytes(text);
    // CR goes before LF, so both flags together end the message with the usual CR LF pair.
    if (appendCr)
        bytes.append('\r');
    if (appendLf)
        bytes.append('\n');
    return bytes;
}

} // namespace kelvo
