// The device terminal's loopback test through a simulated converter in a private network:
// side A on the converter's serial port (its pseudo-terminal, "Com1" through
// KELVO_COM_PORTS), side B on its Ethernet side; a 1 MB file sent from each side arrives
// whole and "Compare A-B" says identical. Once with the converter as TCP server and side B
// as client, once the other way round.

#include "network_lab.h"

#include "core/serial/port_resolver.h"
#include "core/terminal_model.h"
#include "ui/error_report.h"
#include "ui/untPrincipal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace kelvo {

namespace {

constexpr int kLong = 30000;
constexpr int kTransfer = 120000; // 1 MB through a pty and TCP on a loaded machine

// 1 MB of text with CR LF line breaks, so that loading it changes nothing: 1,000,000 bytes,
// the most the serial side takes in one write.
QByteArray textFile(quint32 seed)
{
    constexpr qsizetype kSize = 1000 * 1000;
    QByteArray text;
    QRandomGenerator rng(seed);
    while (text.size() < kSize) {
        const int len = int(rng.bounded(1, 120));
        for (int i = 0; i < len; ++i)
            text.append(char(rng.bounded(32, 127)));
        text.append("\r\n");
    }
    text.truncate(kSize);
    if (text.endsWith('\r'))
        text.back() = 'x'; // no CR left without its LF
    return text;
}

struct Verdicts {
    Verdicts()
    {
        ErrorReport::setPresenter([this](QWidget *, ErrorReport::Icon icon, const QString &text) {
            (icon == ErrorReport::Icon::Information ? information : errors) << text;
        });
    }
    ~Verdicts() { ErrorReport::setPresenter({}); }
    QStringList information;
    QStringList errors;
};

class Terminal : public TfrmPrincipal {
public:
    Terminal() : TfrmPrincipal(&ComPorts::systemDevice) { show(); }
    template <typename T> T *control(const char *name) const
    {
        return findChild<T *>(QString::fromLatin1(name));
    }
    void click(const char *button) const
    {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
};

} // namespace

class TestTerminalLoopback : public QObject {
    Q_OBJECT

    e2e::ConverterBench m_bench;

    void startSimulator(const QStringList &args)
    {
        QString error;
        QVERIFY2(m_bench.startSimulator(args, &error), qPrintable(error));
    }

    // Sends a file from one side and checks that the other pane gets it whole.
    void sendFileAcross(Terminal &t, Verdicts &v, TerminalModel::Side from, quint32 seed)
    {
        const QByteArray content = textFile(seed);
        const QString path = m_bench.filePath(QStringLiteral("file%1.txt").arg(seed));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), qint64(content.size()));
        f.close();

        const bool fromA = from == TerminalModel::Side::A;
        t.control<QLineEdit>(fromA ? "edt2" : "edt3")->setText(path);
        t.click(fromA ? "btn8" : "btn10");
        const PaneModel &sent =
            fromA ? t.model().pane(TerminalModel::Side::A) : t.model().pane(TerminalModel::Side::B);
        const PaneModel &got =
            fromA ? t.model().pane(TerminalModel::Side::B) : t.model().pane(TerminalModel::Side::A);
        QCOMPARE(sent.bytes(), content);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), content.size(), kTransfer);
        QTest::qWait(300); // nothing more follows
        QCOMPARE(got.size(), content.size());
        QCOMPARE(fromA ? t.model().rxCount(TerminalModel::Side::B)
                       : t.model().rxCount(TerminalModel::Side::A),
                 qint32(content.size()));

        v.information.clear();
        t.click("btn11"); // "Compare A-B"
        QCOMPARE(v.information,
                 QStringList{ErrorReport::withFullStop(TerminalModel::comparisonText(true))});
        QVERIFY2(v.errors.isEmpty(), qPrintable(v.errors.join('\n')));
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bench.setUp(&error), qPrintable(error));
    }
    void cleanup() { m_bench.stopSimulator(); }

    void converterAsServerTerminalAsClient()
    {
        startSimulator({"--ip", "192.168.0.200", "--port", "2051", "--mode", "server"});
        Verdicts v;
        Terminal t;
        // Everything at its default: Com1, TCP client to 192.168.0.200:2051.
        QCOMPARE(t.control<QLineEdit>("medtipaddress")->text(), QStringLiteral("192.168.0.200"));
        QCOMPARE(t.control<QLineEdit>("medtport1")->text(), QStringLiteral("2051"));
        t.click("btn1");
        QVERIFY2(!t.control<QPushButton>("btn1")->isEnabled(),
                 qPrintable(t.statusPanel(0)->text()));
        t.click("btn4");
        QVERIFY(m_bench.simulator()->waitForLog("converter 1: client 192.168.0.100:"));
        QTRY_VERIFY_WITH_TIMEOUT(t.network().isClientConnected(), kLong);

        sendFileAcross(t, v, TerminalModel::Side::A, 1);
        QVERIFY2(!QTest::currentTestFailed(), m_bench.simulator()->output.right(2000).constData());
        sendFileAcross(t, v, TerminalModel::Side::B, 2);
        QVERIFY2(!QTest::currentTestFailed(), m_bench.simulator()->output.right(2000).constData());
        t.click("btn5");
        t.click("btn2");
    }

    void converterAsClientTerminalAsServer()
    {
        startSimulator({"--ip", "192.168.0.200", "--mode", "client", "--remote-ip",
                        e2e::NetworkLab::kToolAddress, "--remote-port", "2050", "--reconnect-ms",
                        "200"});
        Verdicts v;
        Terminal t;
        t.rg1Group()->button(1)->click(); // "TCP server"
        QCOMPARE(t.control<QLineEdit>("medtport2")->text(), QStringLiteral("2050"));
        t.click("btn4");
        QTRY_VERIFY_WITH_TIMEOUT(t.network().isServerListening(), kLong);
        QVERIFY(m_bench.simulator()->waitForLog("converter 1: connected to 192.168.0.100:2050"));
        QTRY_COMPARE_WITH_TIMEOUT(t.network().clientList()->rowCount(), 1, kLong);
        t.click("btn1");
        QVERIFY(!t.control<QPushButton>("btn1")->isEnabled());

        sendFileAcross(t, v, TerminalModel::Side::A, 3);
        QVERIFY2(!QTest::currentTestFailed(), m_bench.simulator()->output.right(2000).constData());
        sendFileAcross(t, v, TerminalModel::Side::B, 4);
        QVERIFY2(!QTest::currentTestFailed(), m_bench.simulator()->output.right(2000).constData());
        t.click("btn5");
        t.click("btn2");
    }
};

int run(int argc, char **argv)
{
    if (const int rc = e2e::enterPrivateNetwork(argc, argv); rc >= 0)
        return rc;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvodeviceterminal"));
    TestTerminalLoopback test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace kelvo

int main(int argc, char **argv)
{
    return kelvo::run(argc, argv);
}

#include "tst_terminal_loopback.moc"
