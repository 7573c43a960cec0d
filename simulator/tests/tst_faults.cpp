// The bridge's faults on one direction's byte stream: which bytes are spoiled, however the
// stream is cut into reads.

#include "converter/fault_injection.h"

#include <QTest>

using namespace sim;

Q_DECLARE_METATYPE(sim::Faults)

namespace {
Faults faults(qint64 corrupt, qint64 drop, qint64 stall)
{
    Faults f;
    f.corruptEvery = corrupt;
    f.dropEvery = drop;
    f.stallAfter = stall;
    return f;
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void spoilsTheNamedBytes_data()
    {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("stallChunk"); // the read in which the stall begins, or -1
        // Input "abcdefghij" arrives as reads of 3, 2, 4 and 1 bytes.
        QTest::newRow("none") << Faults{} << QByteArray("abcdefghij") << -1;
        QTest::newRow("corrupt every 3")
            << faults(3, 0, -1)
            << QByteArray("ab") + char('c' ^ 1) + "de" + char('f' ^ 1) + "gh" + char('i' ^ 1) + "j"
            << -1;
        QTest::newRow("drop every 4") << faults(0, 4, -1) << QByteArray("abcefgij") << -1;
        QTest::newRow("drop wins over corrupt") << faults(2, 4, -1)
                                                << QByteArray("a") + char('b' ^ 1) + "c" + "e" +
                                                       char('f' ^ 1) + "g" + "i" + char('j' ^ 1)
                                                << -1;
        QTest::newRow("stall after 6") << faults(0, 0, 6) << QByteArray("abcdef") << 2;
        QTest::newRow("stall after 0") << faults(0, 0, 0) << QByteArray() << 0;
        QTest::newRow("stall after all") << faults(0, 0, 10) << QByteArray("abcdefghij") << -1;
        QTest::newRow("drop then stall") << faults(0, 2, 5) << QByteArray("ace") << 2;
    }
    void spoilsTheNamedBytes()
    {
        QFETCH(Faults, faults);
        QFETCH(QByteArray, expected);
        QFETCH(int, stallChunk);
        FaultyStream stream(faults);
        QByteArray out;
        const QList<QByteArray> reads = {"abc", "de", "fghi", "j"};
        for (int i = 0; i < reads.size(); ++i) {
            bool stalled = true;
            out += stream.pass(reads[i], &stalled);
            QCOMPARE(stalled, i == stallChunk);
        }
        QCOMPARE(out, expected);
        QCOMPARE(stream.count(), 10);
    }

    void describesEachFault()
    {
        QVERIFY(Faults{}.describe().isEmpty());
        const QStringList lines = faults(100000, 22, 5).describe();
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].contains("lowest bit of every 100000th byte") &&
                     lines[0].contains("offset 99999"),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains("dropping every 22nd byte"), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains("first 5 bytes"), qPrintable(lines[2]));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
