// The one error report: caption from the application title, the full-stop rule, and that a
// guarded body never lets an exception out.
#include "error_report.h"
#include "protocol_error.h"

#include <QTest>

#include <stdexcept>

class TestErrorReport : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void guardedReportsAndStops();
};

void TestErrorReport::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Not all bytes sent"
                            << "Not all bytes sent.";
    QTest::newRow("digit") << "Socket Error # 101"
                           << "Socket Error # 101.";
    QTest::newRow("full stop") << "Package Size Too Big."
                               << "Package Size Too Big.";
    QTest::newRow("apostrophe") << "'' is not a valid integer value'"
                                << "'' is not a valid integer value'";
    QTest::newRow("parenthesis") << "out of range (0 to 255)"
                                 << "out of range (0 to 255)";
    QTest::newRow("slash sorts after") << "a/"
                                       << "a/.";
    QTest::newRow("comma sorts before") << "a,"
                                        << "a,";
    QTest::newRow("empty") << ""
                           << "";
}

void TestErrorReport::fullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReport::withFullStop(message), shown);
}

void TestErrorReport::guardedReportsAndStops()
{
    QCoreApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
    QStringList boxes;
    const ErrorReport::Reporter previous =
        ErrorReport::setReporter([&boxes](const QString &caption, const QString &text) {
            boxes << caption + QLatin1Char('|') + text;
        });
    int reached = 0;
    ErrorReport::guarded([&] {
        ++reached;
        throw ProtocolError(QStringLiteral("'1 2' is not a valid integer value"));
        ++reached;
    });
    ErrorReport::guarded([&] { throw std::runtime_error("Socket Error # 1\nOperation ç"); });
    ErrorReport::guarded([&] { ++reached; });
    ErrorReport::setReporter(previous);
    QCOMPARE(reached, 2);
    QCOMPARE(boxes, (QStringList{
                        QStringLiteral("TQ-V Ethernet Config|'1 2' is not a valid integer value."),
                        QStringLiteral("TQ-V Ethernet Config|Socket Error # 1\nOperation ç."),
                    }));
}

QTEST_MAIN(TestErrorReport)
#include "tst_error_report.moc"
