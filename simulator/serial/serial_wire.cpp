#include "serial/serial_wire.h"

namespace sim {

namespace {
// A few slices of the fastest line: the far end's UART reads at the same rate as this one
// writes, so more than this waits only while the far converter's network side is full.
constexpr qsizetype kWireRoom = 4096;
} // namespace

WireEnd::~WireEnd()
{
    // The far converter may outlive this one by a moment; its TX then goes nowhere.
    if (m_far && m_far != this)
        m_far->m_far = nullptr;
}

void WireEnd::join(WireEnd *a, WireEnd *b, const QString &describeA, const QString &describeB)
{
    a->m_far = b;
    b->m_far = a;
    a->m_describe = describeA;
    b->m_describe = describeB;
}

qsizetype WireEnd::room() const
{
    return m_far ? std::max<qsizetype>(0, kWireRoom - m_far->m_rx.size()) : 0;
}

void WireEnd::transmit(const QByteArray &bytes)
{
    if (m_far && !bytes.isEmpty())
        m_far->take(bytes);
}

void WireEnd::take(const QByteArray &bytes)
{
    m_rx.append(bytes);
    if (m_watching) {
        m_watching = false;
        emit arrived();
    }
}

QByteArray WireEnd::receive(qsizetype max)
{
    const QByteArray out = m_rx.left(max);
    m_rx.remove(0, out.size());
    return out;
}

void WireEnd::watchReceive()
{
    m_watching = m_rx.isEmpty();
    if (!m_watching)
        emit arrived();
}

void WireEnd::discard()
{
    m_rx.clear();
}

} // namespace sim
