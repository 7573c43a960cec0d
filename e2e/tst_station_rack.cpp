// kelvo-loopback over converters that need no serial port of the PC: a rack with a loopback
// plug on each converter, pairs of converters cabled to each other, and the configuration
// tool's own list of a batch used as the plan, the real programs in a private network.

#include "network_lab.h"
#include "program_run.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace kelvo {

namespace {

constexpr int kLong = 120000;

using Run = e2e::ProgramRun;

Run runProgram(const QString &program, const QStringList &args)
{
    return e2e::runProgram(program, args, kLong);
}

// The one direction of a row's first repetition.
QJsonObject roundTripOf(const QJsonObject &row)
{
    const QJsonArray dirs = row["repetitions"].toArray().first().toObject()["directions"].toArray();
    return dirs.size() == 1 ? dirs.first().toObject() : QJsonObject();
}

} // namespace

class TestStationRack : public QObject {
    Q_OBJECT

    e2e::NetworkLab m_lab;
    QTemporaryDir m_dir;
    std::unique_ptr<e2e::SimulatorProcess> m_sim;

    QString path(const QString &name) const { return m_dir.filePath(name); }

    void startSimulator(const QStringList &args)
    {
        m_sim.reset();
        QString error;
        m_sim = m_lab.startSimulator(args, &error);
        QVERIFY2(m_sim, qPrintable(error));
    }

    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        return f.fileName();
    }

    QString why(const Run &r) const
    {
        return QString::fromLocal8Bit(r.err + '\n' + r.out.right(4000) + '\n' +
                                      (m_sim ? m_sim->output.right(2000) : QByteArray()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_lab.setUp({"192.168.0.200"}, &error), qPrintable(error));
        QVERIFY2(m_lab.answerForWholeRange(&error), qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable(offender));
    }
    void cleanup() { m_sim.reset(); }

    // Eight converters with a plug each: the one that corrupts, the one that drops and the
    // one that stalls fail with their offsets, every other passes. Through a plug the
    // simulator spoils a byte once per round trip (on its way back to the network), so the
    // corrupting row shows exactly its every 10000th byte changed and the dropping row exactly
    // its every 5000th missing.
    void echoRackFindsTheSpoiledPlugs()
    {
        constexpr int kRack = 8;
        constexpr int kCorrupting = 3;
        constexpr int kDropping = 6;
        constexpr int kStalling = 8;
        constexpr qint64 kBytes = 50000;
        startSimulator({"--count", QString::number(kRack), "--ip", "192.168.0.200", "--port",
                        "2051", "--serial-echo", "--fault-converter", QString::number(kCorrupting),
                        "--corrupt-every", "10000", "--fault-converter", QString::number(kDropping),
                        "--drop-every", "5000", "--fault-converter", QString::number(kStalling),
                        "--stall-after", "30000"});
        QByteArray csv = "name,serial,network\n";
        for (int k = 1; k <= kRack; ++k)
            csv += QStringLiteral("plug%1,echo,tcp-client:192.168.0.%2:2051\n")
                       .arg(k)
                       .arg(199 + k)
                       .toUtf8();
        const QString plan = writeFile("plugs.csv", csv);
        const Run r = runProgram(LOOPBACK_BIN, {"--plan", plan, "--baud", "921600", "--bytes",
                                                QString::number(kBytes), "--idle", "1", "--format",
                                                "json", "--report", path("plugs.html")});
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        const QJsonObject j = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(j["rows_passed"].toInt(), kRack - 3);
        const QJsonArray rows = j["rows"].toArray();
        QCOMPARE(rows.size(), kRack);
        for (int k = 1; k <= kRack; ++k) {
            const QJsonObject row = rows[k - 1].toObject();
            const QJsonObject d = roundTripOf(row);
            QCOMPARE(d["direction"].toString(), "round-trip");
            QCOMPARE(row["direction"].toString(), "round-trip");
            QCOMPARE(row["serial"].toObject()["port"].toString(), "echo");
            QCOMPARE(row["passed"].toBool(), k != kCorrupting && k != kDropping && k != kStalling);
            const QJsonObject diff = d["first_difference"].toObject();
            if (k == kCorrupting) {
                QVERIFY2(!d["passed"].toBool(), qPrintable(why(r)));
                QCOMPARE(diff["offset"].toInteger(), 9999);
                QCOMPARE(d["bytes_received"].toInteger(), kBytes);
                QCOMPARE(d["bytes_changed"].toInteger(), kBytes / 10000);
                QCOMPARE(d["bytes_missing"].toInteger(), 0);
            } else if (k == kDropping) {
                QVERIFY2(!d["passed"].toBool(), qPrintable(why(r)));
                QCOMPARE(diff["offset"].toInteger(), 4999);
                QCOMPARE(d["bytes_received"].toInteger(), kBytes - kBytes / 5000);
                QCOMPARE(d["bytes_missing"].toInteger(), kBytes / 5000);
                QCOMPARE(d["bytes_changed"].toInteger(), 0);
            } else if (k == kStalling) {
                QCOMPARE(diff["offset"].toInteger(), 30000);
                QCOMPARE(d["bytes_received"].toInteger(), 30000);
                QCOMPARE(d["bytes_missing"].toInteger(), kBytes - 30000);
            } else {
                QVERIFY2(d["passed"].toBool(), qPrintable(why(r)));
                QCOMPARE(d["bytes_received"].toInteger(), kBytes);
                // The line carries each byte out and back at once: the share is of its rate.
                QVERIFY2(d["line_share"].toDouble() > 0.9, qPrintable(why(r)));
            }
        }
        QFile html(path("plugs.html"));
        QVERIFY(html.open(QIODevice::ReadOnly));
        QVERIFY(html.readAll().contains("Round trip"));
    }

    // Four pairs of converters cabled to each other, converter 4 corrupting: its pair fails,
    // the other three pass. Each direction of pair 3-4 crosses converter 4's serial side, one
    // into its line and one out of it, and the simulator spoils both, so both fail at the
    // offset of the first spoiled byte, with the count of the spoiled ones.
    void cabledPairsFindTheSpoiledConverter()
    {
        constexpr int kConverters = 8;
        constexpr int kCorrupting = 4;
        constexpr qint64 kBytes = 50000;
        startSimulator({"--count", QString::number(kConverters), "--ip", "192.168.0.200", "--port",
                        "2051", "--serial-pairs", "--fault-converter", QString::number(kCorrupting),
                        "--corrupt-every", "10000"});
        // Both rows of every pair; the second names the first, and the pair's test stands on
        // the first one's line.
        QByteArray csv = "name,pair,network\n";
        for (int k = 1; k <= kConverters; ++k)
            csv += QStringLiteral("c%1,%2,tcp-client:192.168.0.%3:2051\n")
                       .arg(k)
                       .arg(k % 2 == 0 ? QStringLiteral("c%1").arg(k - 1) : QString())
                       .arg(199 + k)
                       .toUtf8();
        const QString plan = writeFile("pairs.csv", csv);
        const Run r = runProgram(LOOPBACK_BIN, {"--plan", plan, "--baud", "921600", "--bytes",
                                                QString::number(kBytes), "--format", "json",
                                                "--report", path("pairs.html")});
        QVERIFY2(r.code == 1, qPrintable(why(r)));
        const QJsonObject j = QJsonDocument::fromJson(r.out).object();
        const QJsonArray rows = j["rows"].toArray();
        QCOMPARE(rows.size(), kConverters / 2);
        QCOMPARE(j["rows_passed"].toInt(), kConverters / 2 - 1);
        // Rows are tests; the failed pair is two converters that did not pass.
        QCOMPARE(j["converters"].toInt(), kConverters);
        QCOMPARE(j["converters_passed"].toInt(), kConverters - 2);
        QFile html(path("pairs.html"));
        QVERIFY(html.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(html.readAll());
        QVERIFY2(page.contains(" 6 of 8 converters passed (a cabled pair passes or fails as one)"),
                 qPrintable(page.left(4000)));
        QVERIFY2(page.contains("Cabled pair: c3 (tcp-client:192.168.0.202:2051) + c4 "
                               "(tcp-client:192.168.0.203:2051); A to B from c4 to c3"),
                 qPrintable(page.left(4000)));
        for (int pair = 1; pair <= kConverters / 2; ++pair) {
            const QJsonObject row = rows[pair - 1].toObject();
            QCOMPARE(row["name"].toString(),
                     QStringLiteral("c%1+c%2").arg(2 * pair - 1).arg(2 * pair));
            QCOMPARE(row["partner"].toObject()["host"].toString(),
                     QStringLiteral("192.168.0.%1").arg(199 + 2 * pair));
            const bool spoiled = pair == (kCorrupting + 1) / 2;
            QCOMPARE(row["passed"].toBool(), !spoiled);
            const QJsonArray dirs =
                row["repetitions"].toArray().first().toObject()["directions"].toArray();
            QCOMPARE(dirs.size(), 2);
            for (const QJsonValue &v : dirs) {
                const QJsonObject d = v.toObject();
                QCOMPARE(d["bytes_received"].toInteger(), kBytes);
                if (spoiled) {
                    QCOMPARE(d["first_difference"].toObject()["offset"].toInteger(), 9999);
                    QCOMPARE(d["bytes_changed"].toInteger(), kBytes / 10000);
                } else {
                    QVERIFY2(d["passed"].toBool(), qPrintable(why(r)));
                }
            }
        }
    }

    // The configuration tool's list of sixteen converters is the plan as it stands: each row
    // named by its MAC, reached at the address and port the list gives, every one passing.
    void aDiscoveredBatchIsAnEchoPlan()
    {
        constexpr int kBatch = 16;
        startSimulator({"--count", QString::number(kBatch), "--ip", "192.168.1.10", "--port",
                        "4001", "--serial-echo"});
        const Run list =
            runProgram(TQV_CONFIG_BIN, {"discover", "--format", "csv", "--wait", "1500"});
        QVERIFY2(list.code == 0, qPrintable(why(list)));
        QCOMPARE(list.out.count('\n'), kBatch + 1);
        const QString plan = writeFile("batch.csv", list.out);
        const Run r = runProgram(LOOPBACK_BIN, {"--plan", plan, "--serial", "echo", "--bytes",
                                                "8000", "--format", "json"});
        QVERIFY2(r.code == 0, qPrintable(why(r)));
        const QJsonArray rows = QJsonDocument::fromJson(r.out).object()["rows"].toArray();
        QCOMPARE(rows.size(), kBatch);
        QStringList names;
        for (const QJsonValue &v : rows) {
            const QJsonObject row = v.toObject();
            names << row["name"].toString();
            QCOMPARE(row["network"].toObject()["mode"].toString(), "tcp-client");
            QCOMPARE(row["network"].toObject()["port"].toInt(), 4001);
            QVERIFY(roundTripOf(row)["passed"].toBool());
        }
        for (int k = 1; k <= kBatch; ++k)
            QVERIFY2(
                names.contains(
                    QStringLiteral("02:54:51:56:00:%1").arg(k, 2, 16, QLatin1Char('0')).toUpper()),
                qPrintable(names.join(' ')));
        QCOMPARE(rows.first().toObject()["network"].toObject()["host"].toString(), "192.168.1.10");
    }
};

int run(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QCoreApplication app(argc, argv);
    TestStationRack test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}

#include "tst_station_rack.moc"
