// The discovery cycle replayed on a manual clock: every press of "Atualizar" and every tick
// lands in a log of "time event" lines that is compared whole.
#include "core/classic_timer.h"
#include "core/discovery_cycle.h"
#include "tests/manual_timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace tqv {

namespace {

// Replays a DiscoveryCycle's presses and timer ticks on a ManualClock and compares the resulting
// log, then checks ClassicTimer in real time. LoggingActions receives the cycle's calls and stamps
// each with the clock's current time, so both order and moment are compared. In the replays each
// timer's callback is bound to one tick method of the cycle, and advancing the shared clock drives
// them; the binding has to happen before the first start. The data rows assemble their expected
// logs from a few small helpers that use the same line format.
class LoggingActions : public DiscoveryCycle::Actions {
public:
    explicit LoggingActions(const ManualClock &clock) : m_clock(clock) {}
    void clearDevices() override { add(QStringLiteral("clear")); }
    void showWaitDialog() override { add(QStringLiteral("show")); }
    void closeWaitDialog() override { add(QStringLiteral("close")); }
    void setBarPosition(int position) override { add(QStringLiteral("bar%1").arg(position)); }
    void sendRequest() override
    {
        // Logged before the throw, so a failing request leaves the same line as a successful one
        // and the two logs can be compared directly.
        add(QStringLiteral("send"));
        if (failSend)
            throw std::runtime_error("Socket Error # 101\nNetwork is unreachable.");
    }

    QStringList log;
    bool failSend = false;

private:
    // The time is filled in first and the text last, so the log line reads like "1100 bar2", the
    // format the helpers below must match exactly.
    void add(const QString &what) { log << QStringLiteral("%1 %2").arg(m_clock.now()).arg(what); }
    // Held by reference, so the clock has to outlive this object; the tests declare the clock
    // first for that reason.
    const ManualClock &m_clock;
};

// One cycle's start as seen in the log, then the three timer events of the undisturbed run
// shifted by `at`.
QStringList startAt(qint64 at)
{
    // A press logs two lines at the same moment: startAt(500) gives "500 clear" and "500 bar0".
    // Rows append the later timer events themselves.
    return {QStringLiteral("%1 clear").arg(at), QStringLiteral("%1 bar0").arg(at)};
}

QString ev(qint64 t, const char *what)
{
    return QStringLiteral("%1 %2").arg(t).arg(QLatin1String(what));
}

QStringList step(qint64 t, int bar)
{
    // A step shows the dialog before it moves the bar; swapping the two would fail the whole-list
    // comparison.
    return {ev(t, "show"), QStringLiteral("%1 bar%2").arg(t).arg(bar)};
}

} // namespace

class TestDiscoveryCycle : public QObject {
    Q_OBJECT

private slots:
    void timeline_data();
    void timeline();
    void failedSendKeepsTheCycleGoing();
    void classicTimerRules();
};

void TestDiscoveryCycle::timeline_data()
{
    QTest::addColumn<QList<qint64>>("presses");
    QTest::addColumn<QStringList>("expected");

    // The opening shared by the rows whose second press comes at 100 or later, when the first step
    // has already been logged.
    const QStringList first = startAt(0) + step(100, 1);

    // The base rhythm: first step 100 after the press, request 1000 after the press, second step
    // 1000 after the first, close 2000 after the second step (1100 + 2000 = 3100).
    QTest::newRow("undisturbed") << QList<qint64>{0}
                                 << startAt(0) + step(100, 1) + QStringList{ev(1000, "send")} +
                                        step(1100, 2) + QStringList{ev(3100, "close")};
    QTest::newRow("second press at 0")
        << QList<qint64>{0, 0}
        << startAt(0) + startAt(0) + step(100, 1) + QStringList{ev(1000, "send")} + step(1100, 2) +
               QStringList{ev(3100, "close")};
    // A press before the first step does not postpone it: the step stays at 100 instead of moving
    // to 150, and the request stays at 1000.
    QTest::newRow("second press at 50: one request")
        << QList<qint64>{0, 50}
        << startAt(0) + startAt(50) + step(100, 1) + QStringList{ev(1000, "send")} + step(1100, 2) +
               QStringList{ev(3100, "close")};
    // At 100 the step runs before the press, so the press schedules a new first step at 200. The
    // request is still pending and stays at 1000, while the second step and the close move by 100.
    QTest::newRow("second press at 100")
        << QList<qint64>{0, 100}
        << first + startAt(100) + step(200, 1) + QStringList{ev(1000, "send")} + step(1200, 2) +
               QStringList{ev(3200, "close")};
    QTest::newRow("second press at 500")
        << QList<qint64>{0, 500}
        << first + startAt(500) + step(600, 1) + QStringList{ev(1000, "send")} + step(1600, 2) +
               QStringList{ev(3600, "close")};
    // The request due at 1000 goes out before the press is handled, so it is no longer pending and
    // the press brings another at 2000. The second step, due at 1100, is replaced by a new first
    // step at that same time.
    QTest::newRow("second press at 1000: second request")
        << QList<qint64>{0, 1000}
        << first + QStringList{ev(1000, "send")} + startAt(1000) + step(1100, 1) +
               QStringList{ev(2000, "send")} + step(2100, 2) + QStringList{ev(4100, "close")};
    QTest::newRow("second press at 1050")
        << QList<qint64>{0, 1050}
        << first + QStringList{ev(1000, "send")} + startAt(1050) + step(1150, 1) +
               QStringList{ev(2050, "send")} + step(2150, 2) + QStringList{ev(4150, "close")};
    // The second step at 1100 has already begun the 2000 countdown to the close. The new cycle's
    // second step at 2200 finds it running and does not extend it, so the close comes at 3100, not
    // 4200.
    QTest::newRow("second press at 1100: close stays at 3100")
        << QList<qint64>{0, 1100}
        << first + QStringList{ev(1000, "send")} + step(1100, 2) + startAt(1100) + step(1200, 1) +
               QStringList{ev(2100, "send")} + step(2200, 2) + QStringList{ev(3100, "close")};
    QTest::newRow("second press at 1500")
        << QList<qint64>{0, 1500}
        << first + QStringList{ev(1000, "send")} + step(1100, 2) + startAt(1500) + step(1600, 1) +
               QStringList{ev(2500, "send")} + step(2600, 2) + QStringList{ev(3100, "close")};
    // Here the old countdown ends at 3100, between the new cycle's two steps. The second step at
    // 3600 therefore begins a fresh countdown, and a second close follows at 5600.
    QTest::newRow("second press at 2500: dialog shown again after 3100")
        << QList<qint64>{0, 2500}
        << first + QStringList{ev(1000, "send")} + step(1100, 2) + startAt(2500) + step(2600, 1) +
               QStringList{ev(3100, "close"), ev(3500, "send")} + step(3600, 2) +
               QStringList{ev(5600, "close")};
    QTest::newRow("second press at 3100: a whole new cycle")
        << QList<qint64>{0, 3100}
        << first + QStringList{ev(1000, "send")} + step(1100, 2) + QStringList{ev(3100, "close")} +
               startAt(3100) + step(3200, 1) + QStringList{ev(4100, "send")} + step(4200, 2) +
               QStringList{ev(6200, "close")};
    // The press at 500 leaves the request at 1000, but the one at 1500 comes after it and adds
    // another at 2500. The second step due at 1600 never happens; that moment becomes a first
    // step, so the close waits until 2600 + 2000 = 4600.
    QTest::newRow("three presses")
        << QList<qint64>{0, 500, 1500}
        << first + startAt(500) + step(600, 1) + QStringList{ev(1000, "send")} + startAt(1500) +
               step(1600, 1) + QStringList{ev(2500, "send")} + step(2600, 2) +
               QStringList{ev(4600, "close")};
}

void TestDiscoveryCycle::timeline()
{
    QFETCH(QList<qint64>, presses);
    QFETCH(QStringList, expected);

    ManualClock clock;
    ManualTimer timer1(clock), timer2(clock), timer3(clock);
    LoggingActions actions(clock);
    DiscoveryCycle cycle(timer1, timer2, timer3, actions);
    // The callbacks are set after the cycle is built because they refer to it, while its
    // constructor needs the timers.
    timer1.onTimer = [&] { cycle.stepTick(); };
    timer2.onTimer = [&] { cycle.closeTick(); };
    timer3.onTimer = [&] { cycle.requestTick(); };

    for (const qint64 at : presses) {
        // Ticks due up to and including the press time run first, which is why the row for 1000
        // has "send" ahead of the second "clear".
        clock.advanceTo(at);
        cycle.start();
    }
    // Far beyond the latest expected event at 6200, so a timer left running would add lines and
    // break the comparison.
    clock.advanceTo(20000);

    QCOMPARE(actions.log, expected);
    QVERIFY(!timer1.enabled());
    QVERIFY(!timer2.enabled());
    QVERIFY(!timer3.enabled());
    // Finishing does not reset the bar; it rests at 2 until another press sets it to 0.
    QCOMPARE(cycle.barPosition(), 2);
}

void TestDiscoveryCycle::failedSendKeepsTheCycleGoing()
{
    ManualClock clock;
    ManualTimer timer1(clock), timer2(clock), timer3(clock);
    LoggingActions actions(clock);
    actions.failSend = true;
    DiscoveryCycle cycle(timer1, timer2, timer3, actions);
    QStringList errors;
    timer1.onTimer = [&] { cycle.stepTick(); };
    timer2.onTimer = [&] { cycle.closeTick(); };
    // The exception leaves requestTick, so it is caught here; otherwise it would pass out of the
    // clock's advance and end the replay at 1000.
    timer3.onTimer = [&] {
        try {
            cycle.requestTick();
        } catch (const std::exception &e) {
            errors << QString::fromUtf8(e.what());
        }
    };
    cycle.start();
    clock.advanceTo(20000);
    // Exactly one error also shows that the request is not repeated: a timer left enabled after
    // the failure would fire again before 20000.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(actions.log, startAt(0) + step(100, 1) + QStringList{ev(1000, "send")} +
                              step(1100, 2) + QStringList{ev(3100, "close")});
}

// The production timer on the real clock. Only lower bounds and wide upper bounds are
// checked, so a loaded machine delays but never fails it.
void TestDiscoveryCycle::classicTimerRules()
{
    {
        // Enabling an enabled timer and writing the same interval keep the countdown.
        ClassicTimer timer(1000);
        int ticks = 0;
        timer.onTimer = [&] {
            // Disabling the timer inside its own tick makes it fire once, so the count cannot pass
            // 1 while the test is waiting for it.
            timer.setEnabled(false);
            ++ticks;
        };
        QElapsedTimer clock;
        // Started before the timer is enabled, so the measured time covers the whole countdown and
        // the lower bound holds.
        clock.start();
        timer.setEnabled(true);
        QTest::qWait(700);
        timer.setEnabled(true);
        timer.setInterval(1000);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 10000);
        const qint64 elapsed = clock.elapsed();
        // A restart at 700 ms would tick at 1700 ms.
        QVERIFY2(elapsed >= 990, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 1600, qPrintable(QString::number(elapsed)));
    }
    {
        // A new interval restarts an enabled timer from the moment it is set.
        ClassicTimer timer(1000);
        int ticks = 0;
        timer.onTimer = [&] {
            timer.setEnabled(false);
            ++ticks;
        };
        QElapsedTimer clock;
        clock.start();
        timer.setEnabled(true);
        QTest::qWait(400);
        // Read just before the change, so the restarted countdown cannot begin earlier than this
        // mark.
        const qint64 changedAt = clock.elapsed();
        timer.setInterval(800);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 10000);
        // With the change near 400, a restart ticks near 1200. Keeping the old countdown would
        // tick near 1000, short of the required 1190; the 10 ms gap is tolerance for timer
        // rounding.
        QVERIFY(clock.elapsed() >= changedAt + 790);
    }
    {
        // A disabled timer only stores its interval and never ticks.
        ClassicTimer timer(50);
        int ticks = 0;
        timer.onTimer = [&] { ++ticks; };
        timer.setInterval(60);
        QCOMPARE(timer.interval(), 60);
        // Five times the stored interval, enough for several ticks if setting an interval had
        // started the timer.
        QTest::qWait(300);
        QCOMPARE(ticks, 0);
    }
}

} // namespace tqv

QTEST_MAIN(tqv::TestDiscoveryCycle)
#include "tst_discovery_cycle.moc"
