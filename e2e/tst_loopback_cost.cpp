// What kelvo-loopback asks of the system per row: a station visits its rows on one shared
// clock and takes what has arrived in one read, so the sends and reads per row and second of
// line stay near the clock's rate (20 at 115200 baud), not the hundreds a pump timer per row
// and a read per segment cost. Counted with strace on the real program, in a private network;
// a count, not a timing.

#include "network_lab.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace kelvo {

class TestLoopbackCost : public QObject {
    Q_OBJECT

    e2e::NetworkLab m_lab;
    QTemporaryDir m_dir;
    std::unique_ptr<e2e::SimulatorProcess> m_sim;

    // Calls of each system call in strace's summary.
    static QHash<QString, qint64> callsOf(const QByteArray &summary)
    {
        QHash<QString, qint64> calls;
        static const QRegularExpression row(
            QStringLiteral(R"(^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$)"),
            QRegularExpression::MultilineOption);
        for (auto m = row.globalMatch(QString::fromUtf8(summary)); m.hasNext();) {
            const auto one = m.next();
            calls[one.captured(2)] = one.captured(1).toLongLong();
        }
        return calls;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("strace").isEmpty())
            QSKIP("strace is not installed (scripts/deps)");
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_lab.setUp({"192.168.0.200"}, &error), qPrintable(error));
        QVERIFY2(m_lab.answerForWholeRange(&error), qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable(offender));
    }

    // Eight converters with a plug each at 115200 baud, two seconds of line per row: the
    // sends and reads stay within a few dozen per row and second of line. With a pump of its
    // own every 5 ms and a read per segment, a row made well over 200 of each.
    void sendsAndReadsFollowTheSharedClock()
    {
        constexpr int kRows = 8;
        constexpr qint64 kBytes = 23040; // two seconds of 115200 baud, 8N1
        constexpr double kLineSeconds = 2.0;
        QString error;
        m_sim = m_lab.startSimulator({"--count", QString::number(kRows), "--ip", "192.168.0.200",
                                      "--port", "2051", "--serial-echo", "--baud", "115200"},
                                     &error);
        QVERIFY2(m_sim, qPrintable(error));
        QByteArray csv = "name,serial,network\n";
        for (int k = 1; k <= kRows; ++k)
            csv += QStringLiteral("plug%1,echo,tcp-client:192.168.0.%2:2051\n")
                       .arg(k)
                       .arg(199 + k)
                       .toUtf8();
        QFile plan(m_dir.filePath("plugs.csv"));
        QVERIFY(plan.open(QIODevice::WriteOnly) && plan.write(csv) == csv.size());
        plan.close();
        const QString summary = m_dir.filePath("strace.txt");
        QProcess p;
        p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        p.start("strace", {"-c", "-o", summary, LOOPBACK_BIN, "--plan", plan.fileName(), "--baud",
                           "115200", "--bytes", QString::number(kBytes), "--format", "json"});
        QVERIFY(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(p.exitCode() == 0, qPrintable(p.readAllStandardError() + out.right(2000)));
        QCOMPARE(QJsonDocument::fromJson(out).object()["rows_passed"].toInt(), kRows);

        QFile f(summary);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const QHash<QString, qint64> calls = callsOf(text);
        QVERIFY2(calls.contains("sendto") && calls.contains("recvfrom"), text.constData());
        // A send a slice: about 6 a second at 115200, where a slice of 50 ms made 20. The
        // reads are more, since the last stretch of each direction is taken as it comes.
        const double perRowSecond = 1.0 / (kRows * kLineSeconds);
        const double sends = double(calls["sendto"]) * perRowSecond;
        const double reads = double(calls["recvfrom"]) * perRowSecond;
        qInfo("per row and second of line: %.1f sends, %.1f reads; %.1f polls a second", sends,
              reads, double(calls.value("poll") + calls.value("ppoll")) / kLineSeconds);
        QVERIFY2(sends <= 12, qPrintable(QString::number(sends) + "\n" + text));
        QVERIFY2(reads <= 50, qPrintable(QString::number(reads) + "\n" + text));
        // And no wake-up for each: the event loop polls about once a slice for all rows.
        const double polls = double(calls.value("poll") + calls.value("ppoll")) / kLineSeconds;
        QVERIFY2(polls <= 100, qPrintable(QString::number(polls) + "\n" + text));
    }
};

int run(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestLoopbackCost test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}

#include "tst_loopback_cost.moc"
