// The main window with its wait dialog and configuration window, on the offscreen platform,
// sending to a loopback socket and listening on a free loopback port.
#include "tests/window_test_support.h"
#include "ui/key_value_list.h"
#include "ui/untBarraProgressao.h"
#include "ui/untConfiguracoes.h"
#include "ui/untPrincipal.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tqv {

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

// 64-byte datagrams to a loopback port as fast as one thread can send them, for a bounded
// time, from plain system calls so that nothing of Qt's runs on the sending side.
class Flood {
public:
    Flood(quint16 port, std::chrono::milliseconds length)
    {
        m_thread = std::thread([this, port, length] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
                return;
            // Batches of datagrams per system call: the fastest a single sender gets.
            constexpr int kBatch = 64;
            char payload[64] = {};
            iovec iov{payload, sizeof payload};
            mmsghdr batch[kBatch] = {};
            for (mmsghdr &m : batch) {
                m.msg_hdr.msg_iov = &iov;
                m.msg_hdr.msg_iovlen = 1;
            }
            const auto end = std::chrono::steady_clock::now() + length;
            while (!m_stop && std::chrono::steady_clock::now() < end) {
                const int n = ::sendmmsg(fd, batch, kBatch, 0);
                if (n > 0)
                    m_sent += n;
            }
            ::close(fd);
        });
    }
    ~Flood() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long long sent() const { return m_sent; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_sent{0};
};

// Gives this process's UDP socket bound to the port a deep receive queue. Between the time
// slices of a busy machine the senders pause now and then; a default queue (a few hundred
// small datagrams) is read empty within such a pause, a deep one is not, so the flood
// reaches the listener without a break, as it does on an idle machine.
bool deepenReceiveQueue(quint16 port)
{
    const QStringList fds =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port)
            continue;
        const int bytes = 16 << 20;
        return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0 ||
               ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }
    return false;
}

// When a window was last shown and hidden, in milliseconds on one clock.
class VisibilityClock : public QObject {
public:
    VisibilityClock(QWidget *watched, const QElapsedTimer &clock) : m_clock(clock)
    {
        watched->installEventFilter(this);
    }
    qint64 shownAt = -1;
    qint64 hiddenAt = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            shownAt = m_clock.elapsed();
        else if (event->type() == QEvent::Hide)
            hiddenAt = m_clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

} // namespace

class TestPrincipal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void undisturbedCycleAndAnnouncements();
    void datagramLengths_data();
    void datagramLengths();
    void waitDialogPlacement();
    void selection();
    void onlyTheLeftButtonSelects_data();
    void onlyTheLeftButtonSelects();
    void doubleClick();
    void refreshLeavesTheOpenWindowAlone();
    void takenPortShowsTheErrorAndNoCycle();
    void failedRequestKeepsTheCycle();
    void floodKeepsTheCycleOnTime();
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

void TestPrincipal::datagramLengths_data()
{
    QTest::addColumn<QList<QByteArray>>("datagrams"); // sent before device 7 announces
    QTest::addColumn<QStringList>("keys");            // the rows then, device 7's last
    const QString seven = QStringLiteral("00:1A:2B:3C:4D:07");
    const QByteArray one = device(1).bytes();
    const QByteArray foreign = device(2).bytes("TQ-VD");
    QTest::newRow("three 8192-byte datagrams of zeros")
        << QList<QByteArray>(3, QByteArray(8192, '\0')) << QStringList{seven};
    QTest::newRow("two announcements in one datagram")
        << QList<QByteArray>{one + device(2).bytes()} << QStringList{seven};
    QTest::newRow("130 bytes: an announcement and 65 zeros")
        << QList<QByteArray>{one + QByteArray(65, '\0')} << QStringList{seven};
    // Up to one record and a bit, today's handling stays, foreign magic included.
    QTest::newRow("129 bytes") << QList<QByteArray>{one + QByteArray(64, '\xff')}
                               << QStringList{QStringLiteral("00:1A:2B:3C:4D:01"), seven};
    QTest::newRow("foreign magic, 100 bytes")
        << QList<QByteArray>{foreign + QByteArray(35, '\0')} << QStringList{QString(), seven};
    QTest::newRow("64 bytes") << QList<QByteArray>{one.left(64)} << QStringList{seven};
}

void TestPrincipal::datagramLengths()
{
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QStringList, keys);
    start(); // showing the window starts a cycle, as "Atualizar" does
    QCOMPARE(m_list->count(), 0);
    const quint16 port = m_program->principal.listener().boundPort();
    for (const QByteArray &datagram : datagrams)
        m_device->announce(datagram, port);
    // One socket to one socket on loopback keeps the order: once device 7 is listed, every
    // datagram before it has been handled.
    m_device->announce(device(7).bytes(), port);
    QTRY_COMPARE_WITH_TIMEOUT(m_list->key(m_list->count()), keys.last(), 10000);
    QCOMPARE(m_list->count(), keys.size());
    QCOMPARE(m_program->principal.table().qtdEquipamentos(), keys.size());
    for (int k = 1; k <= keys.size(); ++k)
        QCOMPARE(m_list->key(k), keys[k - 1]);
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

void TestPrincipal::onlyTheLeftButtonSelects_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("twice");
    // The row that is current and selected after the click on row 4, with row 2 selected.
    QTest::addColumn<int>("selected");
    QTest::newRow("left") << Qt::LeftButton << false << 4;
    QTest::newRow("right") << Qt::RightButton << false << 2;
    QTest::newRow("middle") << Qt::MiddleButton << false << 2;
    QTest::newRow("back") << Qt::BackButton << false << 2;
    QTest::newRow("right double click") << Qt::RightButton << true << 2;
    QTest::newRow("middle double click") << Qt::MiddleButton << true << 2;
}

void TestPrincipal::onlyTheLeftButtonSelects()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, twice);
    QFETCH(int, selected);
    start();
    DeviceTable &table = m_program->principal.table();
    listDevices(5);
    clickRow(2);
    QCOMPARE(table.equipamentoSelecionado(), 2);

    const QPoint row4 = m_list->rowRect(4).center();
    if (twice)
        QTest::mouseDClick(m_list->viewport(), button, {}, row4);
    else
        QTest::mouseClick(m_list->viewport(), button, {}, row4);
    QCOMPARE(m_list->currentDataRow(), selected);
    QCOMPARE(table.equipamentoSelecionado(), selected);
    QVERIFY(!m_program->configuracoes.isVisible());
    // "Enviar" would go to the selected slot, so the highlight must show the same row.
    QCOMPARE(m_list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(m_list->selectionModel()->selectedRows().first().row() + 1, selected);

    // The keyboard still moves the selection.
    m_list->setFocus();
    QTest::keyClick(m_list, Qt::Key_Down);
    QCOMPARE(table.equipamentoSelecionado(), selected + 1);
    QVERIFY(m_errors->texts.isEmpty());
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
    QVERIFY(!m_program->principal.listener().active());

    // Once the port is free, "Atualizar" is all it takes for answers to come in.
    const quint16 port = holder.localPort();
    holder.close();
    QTest::mouseClick(m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar")),
                      Qt::LeftButton);
    QVERIFY(m_program->principal.listener().active());
    QCOMPARE(m_program->principal.listener().boundPort(), port);
    m_list = m_program->principal.deviceList();
    listDevices(1);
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

void TestPrincipal::floodKeepsTheCycleOnTime()
{
    start();
    waitForCycleEnd();
    QElapsedTimer clock;
    VisibilityClock dialog(&m_program->aguarde, clock);
    QVERIFY(deepenReceiveQueue(m_program->principal.listener().boundPort()));
    Flood flood(m_program->principal.listener().boundPort(), std::chrono::milliseconds(4000));
    // The flood gets going while the event loop does not run, so that the cycle surely
    // starts inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.start();
    QTest::mouseClick(m_program->principal.findChild<QPushButton *>(QStringLiteral("btnAtualizar")),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog.hiddenAt >= 0, 15000);
    flood.stop();
    qInfo("flood: %lld datagrams; dialog shown at %lld ms, closed at %lld ms", flood.sent(),
          dialog.shownAt, dialog.hiddenAt);
    QVERIFY(flood.sent() > 1000);
    QVERIFY2(dialog.shownAt >= 90 && dialog.shownAt <= 300,
             qPrintable(QString::number(dialog.shownAt)));
    QVERIFY2(dialog.hiddenAt >= 3090 && dialog.hiddenAt <= 3300,
             qPrintable(QString::number(dialog.hiddenAt)));
    QVERIFY(m_errors->texts.isEmpty());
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

} // namespace tqv

QTEST_MAIN(tqv::TestPrincipal)
#include "tst_principal.moc"
