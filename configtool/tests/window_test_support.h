#pragma once

// Helpers shared by the window tests: a loopback socket that plays the converters' side, an
// announcement built byte by byte (apart from the codec under test), and a reporter that
// collects error boxes instead of showing them.

#include "ui/error_report.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUdpSocket>

namespace tqv {

// Receives what the tool sends (its "device port") and sends announcements to the tool.
class DeviceSide {
public:
    DeviceSide() { QVERIFY(m_socket.bind(QHostAddress::LocalHost, 0)); }

    quint16 port() const { return m_socket.localPort(); }

    // The next datagram, or an empty array with *got false after the timeout.
    QByteArray next(int timeoutMs = 10000, bool *got = nullptr)
    {
        if (!m_socket.hasPendingDatagrams())
            m_socket.waitForReadyRead(0);
        QElapsedTimer clock;
        clock.start();
        while (!m_socket.hasPendingDatagrams() && clock.elapsed() < timeoutMs)
            QTest::qWait(10);
        if (got)
            *got = m_socket.hasPendingDatagrams();
        if (!m_socket.hasPendingDatagrams())
            return {};
        return m_socket.receiveDatagram().data();
    }

    // True when nothing arrives within the given time.
    bool silentFor(int ms)
    {
        QTest::qWait(ms);
        return !m_socket.hasPendingDatagrams();
    }

    void announce(const QByteArray &record, quint16 toolPort)
    {
        QCOMPARE(m_socket.writeDatagram(record, QHostAddress::LocalHost, toolPort),
                 qint64(record.size()));
    }

private:
    QUdpSocket m_socket;
};

// A converter's settings as the bytes of its 65-byte announcement.
struct Announcement {
    QByteArray mac = QByteArray::fromHex("001A2B3C4D5E");
    quint16 serial = 12345;
    QByteArray date = QByteArray::fromHex("07030C");
    QByteArray board = "ABCD";
    quint16 firmware = 1005;
    quint8 dhcp = 0;
    QByteArray ip = QByteArray::fromHex("C0A8000A"); // 192.168.0.10
    quint16 port = 8080;
    QByteArray gateway = QByteArray::fromHex("C0A80001");
    QByteArray mask = QByteArray::fromHex("FFFFFF00");
    quint8 timeout = 5;
    quint8 mode = 0;
    QByteArray remoteIp = QByteArray::fromHex("C0A80064");
    quint16 remotePort = 2051;
    quint8 baud = 2;
    quint8 parity = 0;
    quint8 dataBits = 0;
    quint8 charDelay = 10;

    QByteArray bytes(const char *magic = "TQ-VL") const
    {
        QByteArray r(65, '\0');
        auto put = [&r](int at, const QByteArray &b) { r.replace(at, b.size(), b); };
        auto word = [&r](int at, quint16 v) {
            r[at] = char(v & 0xFF);
            r[at + 1] = char(v >> 8);
        };
        put(0, QByteArray(magic, 5));
        put(5, mac);
        word(11, serial);
        put(13, date);
        put(16, board.left(10));
        word(26, firmware);
        r[28] = char(dhcp);
        put(29, ip);
        word(35, port);
        put(37, gateway);
        put(43, mask);
        r[49] = char(timeout);
        r[50] = char(mode);
        put(51, remoteIp);
        word(57, remotePort);
        r[59] = char(baud);
        r[60] = char(parity);
        r[61] = char(dataBits);
        r[62] = char(charDelay);
        return r;
    }
};

// Collects every error box while alive.
class CollectedErrors {
public:
    CollectedErrors()
    {
        m_previous = ErrorReport::setReporter([this](const QString &caption, const QString &text) {
            captions << caption;
            texts << text;
        });
    }
    ~CollectedErrors() { ErrorReport::setReporter(m_previous); }

    QStringList captions;
    QStringList texts;

private:
    ErrorReport::Reporter m_previous;
};

} // namespace tqv
