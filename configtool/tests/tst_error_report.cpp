// The one error report: caption from the application title, the full-stop rule, and that a
// guarded body never lets an exception out.
#include "protocol/protocol_error.h"
#include "ui/error_report.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace tqv {

// Checks how ErrorReport turns a message or an exception into what the user sees. The text rule is
// tested alone from a table, the guard through a reporter that collects caption and text instead
// of opening a box, and the default box by a polling timer that reads and dismisses it. The
// reporter is shared by the whole process, so the test that replaces it puts the previous one
// back.
class TestErrorReport : public QObject {
    Q_OBJECT

private slots:
    void fullStop_data();
    void fullStop();
    void guardedReportsAndStops();
    void defaultBox_data();
    void defaultBox();
};

void TestErrorReport::fullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // The rows fit one rule: a full stop is added when the last character sorts after "." (0x2E).
    // Letters and digits do; an apostrophe (0x27) and a closing parenthesis (0x29) do not.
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
    // The nearest neighbours of the full stop: "/" is 0x2F and gets one, "," is 0x2C and does not.
    QTest::newRow("slash sorts after") << "a/"
                                       << "a/.";
    QTest::newRow("comma sorts before") << "a,"
                                        << "a,";
    // There is no last character to examine, so the text has to come back empty.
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
    // The previous reporter is kept because the new one refers to a local list and must not stay
    // installed after this function.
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
    // The line break is kept and the non-ASCII ending must survive conversion from bytes; "ç"
    // sorts after the full stop, so one is added.
    ErrorReport::guarded([&] { throw std::runtime_error("Socket Error # 1\nOperation ç"); });
    ErrorReport::guarded([&] { ++reached; });
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would skip
    // it.
    ErrorReport::setReporter(previous);
    // One from the body that throws after counting, one from the last body, which shows that an
    // earlier failure does not block later calls.
    QCOMPARE(reached, 2);
    QCOMPARE(boxes, (QStringList{
                        QStringLiteral("TQ-V Ethernet Config|'1 2' is not a valid integer value."),
                        QStringLiteral("TQ-V Ethernet Config|Socket Error # 1\nOperation ç."),
                    }));
}

void TestErrorReport::defaultBox_data()
{
    QTest::addColumn<bool>("closeActiveWindow");
    QTest::newRow("over the active window") << false;
    QTest::newRow("active window just closed") << true;
}

void TestErrorReport::defaultBox()
{
    QFETCH(bool, closeActiveWindow);
    QCoreApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    if (closeActiveWindow) {
        window.close();
        // Makes Qt name the closed window as the active one again, the state in which the box must
        // do without a parent.
        QApplication::setActiveWindow(&window);
    }

    // Reads the modal box once it is up, then dismisses it as the user would.
    QString title, text;
    // Starts as the window, so the expected null parent can only come from the box itself.
    QWidget *owner = &window;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped only once a visible box is found; until then each timeout returns and tries
        // again 10 ms later.
        poll.stop();
        title = box->windowTitle();
        text = box->text();
        owner = box->parentWidget();
        QVERIFY(box->icon() == QMessageBox::Critical);
        QVERIFY(box->standardButtons() == QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    // Has to run before show(), which blocks until the box is dismissed; the ticks arrive through
    // the box's own event loop.
    poll.start();
    ErrorReport::show(QStringLiteral("Not all bytes sent"));
    // A poll still active here would mean that show() returned without a box ever being seen.
    QVERIFY(!poll.isActive());
    QCOMPARE(title, QStringLiteral("TQ-V Ethernet Config"));
    QCOMPARE(text, QStringLiteral("Not all bytes sent."));
    // A closed window would keep the box from ever being mapped.
    QCOMPARE(owner, closeActiveWindow ? nullptr : &window);
}

} // namespace tqv

QTEST_MAIN(tqv::TestErrorReport)
#include "tst_error_report.moc"
