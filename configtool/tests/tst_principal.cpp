// The main window with its wait dialog and configuration window, on the offscreen platform,
// sending to a loopback socket and listening on a free loopback port.
#include "key_value_list.h"
#include "untBarraProgressao.h"
#include "untConfiguracoes.h"
#include "untPrincipal.h"
#include "window_test_support.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

namespace {

// The three windows wired as the program wires them.
struct Program {
    explicit Program(const NetworkSettings &network)
        : principal(network), aguarde(&principal),
          configuracoes(principal.table(), principal.sender())
    {
        principal.setAguarde(&aguarde);
        principal.setConfiguracoes(&configuracoes);
    }
    TfrmPrincipal principal;
    TfrmAguarde aguarde;
    TfrmConfiguracoes configuracoes;
};

Announcement device(int n)
{
    Announcement a;
    a.mac = QByteArray::fromHex("001A2B3C4D00");
    a.mac[5] = char(n);
    a.ip = QByteArray::fromHex("0A000000");
    a.ip[3] = char(n);
    return a;
}

} // namespace

class TestPrincipal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void undisturbedCycleAndAnnouncements();
    void waitDialogPlacement();
    void selection();
    void doubleClick();
    void refreshLeavesTheOpenWindowAlone();
    void takenPortShowsTheErrorAndNoCycle();
    void failedRequestKeepsTheCycle();
    void closingEndsEverything();

private:
    NetworkSettings network(quint16 toolPort = 0) const;
    void start();
    void waitForCycleEnd();
    // Announces n devices and waits until they are listed.
    void listDevices(int n);
    void clickRow(int row);

    DeviceSide *m_device = nullptr;
    CollectedErrors *m_errors = nullptr;
    Program *m_program = nullptr;
    KeyValueList *m_list = nullptr;
};

void TestPrincipal::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
}

void TestPrincipal::init()
{
    m_errors = new CollectedErrors;
    m_device = new DeviceSide;
}

void TestPrincipal::cleanup()
{
    delete m_program;
    m_program = nullptr;
    delete m_device;
    delete m_errors;
}

NetworkSettings TestPrincipal::network(quint16 toolPort) const
{
    NetworkSettings n;
    n.destination = QHostAddress::LocalHost;
    n.devicePort = m_device->port();
    n.listenAddress = QHostAddress::LocalHost;
    n.toolPort = toolPort;
    return n;
}

void TestPrincipal::start()
{
    m_program = new Program(network());
    m_list = m_program->principal.deviceList();
    m_program->principal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_program->principal));
    QVERIFY(m_program->principal.listener().boundPort() != 0);
}

void TestPrincipal::waitForCycleEnd()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_program->aguarde.isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_program->aguarde.isVisible(), 15000);
}

void TestPrincipal::listDevices(int n)
{
    const int before = m_list->count();
    for (int i = 1; i <= n; ++i)
        m_device->announce(device(i).bytes(), m_program->principal.listener().boundPort());
    QTRY_COMPARE_WITH_TIMEOUT(m_list->count(), before + n, 10000);
}

void TestPrincipal::clickRow(int row)
{
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(row).center());
}

void TestPrincipal::layout()
{
    start();
    TfrmPrincipal &w = m_program->principal;
    QCOMPARE(w.windowTitle(), QStringLiteral("TQ-V Ethernet Config - Versão 1.0.0.5, Powered by "
                                             "Kelvo, www.kelvo.example"));
    QCOMPARE(w.clientSize(), QSize(624, 422));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    auto *button = w.findChild<QPushButton *>(QStringLiteral("btnAtualizar"));
    QCOMPARE(button->text(), QStringLiteral("Atualizar"));
    QCOMPARE(button->toolTip(),
             QStringLiteral("Atualizar lista de equipamentos presentes na rede"));
    QCOMPARE(button->geometry(), QRect(6, 8, 75, 25));
    QCOMPARE(button->parentWidget()->width(), 86);
    const QList<QAction *> menus = w.menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    QCOMPARE(menus.first()->text(), QStringLiteral("Arquivo"));
    QCOMPARE(menus.first()->menu()->actions().first()->text(), QStringLiteral("&Sair"));
    QCOMPARE(w.statusBar()->height(), 19);
    QCOMPARE(m_list->horizontalHeaderItem(0)->text(), QStringLiteral("Endereço MAC"));
    QCOMPARE(m_list->horizontalHeaderItem(1)->text(), QStringLiteral("Endereço IP"));

    TfrmAguarde &a = m_program->aguarde;
    QCOMPARE(a.windowTitle(), QStringLiteral("Aguarde..."));
    QCOMPARE(a.size(), QSize(292, 66));
    QCOMPARE(a.progressBar()->maximum(), 2);
    QCOMPARE(a.findChild<QLabel *>()->text(),
             QStringLiteral("Aguarde, localizando equipamentos na rede..."));
    QVERIFY(!a.isModal());
}

void TestPrincipal::undisturbedCycleAndAnnouncements()
{
    QElapsedTimer clock;
    clock.start();
    start();
    // Right after start-up the blank row is current, but nothing has been selected.
    QCOMPARE(m_list->count(), 0);
    QCOMPARE(m_list->currentDataRow(), 1);
    QCOMPARE(m_program->principal.table().equipamentoSelecionado(), 0);

    QList<int> bars;
    connect(m_program->aguarde.progressBar(), &QProgressBar::valueChanged, this,
            [&bars](int v) { bars << v; });
    QTRY_VERIFY_WITH_TIMEOUT(m_program->aguarde.isVisible(), 10000);
    // The discovery request: five bytes, no terminator, about a second after the start.
    const QByteArray request = m_device->next();
    QCOMPARE(request, QByteArray("TQ-VL"));
    QVERIFY(clock.elapsed() >= 990);
    QTRY_VERIFY_WITH_TIMEOUT(!m_program->aguarde.isVisible(), 15000);
    QVERIFY(clock.elapsed() >= 3090);
    QCOMPARE(bars, (QList<int>{1, 2}));
    QVERIFY(m_device->silentFor(200));
    QCOMPARE(m_list->count(), 0);

    // Announcements are listed whenever they come; one device answering twice takes two rows.
    listDevices(2);
    m_device->announce(device(1).bytes(), m_program->principal.listener().boundPort());
    QTRY_COMPARE(m_list->count(), 3);
    QCOMPARE(m_program->principal.table().qtdEquipamentos(), 3);
    QCOMPARE(m_list->key(1), QStringLiteral("00:1A:2B:3C:4D:01"));
    QCOMPARE(m_list->value(2), QStringLiteral("10.0.0.2"));
    QCOMPARE(m_list->key(3), QStringLiteral("00:1A:2B:3C:4D:01"));
    QVERIFY(m_errors->texts.isEmpty());
}

void TestPrincipal::waitDialogPlacement()
{
    start();
    TfrmAguarde &a = m_program->aguarde;
    QTRY_VERIFY_WITH_TIMEOUT(a.isVisible(), 10000);
    // First appearance: centred on the screen.
    const QPoint centred = a.screen()->availableGeometry().center() - a.rect().center();
    QCOMPARE(a.pos(), centred);
    QTRY_VERIFY_WITH_TIMEOUT(!a.isVisible(), 15000);

    // Later appearances: over the main window, wherever it is.
    m_program->principal.move(40, 30);
    QTest::mouseClick(m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar")),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(a.isVisible(), 10000);
    QCOMPARE(a.pos(), m_program->principal.frameGeometry().topLeft() + QPoint(166, 178));
    waitForCycleEnd();
}

void TestPrincipal::selection()
{
    start();
    waitForCycleEnd();
    DeviceTable &table = m_program->principal.table();
    listDevices(6);
    QCOMPARE(table.equipamentoSelecionado(), 0);
    clickRow(5);
    QCOMPARE(table.equipamentoSelecionado(), 5);
    // Appends do not move the selection.
    listDevices(1);
    QCOMPARE(m_list->currentDataRow(), 5);
    QCOMPARE(table.equipamentoSelecionado(), 5);

    // "Atualizar" empties the list and makes row 1 current, which is reported.
    auto *refresh = m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar"));
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(m_list->count(), 0);
    QCOMPARE(table.qtdEquipamentos(), 0);
    QCOMPARE(m_list->currentDataRow(), 1);
    QCOMPARE(table.equipamentoSelecionado(), 1);

    // With row 1 current the selection keeps its value, even one set by hand.
    table.setEquipamentoSelecionado(4);
    QTest::mouseClick(refresh, Qt::LeftButton);
    QCOMPARE(table.equipamentoSelecionado(), 4);
    // A keyboard move is reported too.
    listDevices(3);
    m_list->setFocus();
    QTest::keyClick(m_list, Qt::Key_Down);
    QCOMPARE(table.equipamentoSelecionado(), 2);
    waitForCycleEnd();
}

void TestPrincipal::doubleClick()
{
    start();
    waitForCycleEnd();
    TfrmConfiguracoes &config = m_program->configuracoes;
    // Nothing selected yet: a double click names no slot and opens nothing.
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(30, 200));
    QTest::mouseDClick(m_list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
    QVERIFY(!config.isVisible());
    QVERIFY(m_errors->texts.isEmpty());

    listDevices(3);
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(2).center());
    QVERIFY(config.isVisible());
    auto *mac = config.findChild<QLineEdit *>(QStringLiteral("medtMACAdd"));
    QCOMPARE(mac->text(), QStringLiteral("00:1A:2B:3C:4D:02"));

    // Already open: the second row's double click only brings it to the front, unchanged.
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(3).center());
    QCOMPARE(m_program->principal.table().equipamentoSelecionado(), 3);
    QCOMPARE(mac->text(), QStringLiteral("00:1A:2B:3C:4D:02"));
    // Any double click opens once a row has been reported, the title row's too.
    config.close();
    QTest::mouseDClick(m_list->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(30, 5));
    QVERIFY(config.isVisible());
    QCOMPARE(mac->text(), QStringLiteral("00:1A:2B:3C:4D:03"));
    QVERIFY(m_errors->texts.isEmpty());
}

void TestPrincipal::refreshLeavesTheOpenWindowAlone()
{
    start();
    waitForCycleEnd();
    listDevices(2);
    QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, m_list->rowRect(1).center());
    TfrmConfiguracoes &config = m_program->configuracoes;
    QVERIFY(config.isVisible());
    auto *ip = config.findChild<QLineEdit *>(QStringLiteral("medtLocIPAdd"));
    QCOMPARE(ip->text(), QStringLiteral("10 .0  .0  .1  "));
    QTest::mouseClick(m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar")),
                      Qt::LeftButton);
    Announcement changed = device(1);
    changed.ip = QByteArray::fromHex("0A0000FE");
    m_device->announce(changed.bytes(), m_program->principal.listener().boundPort());
    QTRY_COMPARE(m_list->count(), 1);
    QCOMPARE(m_list->value(1), QStringLiteral("10.0.0.254"));
    QVERIFY(config.isVisible());
    QCOMPARE(ip->text(), QStringLiteral("10 .0  .0  .1  "));
    waitForCycleEnd();
}

void TestPrincipal::takenPortShowsTheErrorAndNoCycle()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    m_program = new Program(network(holder.localPort()));
    m_program->principal.show();
    QVERIFY(m_program->principal.isVisible());
    QCOMPARE(m_errors->texts, QStringList{QStringLiteral(
                                  "Could not bind socket. Address and port are already in use.")});
    QCOMPARE(m_errors->captions, QStringList{QStringLiteral("TQ-V Ethernet Config")});
    // No cycle: no dialog and no request.
    QVERIFY(m_device->silentFor(1500));
    QVERIFY(!m_program->aguarde.isVisible());
    // The sender stayed active, so "Atualizar" still sends.
    QVERIFY(m_program->principal.sender().active());
    QTest::mouseClick(m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar")),
                      Qt::LeftButton);
    QCOMPARE(m_device->next(), QByteArray("TQ-VL"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_program->aguarde.isVisible(), 15000);
    QCOMPARE(m_errors->texts.size(), 1);
}

void TestPrincipal::failedRequestKeepsTheCycle()
{
    // Port 0 is refused by the system for every send.
    NetworkSettings n = network();
    n.devicePort = 0;
    m_program = new Program(n);
    QElapsedTimer clock;
    clock.start();
    m_program->principal.show();
    QTRY_COMPARE_WITH_TIMEOUT(m_errors->texts.size(), 1, 10000);
    QVERIFY2(m_errors->texts.first().startsWith(QStringLiteral("Socket Error # ")),
             qPrintable(m_errors->texts.first()));
    QCOMPARE(m_errors->captions.first(), QStringLiteral("TQ-V Ethernet Config"));
    // The cycle goes on: bar 2 and the dialog closes on time.
    QTRY_COMPARE_WITH_TIMEOUT(m_program->aguarde.progressBar()->value(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_program->aguarde.isVisible(), 15000);
    QVERIFY(clock.elapsed() >= 3090);
}

void TestPrincipal::closingEndsEverything()
{
    start();
    QSignalSpy closed(&m_program->principal, &TfrmPrincipal::closed);
    QTRY_VERIFY_WITH_TIMEOUT(m_program->aguarde.isVisible(), 10000);
    // "Arquivo" > "&Sair" in the middle of the cycle.
    m_program->principal.findChild<QAction *>(QStringLiteral("Sair1"))->trigger();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_program->principal.isVisible());
    QVERIFY(!m_program->aguarde.isVisible());
    QVERIFY(!m_program->principal.sender().active());
    QVERIFY(!m_program->principal.listener().active());
    // Nothing of the cycle outlives the window.
    QVERIFY(m_device->silentFor(1500));
    QVERIFY(!m_program->aguarde.isVisible());
    QVERIFY(m_errors->texts.isEmpty());
}

QTEST_MAIN(TestPrincipal)
#include "tst_principal.moc"
