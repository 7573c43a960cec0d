// The configuration tool against simulated converters in a private network: discovery,
// a change of settings that the converter takes and the next cycle shows, commands that
// reach only the converter they name, and a flood of 300 converters.

#include "network_lab.h"

#include "ui/error_report.h"
#include "ui/key_value_list.h"
#include "ui/mask_edit.h"
#include "ui/untBarraProgressao.h"
#include "ui/untConfiguracoes.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>

namespace tqv {

namespace {

// Upper limit in milliseconds for the waits; they end as soon as their condition holds, so a
// generous value costs time only on failure.
constexpr int kLong = 30000;

// mac(2) gives "02:54:51:56:00:02". The last part is written in decimal with two places, which
// equals hexadecimal up to 9, enough for the three converters addressed here.
QString mac(int k)
{
    return QStringLiteral("02:54:51:56:00:%1").arg(k, 2, 10, QLatin1Char('0'));
}

// The tool's three windows, wired as the program wires them.
struct Tool {
    Tool()
    {
        aguarde = std::make_unique<TfrmAguarde>(&principal);
        config = std::make_unique<TfrmConfiguracoes>(principal.table(), principal.sender());
        principal.setAguarde(aguarde.get());
        principal.setConfiguracoes(config.get());
        // Errors are collected for the test to check. The lambda refers to this object, so the
        // destructor has to put the previous reporter back.
        previous = ErrorReport::setReporter(
            [this](const QString &, const QString &text) { errors << text; });
        // Shown last, so that whatever the window does on showing finds the other two windows set.
        // The tests rely on this alone to fill the list the first time.
        principal.show();
    }
    ~Tool() { ErrorReport::setReporter(previous); }

    KeyValueList *list() const { return principal.deviceList(); }
    // Data rows count from 1, which leaves 0 free for "not listed".
    int rowOf(const QString &key) const
    {
        for (int r = 1; r <= list()->count(); ++r) {
            if (list()->key(r) == key)
                return r;
        }
        return 0;
    }
    // A double click on a device row, as the user opens a converter.
    bool open(const QString &key)
    {
        const int row = rowOf(key);
        if (row == 0)
            return false;
        // The events go to the viewport, where a scrolling widget takes its mouse input, at the
        // middle of the row.
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, list()->rowRect(row).center());
        return config->isVisible() && list()->currentDataRow() == row;
    }
    // Finds a control by object name; a wrong name or a type that does not fit gives null.
    template <typename T> T *control(const char *name) const
    {
        return config->findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *button) const
    {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
    void refresh()
    {
        QTest::mouseClick(principal.findChild<QPushButton *>("btnAtualizar"), Qt::LeftButton);
    }

    // Members are destroyed in reverse order, so the two other windows go before this one, whose
    // table and sender the configuration window uses.
    TfrmPrincipal principal;
    std::unique_ptr<TfrmAguarde> aguarde;
    std::unique_ptr<TfrmConfiguracoes> config;
    QStringList errors;
    ErrorReport::Reporter previous;
};

} // namespace

class TestConfigtoolWorkflow : public QObject {
    Q_OBJECT

    e2e::NetworkLab m_lab;
    // Declared after the lab and so destroyed before it, while the converters' namespace is still
    // held.
    std::unique_ptr<e2e::SimulatorProcess> m_sim;

    void startSimulator(const QStringList &args)
    {
        m_sim.reset();
        QString error;
        m_sim = m_lab.startSimulator(args, &error);
        QVERIFY2(m_sim, qPrintable(error));
    }

private slots:
    void initTestCase()
    {
        QString error;
        // Converters 1 to 3 start at .200 to .202. The .150 address is where the first test moves
        // converter 2; it has to exist beforehand for the converter to be reachable there.
        QVERIFY2(m_lab.setUp({"192.168.0.200", "192.168.0.201", "192.168.0.202", "192.168.0.150"},
                             &error),
                 qPrintable(error));
        QString offender;
        QVERIFY2(e2e::NetworkLab::isolated(&offender), qPrintable("not isolated: " + offender));
    }
    void cleanup() { m_sim.reset(); }

    void findChangeSendAndSeeTheNewValues()
    {
        startSimulator({"--count", "3"});
        QTcpServer remote; // where the converter is sent to connect as a client
        // Listening starts before the change is sent, so the converter finds the port open when it
        // connects.
        QVERIFY(remote.listen(QHostAddress(e2e::NetworkLab::kToolAddress), 2050));

        Tool tool;
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 3, kLong);
        for (int k = 1; k <= 3; ++k) {
            const int row = tool.rowOf(mac(k));
            QVERIFY2(row > 0, qPrintable(mac(k)));
            // Converter k has the address 199 + k: 200 for the first, 202 for the third.
            QCOMPARE(tool.list()->value(row), QStringLiteral("192.168.0.%1").arg(199 + k));
        }

        QVERIFY(tool.open(mac(2)));
        QCOMPARE(tool.control<MaskEdit>("medtMACAdd")->text(), mac(2));
        tool.control<MaskEdit>("medtLocIPAdd")->setText("192.168.0.150");
        tool.control<MaskEdit>("medtLocPor")->setText("3001");
        tool.control<QComboBox>("cbbOpeMod")->setCurrentIndex(1);    // client
        tool.control<QComboBox>("cbbSerBauRat")->setCurrentIndex(6); // 115200
        tool.control<MaskEdit>("medtRemIPAdd")->setText(e2e::NetworkLab::kToolAddress);
        tool.control<MaskEdit>("medtRemPor")->setText("2050");
        tool.click("btnOk");
        QVERIFY(!tool.config->isVisible());
        QVERIFY2(tool.errors.isEmpty(), qPrintable(tool.errors.join('\n')));

        QVERIFY(m_sim->waitForLog("configuration record for converter 2 (" + mac(2).toLatin1()));
        // Counted over the whole log: a second converter that took the record as well would make
        // it 2.
        QCOMPARE(m_sim->countLines("configuration record"), 1);
        QVERIFY(m_sim->output.contains("ip 192.168.0.150 port 3001"));
        // The converter took client mode: it connects to us.
        QTRY_VERIFY_WITH_TIMEOUT(remote.hasPendingConnections(), kLong);
        // Until the next cycle the list keeps the old address.
        QCOMPARE(tool.list()->value(tool.rowOf(mac(2))), QStringLiteral("192.168.0.201"));

        tool.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 3, kLong);
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->value(tool.rowOf(mac(2))),
                                  QStringLiteral("192.168.0.150"), kLong);
        // The neighbours must come through the change with their old addresses.
        QCOMPARE(tool.list()->value(tool.rowOf(mac(1))), QStringLiteral("192.168.0.200"));
        QCOMPARE(tool.list()->value(tool.rowOf(mac(3))), QStringLiteral("192.168.0.202"));

        // Reopened, the window shows what the converter now announces.
        QTRY_VERIFY_WITH_TIMEOUT(!tool.aguarde->isVisible(), kLong);
        QVERIFY(tool.open(mac(2)));
        // Blanks are removed before the comparison, so padding by the edit mask does not matter.
        QCOMPARE(tool.control<MaskEdit>("medtLocIPAdd")->text().remove(' '),
                 QStringLiteral("192.168.0.150"));
        QCOMPARE(tool.control<MaskEdit>("medtLocPor")->text().trimmed(), QStringLiteral("3001"));
        QCOMPARE(tool.control<QComboBox>("cbbOpeMod")->currentIndex(), 1);
        QCOMPARE(tool.control<QComboBox>("cbbSerBauRat")->currentIndex(), 6);
        tool.click("btnCancelar");
    }

    // Open TCP connections serve as witnesses: the converter that is restarted or changed drops
    // its own, while those of the others must stay up.
    void restartAndDefaultReachOnlyTheNamedConverter()
    {
        startSimulator({"--count", "3"});
        Tool tool;
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 3, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!tool.aguarde->isVisible(), kLong);

        QTcpSocket links[3];
        for (int k = 0; k < 3; ++k) {
            links[k].connectToHost(QHostAddress(QStringLiteral("192.168.0.%1").arg(200 + k)), 2051);
            QVERIFY(links[k].waitForConnected(kLong));
        }
        // A connection can count as made before the simulator has accepted it; this line shows
        // that it has taken the one to converter 3.
        QVERIFY(m_sim->waitForLog("converter 3: client"));

        QVERIFY(tool.open(mac(2)));
        tool.click("btnReset");
        QVERIFY(!tool.config->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(links[1].state(), QAbstractSocket::UnconnectedState, kLong);
        QVERIFY(m_sim->waitForLog("restart command for converter 2 (" + mac(2).toLatin1()));
        // That nothing happens cannot be waited for, so a restart that went astray gets half a
        // second to break the other connections.
        QTest::qWait(500);
        QCOMPARE(links[0].state(), QAbstractSocket::ConnectedState);
        QCOMPARE(links[2].state(), QAbstractSocket::ConnectedState);
        QCOMPARE(m_sim->countLines("restart command"), 1);

        // Converter 3 is given another port, then sent back to its factory settings.
        QVERIFY(tool.open(mac(3)));
        // Any port other than 2051 would do. Without a change first, the return to 2051 checked
        // below would prove nothing.
        tool.control<MaskEdit>("medtLocPor")->setText("3003");
        tool.click("btnOk");
        QVERIFY(m_sim->waitForLog("configuration record for converter 3"));
        QTRY_COMPARE_WITH_TIMEOUT(links[2].state(), QAbstractSocket::UnconnectedState, kLong);
        QVERIFY(tool.open(mac(3)));
        tool.click("btnDefault");
        QVERIFY(m_sim->waitForLog("factory-default command for converter 3 (" + mac(3).toLatin1()));
        QCOMPARE(m_sim->countLines("factory-default command"), 1);
        QCOMPARE(links[0].state(), QAbstractSocket::ConnectedState);

        tool.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 3, kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!tool.aguarde->isVisible(), kLong);
        QVERIFY(tool.open(mac(3)));
        QCOMPARE(tool.control<MaskEdit>("medtLocPor")->text().trimmed(), QStringLiteral("2051"));
        tool.click("btnCancelar");
        QTcpSocket back;
        back.connectToHost(QHostAddress("192.168.0.202"), 2051);
        // The port is tried as well as read: the converter must really listen on 2051 again.
        QVERIFY(back.waitForConnected(kLong));
        QVERIFY2(tool.errors.isEmpty(), qPrintable(tool.errors.join('\n')));
    }

    // 300 converters answer but the list stops at 255, so 45 answers must be dropped without an
    // error or a frozen window.
    void threeHundredConvertersFillTheTableAndTheWindowKeepsUp()
    {
        startSimulator({"--count", "300", "--port-step", "1", "--port", "20000"});
        // The event loop's longest pause while the answers pour in.
        QElapsedTimer beat;
        qint64 longest = 0;
        QTimer heart;
        heart.setInterval(20);
        // A tick comes about every 20 ms while the loop is free. If the loop is blocked for 400
        // ms, the next tick is late and restart() returns about 400.
        QObject::connect(&heart, &QTimer::timeout,
                         [&] { longest = qMax(longest, beat.restart()); });
        // Started before the windows are built, so time lost in creating and showing them counts
        // too.
        beat.start();
        heart.start();

        Tool tool;
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 255, kLong);
        // Shows that all 300 answers were sent, so the list stopped at 255 because of its limit
        // and not for want of answers.
        QVERIFY(m_sim->waitForLog("300 announcement(s)"));
        QTest::qWait(1500); // the rest of the answers come and are not listed
        QCOMPARE(tool.list()->count(), 255);
        qInfo() << "longest event-loop pause" << longest << "ms";
        QVERIFY2(longest < 1500, qPrintable(QString::number(longest)));

        // Still working: a new cycle empties the list and fills it again.
        tool.refresh();
        // Checked straight after the click, before the event loop can bring many new answers: the
        // cycle must empty the list first.
        QVERIFY(tool.list()->count() < 255);
        QTRY_COMPARE_WITH_TIMEOUT(tool.list()->count(), 255, kLong);
        QVERIFY(tool.principal.isVisible());
        QVERIFY2(tool.errors.isEmpty(), qPrintable(tool.errors.join('\n')));
    }
};

int run(int argc, char **argv)
{
    // Comes before QApplication because a successful start replaces the whole process. Inside the
    // namespace the result is -1 and the tests go on; 0 or more is the exit code to return.
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
    TestConfigtoolWorkflow test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace tqv

int main(int argc, char **argv)
{
    return tqv::run(argc, argv);
}

#include "tst_configtool_workflow.moc"
