// tqv-config's listener: a burst far beyond the default socket buffer arrives whole and in
// order through the reader thread, oversized datagrams are dropped, and the listener can go
// away while datagrams still come.

#include "cli/announcement_listener.h"
#include "protocol/record_layout.h"

#include <QFile>
#include <QTest>

#include <QUdpSocket>
#include <algorithm>
#include <memory>
#include <unistd.h>

namespace tqv {

class TestAnnouncementListener : public QObject {
    Q_OBJECT

private slots:
    void aBurstArrivesWholeAndInOrder()
    {
        AnnouncementListener listener;
        listener.open(QHostAddress::LocalHost, 0);
        QVERIFY(listener.port() != 0);
        // The default is about 200 KiB; a burst of several racks needs more. As root the
        // system's ceiling does not apply; otherwise the listener gets as much as it allows.
        qint64 allowed = AnnouncementListener::kReceiveBuffer;
        if (::geteuid() != 0) {
            QFile ceiling("/proc/sys/net/core/rmem_max");
            if (ceiling.open(QIODevice::ReadOnly))
                allowed = std::min(allowed, ceiling.readAll().trimmed().toLongLong());
        }
        QVERIFY2(listener.receiveBuffer() >= allowed,
                 qPrintable(QString::number(listener.receiveBuffer())));
        if (allowed < 1 << 20)
            QSKIP("the system allows this user no receive buffer for a burst of 4000");
        QList<QByteArray> got;
        QHostAddress from;
        listener.setHandler([&](const QByteArray &d, const QHostAddress &source) {
            got << d;
            from = source;
        });
        QUdpSocket sender;
        QVERIFY(sender.bind(QHostAddress("127.0.0.3"), 0));
        constexpr int kCount = 4000; // sixteen racks of 250
        for (int i = 0; i < kCount; ++i) {
            QByteArray d(kRecordSize, char(i));
            d.replace(0, 4, QByteArray::number(i).rightJustified(4, '0'));
            if (i == 100)
                QCOMPARE(sender.writeDatagram(QByteArray(kMaxDatagram + 1, 'x'),
                                              QHostAddress::LocalHost, listener.port()),
                         qint64(kMaxDatagram + 1));
            QCOMPARE(sender.writeDatagram(d, QHostAddress::LocalHost, listener.port()),
                     qint64(kRecordSize));
        }
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), kCount, 10000);
        for (int i = 0; i < kCount; ++i)
            QCOMPARE(got[i].left(4).toInt(), i);
        QCOMPARE(from, QHostAddress("127.0.0.3"));
    }

    void goesAwayWhileDatagramsCome()
    {
        QUdpSocket sender;
        for (int round = 0; round < 20; ++round) {
            auto listener = std::make_unique<AnnouncementListener>();
            listener->open(QHostAddress::LocalHost, 0);
            int got = 0;
            listener->setHandler([&](const QByteArray &, const QHostAddress &) { ++got; });
            for (int i = 0; i < 200; ++i)
                sender.writeDatagram(QByteArray(kRecordSize, 'a'), QHostAddress::LocalHost,
                                     listener->port());
            QCoreApplication::processEvents();
            listener.reset(); // joins the reader; a queued delivery dies with it
            QCoreApplication::processEvents();
            QVERIFY(got <= 200);
        }
    }

    void aTakenPortIsRefusedAsTheWindowRefusesIt()
    {
        QUdpSocket window; // not shared, as the window's
        QVERIFY(window.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress));
        AnnouncementListener listener;
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 listener.open(QHostAddress::LocalHost, window.localPort()));
        QVERIFY(!listener.isOpen());
    }
};

} // namespace tqv

QTEST_GUILESS_MAIN(tqv::TestAnnouncementListener)
#include "tst_announcement_listener.moc"
