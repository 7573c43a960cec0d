#include "core/terminal_model.h"

#include "core/code_page.h"

#include "core/file_loader.h"

#include <QCoreApplication>
#include <QThread>

namespace kelvo {

TerminalModel::TerminalModel(QObject *parent) : QObject(parent) {}

void TerminalModel::setRxCount(Side s, qint32 value)
{
    (s == Side::A ? m_rxCountA : m_rxCountB) = value;
    emit rxCountChanged(s, value);
}

void TerminalModel::setStatusText(int panel, const QString &text)
{
    m_status[panel & 1] = text;
    emit statusTextChanged(panel & 1, text);
}

void TerminalModel::receive(Side s, QByteArrayView data)
{
    // The counters are 32-bit and wrap like one; unsigned arithmetic keeps that well defined.
    const auto grown = quint32(rxCount(s)) + quint32(quint64(data.size()));
    setRxCount(s, qint32(grown));
    setStatusText(s, receiveStatusText(s, rxCount(s)));
    pane(s).append(data);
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
    m_paneA.clear();
    setRxCount(Side::A, 0);
    if (discardQueues)
        discardQueues();
    setStatusText(Side::A, QString());
}

void TerminalModel::clearSideB()
{
    m_paneB.clear();
    setRxCount(Side::B, 0);
    setStatusText(Side::B, QString());
}

bool TerminalModel::prepareFileSend(Side s, const std::function<QString()> &fileName,
                                    const std::function<void()> &pause)
{
    if (fileName().isEmpty())
        return false;
    pane(s).clear();
    pane(other(s)).clear();
    if (pause)
        pause();
    pane(s).setBytes(loadFileAsCrLf(fileName()));
    setStatusText(s, transmitStatusText(pane(s).size()));
    setRxCount(other(s), 0);
    return true;
}

void TerminalModel::standardPause()
{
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

QString TerminalModel::receiveStatusText(Side s, qint32 count)
{
    return (s == Side::A ? QStringLiteral("Receive bytes: ")
                         : QStringLiteral("Socket receive bytes: ")) +
           QString::number(count);
}

QString TerminalModel::transmitStatusText(qsizetype length)
{
    return QStringLiteral("Transmit bytes = ") + QString::number(length);
}

QByteArray TerminalModel::composeMessage(const QString &text, bool appendCr, bool appendLf)
{
    QByteArray bytes = codePageBytes(text);
    if (appendCr)
        bytes.append('\r');
    if (appendLf)
        bytes.append('\n');
    return bytes;
}

} // namespace kelvo
