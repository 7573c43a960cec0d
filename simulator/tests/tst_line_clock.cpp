// The time a serial line takes: a direction never carries more characters than its rate
// allows since it took up work, and idle time is never banked for a later burst.

#include "serial/line_pacer.h"

#include <QTest>

using namespace sim;

namespace {
constexpr qint64 kMs = 1000 * 1000;
} // namespace

class TestLineClock : public QObject {
    Q_OBJECT
private slots:
    void carriesWhatTheRateAllows_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<int>("bits");
        QTest::addColumn<qint64>("afterMs");
        QTest::addColumn<qint64>("characters");
        QTest::newRow("9600 8N1, one second") << qint64(9600) << 10 << qint64(1000) << qint64(960);
        QTest::newRow("9600 8E1, one second") << qint64(9600) << 11 << qint64(1000) << qint64(872);
        QTest::newRow("115200 8N1, 10 ms") << qint64(115200) << 10 << qint64(10) << qint64(115);
        QTest::newRow("2400, less than a character")
            << qint64(2400) << 10 << qint64(4) << qint64(0);
        QTest::newRow("before it starts") << qint64(115200) << 10 << qint64(0) << qint64(0);
    }
    void carriesWhatTheRateAllows()
    {
        QFETCH(qint64, rate);
        QFETCH(int, bits);
        QFETCH(qint64, afterMs);
        QFETCH(qint64, characters);
        LineClock c;
        c.setRate(rate, bits);
        c.resume(5000 * kMs);
        QCOMPARE(c.allowed(5000 * kMs + afterMs * kMs), characters);
    }

    void sentCharactersAreTakenOff()
    {
        LineClock c;
        c.setRate(9600, 10);
        c.resume(0);
        c.sent(500);
        QCOMPARE(c.allowed(1000 * kMs), 460);
        c.sent(460);
        QCOMPARE(c.allowed(1000 * kMs), 0);
    }

    void idleTimeIsNotBanked()
    {
        LineClock c;
        c.setRate(9600, 10);
        c.resume(0);
        c.sent(96); // 100 ms of line
        // Woken again ten seconds later: a fresh start, not ten seconds of credit.
        c.resume(10000 * kMs);
        QCOMPARE(c.allowed(10000 * kMs), 0);
        QCOMPARE(c.allowed(10100 * kMs), 96);
    }

    void wokenWhileBusyCarriesOnFromItsLastCharacter()
    {
        LineClock c;
        c.setRate(9600, 10);
        c.resume(0);
        c.sent(960); // a second of line granted at once
        // Woken at 0.5 s: the line is still busy until 1 s, so nothing more before then.
        c.resume(500 * kMs);
        QCOMPARE(c.allowed(900 * kMs), 0);
        QCOMPARE(c.allowed(1100 * kMs), 96);
    }
};

QTEST_GUILESS_MAIN(TestLineClock)
#include "tst_line_clock.moc"
