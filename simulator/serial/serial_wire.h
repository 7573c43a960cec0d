#pragma once

#include <QByteArray>
#include <QObject>

namespace sim {

// What a converter's serial pins are joined to: a pseudo-terminal that a program opens as its
// serial port, a loopback plug (TX joined to RX) or a cable to another converter. The
// converter's own UART paces both directions; the wire only carries what it is given.
class SerialWire : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How many bytes the far end takes now; the converter's TX waits while this is 0.
    virtual qsizetype room() const = 0;
    // Bytes out of the converter's TX pin.
    virtual void transmit(const QByteArray &bytes) = 0;
    // Up to max bytes that wait at the converter's RX pin.
    virtual QByteArray receive(qsizetype max) = 0;
    // Asks for one arrived() when bytes wait at RX (at once if some already do).
    virtual void watchReceive() = 0;
    // Drops what is on its way, both ways, as a converter restart does.
    virtual void discard() = 0;
    // The device a program opens, or what the pins are joined to.
    virtual QString describe() const = 0;

signals:
    void arrived();
    void overflow(qint64 droppedBytes);
};

// A wire with no program on it: what one end transmits waits at the other end's RX. A
// loopback plug is one end joined to itself; a null-modem cable is two ends joined to each
// other.
class WireEnd : public SerialWire {
    Q_OBJECT
public:
    explicit WireEnd(QObject *parent = nullptr) : SerialWire(parent) {}
    ~WireEnd() override;
    // Joins this end's TX to far's RX and far's TX to this end's RX; far may be this end.
    static void join(WireEnd *a, WireEnd *b, const QString &describeA, const QString &describeB);

    qsizetype room() const override;
    void transmit(const QByteArray &bytes) override;
    QByteArray receive(qsizetype max) override;
    void watchReceive() override;
    void discard() override;
    QString describe() const override { return m_describe; }

private:
    void take(const QByteArray &bytes);

    WireEnd *m_far = nullptr;
    QByteArray m_rx;
    bool m_watching = false;
    QString m_describe;
};

} // namespace sim
