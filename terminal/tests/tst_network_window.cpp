// Side B of the real window on the offscreen platform, against loopback peers, and a socat
// stand-in converter (a pseudo-terminal bridged to a TCP port) for the loopback between sides.
#include "tests/test_file.h"
#include "ui/error_report.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>

namespace kelvo {

using Side = TerminalModel::Side;

namespace {
// Upper limit in milliseconds, not a pause: the waits built on it end as soon as their condition
// holds, so only a failing test spends the full 15 seconds.
constexpr int Wait = 15000;

struct Box {
    ErrorReport::Icon icon;
    QString text;
};

// The window with every message box recorded instead of shown, and panel 1's texts logged.
class Fixture {
public:
    // The default resolver returns an empty path for every port, so a test that leaves side A
    // alone names no serial device. converterLoopback passes its own to map port 1 to a
    // pseudo-terminal.
    explicit Fixture(SerialChannel::DeviceResolver resolver = [](int) { return QString(); })
        : window(std::move(resolver))
    {
        // The presenter is set without any object, so it is shared by the whole process, and the
        // lambda captures this fixture. Use one Fixture at a time. The window member is already
        // built by now, so only boxes raised from here on are recorded.
        ErrorReport::setPresenter([this](QWidget *, ErrorReport::Icon icon, const QString &text) {
            boxes.push_back({icon, text});
        });
        // Texts are appended in the order they are emitted, which lets tests compare the whole
        // sequence rather than just the text the panel ends on.
        QObject::connect(&window.model(), &TerminalModel::statusTextChanged, &window,
                         [this](int panel, const QString &text) {
                             if (panel == 1)
                                 status << text;
                         });
        // The window has to be visible before it can be activated or a control can take keyboard
        // focus, which typedTargetAndLongTexts depends on.
        window.show();
    }
    // An empty presenter replaces the lambda, so no later report can call into a fixture that no
    // longer exists.
    ~Fixture() { ErrorReport::setPresenter({}); }

    // Finds a control by object name and type anywhere below the window. A wrong name or a wrong
    // type ends the whole test run through qFatal, so callers use the result without a null check.
    template <typename T> T *get(const char *name) const
    {
        T *w = window.findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QLineEdit *edit(const char *name) const { return get<QLineEdit>(name); }
    QPushButton *button(const char *name) const { return get<QPushButton>(name); }
    QComboBox *clients() const { return get<QComboBox>("cbbclientconnected"); }
    // The mouse events are delivered before the call returns, so whatever the button's handler
    // does directly can be checked on the next line. Only effects that need the event loop have to
    // be waited for.
    void click(const char *name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    // Clicked on the indicator: a radio button takes clicks on its indicator and caption only.
    void mode(int id) const
    {
        // The ids are those of the button group: 0 for TCP client, 1 for TCP server, 2 for UDP.
        // The click lands 6 pixels from the left edge at half height, which is on the indicator.
        QAbstractButton *b = window.rg1Group()->button(id);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
    }
    // Points the TCP client at a local port and presses "Open".
    void openClientTo(quint16 port) const
    {
        // Does not choose a mode: it counts on the window still being in TCP client mode, the one
        // it starts in.
        edit("medtipaddress")->setText("127.0.0.1");
        edit("medtport1")->setText(QString::number(port));
        click("btn4");
    }
    QString panel1() const { return window.statusPanel(1)->text(); }
    QStringList boxTexts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }
    // "Open" off, "Close" on and the mode group locked, or the other way round.
    bool showsOpen() const
    {
        return !button("btn4")->isEnabled() && button("btn5")->isEnabled() &&
               !get<QGroupBox>("rg1")->isEnabled();
    }
    // Not the negation of showsOpen(): if only some of the three controls have switched, both
    // functions return false, so a half-changed window passes neither check.
    bool showsClosed() const
    {
        return button("btn4")->isEnabled() && !button("btn5")->isEnabled() &&
               get<QGroupBox>("rg1")->isEnabled();
    }

    TfrmPrincipal window;
    // Grows for the life of the fixture and is never cleared, so a late check for a size of 1
    // means that no box was added since the first.
    std::vector<Box> boxes;
    // Tests clear this before a step whose own texts they want to compare.
    QStringList status;
};

// Appends to into until it holds size bytes or the time runs out. readAll() may take more than was
// asked for, and then the result is false too, so surplus bytes that arrive with the last chunk
// are caught. With size 0 and an empty buffer it returns true without waiting.
bool readExactly(QTcpSocket *socket, QByteArray &into, qsizetype size)
{
    QElapsedTimer t;
    t.start();
    while (into.size() < size && t.elapsed() < Wait) {
        // Bytes already buffered are taken at once. waitForReadyRead() waits for new data, so
        // calling it regardless would sit out the 20 ms although there was something to read.
        if (socket->bytesAvailable() == 0)
            socket->waitForReadyRead(20);
        into += socket->readAll();
    }
    return into.size() == size;
}

// Printable lines of varying length, exactly size bytes. LF-separated lines give the pane's
// CR LF conversion work; CR LF ones load unchanged, so the pane holds exactly size bytes.
QByteArray textFile(qsizetype size, bool crlf = false)
{
    QByteArray out;
    out.reserve(size);
    // Seeded with the size, so the same size yields the same bytes on every run and a failure can
    // be repeated.
    QRandomGenerator rng(size);
    while (out.size() < size) {
        const int len = int(rng.bounded(120));
        // Lines have 0 to 119 characters from the range 32 to 126. The size check inside the loop
        // cuts the last line short when the total is reached.
        for (int i = 0; i < len && out.size() < size; ++i)
            out += char(' ' + rng.bounded(95));
        // A CR LF pair is written only if both bytes fit. With one byte left nothing is added
        // here, and a later pass fills the gap with a printable character, so the file never ends
        // in half a pair.
        if (crlf && out.size() + 2 <= size)
            out += "\r\n";
        else if (!crlf && out.size() < size)
            out += '\n';
    }
    return out;
}
} // namespace

// Slots ending in _data supply the rows for the slot of the same name. Each test builds its own
// Fixture, so no mode, connection, count or recorded box carries over from one test or row to the
// next.
class NetworkWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsInClientMode();
    void modeEnabling_data();
    void modeEnabling();

    void tcpClientSession();
    void tcpClientMessages_data();
    void tcpClientMessages();
    void tcpClientFailures_data();
    void tcpClientFailures();
    void tcpClientSendFileUnconnected();

    void tcpServerClients();
    void tcpServerTakenPort();
    void typedTargetAndLongTexts();

    void udpSession();

    void windowCloseIsSilent();

    void converterLoopback_data();
    void converterLoopback();
};

void NetworkWindowTest::startsInClientMode()
{
    Fixture f;
    QCOMPARE(f.edit("medtipaddress")->text(), QString("192.168.0.200"));
    QCOMPARE(f.edit("medtport1")->text(), QString("2051"));
    QCOMPARE(f.edit("medtport2")->text(), QString("2050"));
    QCOMPARE(f.window.rg1Group()->checkedId(), 0);
    QVERIFY(f.showsClosed());
    QVERIFY(f.clients()->isEditable());
    QCOMPARE(f.clients()->count(), 0);
    QVERIFY(f.panel1().isEmpty());
}

void NetworkWindowTest::modeEnabling_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<bool>>("enabled"); // remote IP, remote port, local port, client list
    QTest::newRow("TCP client") << 0 << QList<bool>{true, true, false, false};
    QTest::newRow("TCP server") << 1 << QList<bool>{false, false, true, true};
    QTest::newRow("UDP") << 2 << QList<bool>{true, true, true, false};
}

void NetworkWindowTest::modeEnabling()
{
    QFETCH(int, mode);
    QFETCH(QList<bool>, enabled);
    Fixture f;
    // Go through another mode first, so each row is applied by a real change of selection.
    f.mode((mode + 1) % 3);
    // Row 0 goes 0, 1, 0 and row 2 goes 0, 2 by way of 0. Without the detour, row 0 would click
    // the mode that is selected from the start and would check the initial state only.
    f.mode(mode);
    const char *pairs[4][2] = {{"lblipaddress", "medtipaddress"},
                               {"lblport1", "medtport1"},
                               {"lblport2", "medtport2"},
                               {"lblclientconnected", "cbbclientconnected"}};
    // A caption must follow its field, so both halves of a pair are held to the same flag.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(f.get<QWidget>(pairs[i][0])->isEnabled(), enabled[i]);
        QCOMPARE(f.get<QWidget>(pairs[i][1])->isEnabled(), enabled[i]);
    }
    // A click on the item already selected runs nothing: a control changed behind the
    // group's back stays as it is.
    f.edit("medtport2")->setEnabled(!enabled[2]);
    // The local port field now has the opposite of the state this mode asks for. If the click ran
    // the mode change again, the field would flip back and the next check would fail.
    f.mode(mode);
    QCOMPARE(f.edit("medtport2")->isEnabled(), !enabled[2]);
    QVERIFY(f.showsClosed());
    QVERIFY(f.status.isEmpty());
}

void NetworkWindowTest::tcpClientSession()
{
    QTcpServer peer;
    // Port 0 lets the system pick a free port, which is read back through serverPort(), so tests
    // do not collide over a fixed number.
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    f.openClientTo(peer.serverPort());
    // Waiting for the last text of the sequence first makes the exact comparison of the whole list
    // meaningful; earlier it could still be incomplete.
    QTRY_COMPARE_WITH_TIMEOUT(f.panel1(), QString("Socket write..."), Wait);
    QCOMPARE(f.status, (QStringList{"Socket lookup...", "Socket connecting...",
                                    "Socket connected...", "Socket write..."}));
    QVERIFY(f.showsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingConnections(), Wait);
    std::unique_ptr<QTcpSocket> remote(peer.nextPendingConnection());

    // Receives count across chunks and land in pane B whole.
    remote->write("first ");
    // Waiting here before the second write keeps the two chunks apart. The panel then has to show
    // the running total, 6 and then 6 + 6 = 12, not the size of the latest chunk.
    QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), 6, Wait);
    QCOMPARE(f.panel1(), QString("Socket receive bytes: 6"));
    remote->write("second");
    QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), 12, Wait);
    QCOMPARE(f.panel1(), QString("Socket receive bytes: 12"));
    QCOMPARE(f.window.model().pane(Side::B).bytes(), QByteArray("first second"));
    QCOMPARE(f.window.model().rxCount(Side::A), 0);

    // A large file from side B arrives whole at the peer.
    QTemporaryDir dir;
    const QByteArray big = textFile(3 * 1024 * 1024);
    f.edit("edt3")->setText(writeTestFile(dir, "big.txt", big));
    f.click("btn10");
    // The pane is the reference for what goes on the wire, because the line ends were converted
    // while loading and the file's own bytes no longer match. The peer must receive exactly this,
    // so the earlier "first second" must be gone from the pane as well.
    const QByteArray sent = f.window.model().pane(Side::B).bytes();
    QVERIFY(sent.size() > big.size()); // LF became CR LF
    QCOMPARE(f.panel1(), "Transmit bytes = " + QString::number(sent.size()));
    QByteArray atPeer;
    QVERIFY(readExactly(remote.get(), atPeer, sent.size()));
    QVERIFY(atPeer == sent);

    // The peer ends the connection: the side is closed again and Open works once more.
    remote->disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f.panel1(), QString("Socket disconnected..."), Wait);
    QVERIFY(f.showsClosed());
    QVERIFY(f.boxes.empty());
    f.click("btn4");
    QTRY_VERIFY_WITH_TIMEOUT(f.showsOpen(), Wait);
    // Drops the texts of the second connection, so the list shows what pressing Close writes by
    // itself: one text, already there when the click returns.
    f.status.clear();
    f.click("btn5");
    QCOMPARE(f.status, QStringList{"Socket disconnected..."});
    QVERIFY(f.showsClosed());
}

void NetworkWindowTest::tcpClientMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("plain") << "abc" << false << false << QByteArray("abc");
    QTest::newRow("CR") << "abc" << true << false << QByteArray("abc\r");
    QTest::newRow("LF") << "abc" << false << true << QByteArray("abc\n");
    QTest::newRow("CR then LF") << "abc" << true << true << QByteArray("abc\r\n");
    // Three characters given as five UTF-8 bytes must leave as three bytes, one for each
    // character, with é as 0xE9.
    QTest::newRow("Latin-1 text") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << false << false
                                  << QByteArray("\xe9t\xe9");
    // With no text and no line end the expected bytes are empty, so the peer must see nothing but
    // the marker that the test sends afterwards.
    QTest::newRow("empty sends nothing") << "" << false << false << QByteArray();
}

void NetworkWindowTest::tcpClientMessages()
{
    QFETCH(QString, text);
    QFETCH(bool, cr);
    QFETCH(bool, lf);
    QFETCH(QByteArray, wire);
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    Fixture f;
    f.openClientTo(peer.serverPort());
    // The two ends learn of the connection at different moments, so both conditions have to hold
    // before the peer's socket can be fetched.
    QTRY_VERIFY_WITH_TIMEOUT(f.showsOpen() && peer.hasPendingConnections(), Wait);
    std::unique_ptr<QTcpSocket> remote(peer.nextPendingConnection());
    f.edit("edt4")->setText(text);
    f.get<QCheckBox>("chk1")->setChecked(cr);
    f.get<QCheckBox>("chk4")->setChecked(lf);
    const QString before = f.panel1();
    f.click("btn6");
    // The line-end boxes are switched off again so that the marker is exactly one byte. In the CR
    // row the peer then reads "abc\r" and "!", five bytes, and one stray byte from the first send
    // would break the comparison.
    f.edit("edt4")->setText("!");
    f.get<QCheckBox>("chk1")->setChecked(false);
    f.get<QCheckBox>("chk4")->setChecked(false);
    f.click("btn6"); // a marker: everything before it belongs to the first send
    QByteArray atPeer;
    QVERIFY(readExactly(remote.get(), atPeer, wire.size() + 1));
    QCOMPARE(atPeer, wire + "!");
    QTRY_COMPARE_WITH_TIMEOUT(f.panel1(), before, Wait); // sending writes no status of its own
    QCOMPARE(f.window.model().rxCount(Side::B), 0);
}

void NetworkWindowTest::tcpClientFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("status");
    QTest::addColumn<QString>("box");
    // Listening and closing again yields a port number that was free a moment ago and has no
    // listener, so connecting to it is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();
    QTest::newRow("refused") << "127.0.0.1:" + closedPort
                             << QStringList{"Socket lookup...", "Socket connecting...",
                                            "Socket error..."}
                             << "Asynchronous socket error " + QString::number(ECONNREFUSED) + ".";
    // The empty labels between the dots make this an invalid host name, so the lookup fails. The
    // expected message is built from the system's own code and text for that error, which can
    // differ between platforms.
    QTest::newRow("unresolvable") << "no..such..host:2051"
                                  << QStringList{"Socket lookup...", "Socket error...",
                                                 "Socket disconnected..."}
                                  << "Windows socket error: " +
                                         QString::fromLocal8Bit(gai_strerror(EAI_NONAME)) + " (" +
                                         QString::number(EAI_NONAME) + "), on API 'ASync Lookup'";
    // An empty box column means that no message box may appear, although the status texts are the
    // same as for a failed lookup.
    QTest::newRow("empty host, dropped")
        << ":2051" << QStringList{"Socket lookup...", "Socket error...", "Socket disconnected..."}
        << QString();
    // The space makes the port text invalid. The attempt ends before the lookup, so not even the
    // first status text is written.
    QTest::newRow("bad port text") << "127.0.0.1:20 51" << QStringList{} << QString();
}

void NetworkWindowTest::tcpClientFailures()
{
    QFETCH(QString, host);
    QFETCH(QStringList, status);
    QFETCH(QString, box);
    Fixture f;
    // The last colon separates host and port. For ":2051" it sits at index 0, which gives an empty
    // host and the port "2051".
    const qsizetype colon = host.lastIndexOf(':');
    f.edit("medtipaddress")->setText(host.left(colon));
    f.edit("medtport1")->setText(host.mid(colon + 1));
    f.click("btn4");
    // An expected box is waited for. Where none is expected there is nothing to wait on, so a
    // fixed 300 ms gives an unwanted one time to show up.
    if (!box.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(f.boxes.size(), size_t(1), Wait);
    else
        QTest::qWait(300);
    QCOMPARE(f.status, status);
    QCOMPARE(f.boxTexts(), box.isEmpty() ? QStringList{} : QStringList{box});
    if (!box.isEmpty())
        QCOMPARE(f.boxes[0].icon, ErrorReport::Icon::Error);
    QVERIFY(f.showsClosed());

    // Nothing is left half open: the next Open connects.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    f.openClientTo(peer.serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(f.showsOpen(), Wait);
}

void NetworkWindowTest::tcpClientSendFileUnconnected()
{
    Fixture f;
    QTemporaryDir dir;
    // The file has 13 bytes and two LF. Each becomes CR LF, so the pane and the transmit count
    // come to 15.
    f.edit("edt3")->setText(writeTestFile(dir, "three.txt", "one\ntwo\nthree"));
    // Both sides get leftovers first, so the effect on each can be told apart: sending a file from
    // side B empties pane A and zeroes its count, but leaves side B's own receive count at 7.
    f.window.model().pane(Side::A).append("old A");
    f.window.model().setRxCount(Side::A, 5);
    f.window.model().setRxCount(Side::B, 7);
    f.click("btn10");
    QCOMPARE(f.window.model().pane(Side::B).bytes(), QByteArray("one\r\ntwo\r\nthree"));
    QVERIFY(f.window.model().pane(Side::A).isEmpty());
    QCOMPARE(f.window.model().rxCount(Side::A), 0);
    QCOMPARE(f.window.model().rxCount(Side::B), 7);
    QCOMPARE(f.panel1(), QString("Transmit bytes = 15"));
    QVERIFY(f.boxes.empty());
}

void NetworkWindowTest::tcpServerClients()
{
    Fixture f;
    f.mode(1);
    f.edit("medtport2")->setText("0");
    f.click("btn4");
    QVERIFY(f.showsOpen());
    QCOMPARE(f.status, QStringList{"Listen..."});
    // The port field says 0, so the real port is known only once the server listens and has to be
    // asked for.
    const quint16 port = f.window.network().serverPort();
    QVERIFY(port != 0);

    QTcpSocket one, two, three;
    one.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 1, Wait);
    // mid(1) skips "Listen...", leaving the four texts that one accepted client produces.
    QCOMPARE(f.status.mid(1),
             (QStringList{"GetSocket...", "ClientConnect...", "Accept...", "ClientWrite..."}));
    two.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 2, Wait);
    const QString first = f.clients()->itemText(0), second = f.clients()->itemText(1);
    // Both clients come from the same address, so the part in brackets has to tell them apart;
    // sends and removals rely on the entries being distinct.
    QVERIFY(first.startsWith("127.0.0.1 (") && second.startsWith("127.0.0.1 ("));
    QVERIFY(first != second);
    QCOMPARE(f.clients()->currentIndex(), 0);

    // Sends go to the selected client only.
    f.clients()->setCurrentIndex(1);
    f.edit("edt4")->setText("for two");
    f.click("btn6");
    QByteArray atTwo;
    QVERIFY(readExactly(&two, atTwo, 7));
    QCOMPARE(atTwo, QByteArray("for two"));
    // Gives bytes sent to the wrong client time to arrive. Checked at once, a count of zero would
    // prove little.
    QTest::qWait(100);
    QCOMPARE(one.bytesAvailable(), 0);

    // A new client makes the oldest the target again.
    three.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 3, Wait);
    QCOMPARE(f.clients()->currentIndex(), 0);
    QCOMPARE(f.clients()->currentText(), first);

    // Every client's data lands in pane B.
    one.write("1");
    // The first byte must be in before the other client writes; otherwise the two sockets could be
    // served in either order and the pane might hold "31".
    QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), 1, Wait);
    three.write("3");
    QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), 2, Wait);
    QCOMPARE(f.window.model().pane(Side::B).bytes(), QByteArray("13"));
    QCOMPARE(f.panel1(), QString("Socket receive bytes: 2"));

    // A typed target that names no client: the send fails, nothing goes anywhere.
    f.clients()->setEditText(second + "x");
    f.click("btn6");
    QCOMPARE(f.boxTexts(), QStringList{"List index out of bounds (-1)"});
    QCOMPARE(f.clients()->count(), 3); // the typed text did not become an entry

    // A client leaving takes its own entry away.
    two.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 2, Wait);
    QCOMPARE(f.panel1(), QString("ClientDisconnect..."));
    // The list was first, second, third. Removing the middle one must leave the oldest at 0 and
    // move the newest to 1.
    QCOMPARE(f.clients()->itemText(0), first);
    QVERIFY(f.clients()->itemText(1) != second);

    // Close with clients: the list and its text are emptied, silently.
    f.status.clear();
    f.click("btn5");
    QVERIFY(f.showsClosed());
    QCOMPARE(f.clients()->count(), 0);
    QVERIFY(f.clients()->currentText().isEmpty());
    // These waits run the event loop until both clients have seen the connection end, so a status
    // text written late during the shutdown would still be caught by the check after them.
    QTRY_COMPARE_WITH_TIMEOUT(one.state(), QAbstractSocket::UnconnectedState, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(three.state(), QAbstractSocket::UnconnectedState, Wait);
    QVERIFY(f.status.isEmpty());
    QCOMPARE(f.panel1(), QString("ClientDisconnect..."));

    // With no clients, Send string does nothing.
    f.click("btn6");
    // The one box is from the failed send above. The message field still holds "for two", so it is
    // the lack of clients, not an empty message, that keeps this click quiet.
    QCOMPARE(f.boxes.size(), size_t(1));
}

void NetworkWindowTest::typedTargetAndLongTexts()
{
    Fixture f;
    f.mode(1);
    f.edit("medtport2")->setText("0");
    f.click("btn4");
    const quint16 port = f.window.network().serverPort();
    QTcpSocket one, two;
    one.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 1, Wait);
    two.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 2, Wait);
    const QString first = f.clients()->itemText(0), second = f.clients()->itemText(1);
    QCOMPARE(f.clients()->currentIndex(), 0);

    // Typed text that is no entry leaves none chosen, so the entry that was chosen can go
    // without the box putting another client's text in place of what the user typed.
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    f.clients()->setFocus();
    QTRY_VERIFY(f.clients()->hasFocus());
    // Moves the cursor to the end without selecting, so the key typed next is appended instead of
    // replacing the entry's text.
    f.clients()->lineEdit()->end(false);
    QTest::keyClick(f.clients(), Qt::Key_X);
    const QString typed = first + "x";
    QCOMPARE(f.clients()->currentText(), typed);
    QCOMPARE(f.clients()->currentIndex(), -1);
    one.disconnectFromHost();
    // The entry that went was the one chosen before the typing. The other client moves up to index
    // 0, and its text must not replace what was typed.
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 1, Wait);
    QCOMPARE(f.clients()->currentText(), typed);
    f.edit("edt4")->setText("nobody");
    f.click("btn6");
    QCOMPARE(f.boxTexts(), QStringList{"List index out of bounds (-1)"});
    // The text of an entry, typed to its end, chooses it.
    f.clients()->lineEdit()->selectAll();
    QTest::keyClicks(f.clients(), second);
    QCOMPARE(f.clients()->currentIndex(), 0);
    QCOMPARE(f.clients()->currentText(), second);

    // A pasted message of 40000 characters goes out whole, and no edit cuts a long text.
    QByteArray message(40000, Qt::Uninitialized);
    for (qsizetype i = 0; i < message.size(); ++i)
        message[i] = char('a' + i % 26);
    QApplication::clipboard()->setText(QString::fromLatin1(message));
    // The first field is the message that the Send click below uses, so its text has to stay in
    // place. The others are checked for length only.
    for (const char *name : {"edt4", "edt3", "medtipaddress", "medtport1", "medtport2"}) {
        f.edit(name)->clear();
        f.edit(name)->paste();
        QCOMPARE(f.edit(name)->text().size(), message.size());
    }
    f.clients()->lineEdit()->selectAll();
    f.clients()->lineEdit()->paste();
    QCOMPARE(f.clients()->currentText().size(), message.size());
    // The paste overwrote the target with text that names no client, so one has to be chosen again
    // before sending.
    f.clients()->setCurrentIndex(0);
    f.click("btn6");
    QByteArray atTwo;
    QVERIFY(readExactly(&two, atTwo, message.size()));
    QCOMPARE(atTwo, message);
    QCOMPARE(f.boxes.size(), size_t(1));
}

void NetworkWindowTest::tcpServerTakenPort()
{
    QTcpServer other;
    // The listener has to live until the end of the test, since it is what keeps the port taken.
    // Opening the window's server on it must then fail without a status text or a box.
    QVERIFY(other.listen(QHostAddress::Any, 0));
    Fixture f;
    f.mode(1);
    f.edit("medtport2")->setText(QString::number(other.serverPort()));
    f.click("btn4");
    QVERIFY(f.showsClosed());
    QVERIFY(f.status.isEmpty());
    QVERIFY(f.boxes.empty());
}

void NetworkWindowTest::udpSession()
{
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    Fixture f;
    f.mode(2);
    f.edit("medtipaddress")->setText("127.0.0.1");
    f.edit("medtport1")->setText(QString::number(peer.localPort()));
    f.edit("medtport2")->setText("0");
    f.click("btn4");
    QVERIFY(f.showsOpen());
    QVERIFY(f.status.isEmpty());
    // Taken while the socket is open and kept, because the last step sends to this port after
    // Close.
    const quint16 local = f.window.network().udpLocalPort();

    // An empty message is an empty datagram.
    f.click("btn6");
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    const QNetworkDatagram empty = peer.receiveDatagram();
    // A missing datagram would also have a size of 0; isValid() is what shows that an empty one
    // really arrived.
    QVERIFY(empty.isValid());
    QCOMPARE(empty.data().size(), 0);

    // 8192 bytes arrive, 8193 never do; a reply to the sending port is not seen.
    const QByteArray fits(8192, 'u');
    // The two datagrams that must not be received go out before the one that must. Had the 9 bytes
    // of "to source" been counted, for instance, the total would reach 8201 and the pane would not
    // equal the 8192 bytes.
    peer.writeDatagram("to source", empty.senderAddress(), quint16(empty.senderPort()));
    peer.writeDatagram(QByteArray(8193, 'o'), QHostAddress::LocalHost, local);
    peer.writeDatagram(fits, QHostAddress::LocalHost, local);
    QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), 8192, Wait);
    QTest::qWait(100);
    QCOMPARE(f.window.model().pane(Side::B).bytes(), fits);
    QCOMPARE(f.panel1(), QString("Socket receive bytes: 8192"));

    // A file too large for one datagram.
    QTemporaryDir dir;
    // A UDP length field ends at 65535, so 70000 bytes cannot go out as one datagram. The panel
    // still shows the full 70000, as it gives the size of the loaded file.
    f.edit("edt3")->setText(writeTestFile(dir, "large.bin", QByteArray(70000, 'L')));
    f.click("btn10");
    QCOMPARE(f.boxTexts(), QStringList{"Package Size Too Big."});
    QCOMPARE(f.panel1(), QString("Transmit bytes = 70000"));

    // After Close the last destination still takes sends, and nothing more is received.
    f.status.clear();
    f.click("btn5");
    QVERIFY(f.showsClosed());
    QVERIFY(f.status.isEmpty());
    f.edit("edt4")->setText("still there");
    f.click("btn6");
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), Wait);
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("still there"));
    peer.writeDatagram("late", QHostAddress::LocalHost, local);
    // Nothing should happen, so there is no condition to wait for; the pause gives the late
    // datagram a chance to be counted if the port were still being read.
    QTest::qWait(100);
    QCOMPARE(f.window.model().rxCount(Side::B), 8192); // nothing since the last receive
}

void NetworkWindowTest::windowCloseIsSilent()
{
    auto f = std::make_unique<Fixture>();
    f->mode(1);
    f->edit("medtport2")->setText("0");
    f->click("btn4");
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, f->window.network().serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(f->clients()->count(), 1, Wait);
    f->status.clear();
    // Closing the window differs from pressing Close: the connection and the listener go, but the
    // client list keeps its entry and no status text is written.
    f->window.close();
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, Wait);
    QVERIFY(f->status.isEmpty());
    QCOMPARE(f->clients()->count(), 1);
    QVERIFY(!f->window.network().isServerListening());
}

void NetworkWindowTest::converterLoopback_data()
{
    QTest::addColumn<bool>("fromA");
    QTest::addColumn<int>("size");
    QTest::newRow("A to B, short") << true << 2000;
    QTest::newRow("B to A, short") << false << 2000;
    QTest::newRow("A to B, 1 MB") << true << 1000000;
    QTest::newRow("B to A, 1 MB") << false << 1000000;
}

void NetworkWindowTest::converterLoopback()
{
    QFETCH(bool, fromA);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString tty = dir.filePath("ttyConverter");
    // Only port 1 leads to the pseudo-terminal. The path is just a name at this point; the link
    // appears once the converter runs.
    Fixture f([tty](int port) { return port == 1 ? tty : QString(); });

    // The converter's network side connects to side B's server; its serial side is the
    // pseudo-terminal that side A opens.
    f.mode(1);
    f.edit("medtport2")->setText("0");
    f.click("btn4");
    QProcess converter;
    converter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server must already be listening, as its port goes into the arguments. Raw mode keeps
    // the terminal layer from altering CR and LF, and echo=0 keeps it from returning side A's
    // bytes to side A.
    converter.start("socat", {"PTY,link=" + tty + ",raw,echo=0",
                              "TCP:127.0.0.1:" + QString::number(f.window.network().serverPort())});
    QVERIFY(converter.waitForStarted(Wait));
    // Both ends of the converter have to be ready before side A opens: the TCP end shows up as a
    // client, the serial end as the link in the directory.
    QTRY_COMPARE_WITH_TIMEOUT(f.clients()->count(), 1, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tty), Wait);
    f.click("btn1");
    QTRY_VERIFY_WITH_TIMEOUT(!f.button("btn1")->isEnabled(), Wait);

    // 1,000,000 bytes is as much as the serial side takes in one send.
    const QString file = writeTestFile(dir, "loop.txt", textFile(size, true));
    if (fromA) {
        f.edit("edt2")->setText(file);
        f.click("btn8");
        const qsizetype n = f.window.model().pane(Side::A).size();
        // The file was written with CR LF line ends, so loading must not change its size. Were it
        // to grow, the 1,000,000-byte rows would exceed what one serial send takes.
        QCOMPARE(n, size);
        // The long rows push a megabyte through the pseudo-terminal and the converter, so they get
        // 60 seconds instead of the usual limit.
        QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::B), n, 60000);
        QCOMPARE(f.panel1(), "Socket receive bytes: " + QString::number(n));
    } else {
        f.edit("edt3")->setText(file);
        f.click("btn10");
        const qsizetype n = f.window.model().pane(Side::B).size();
        QCOMPARE(n, size);
        QTRY_COMPARE_WITH_TIMEOUT(f.window.model().rxCount(Side::A), n, 60000);
    }
    QVERIFY(f.window.model().pane(Side::A).bytes() == f.window.model().pane(Side::B).bytes());
    QVERIFY(f.boxes.empty());
    // Each direction uses its own compare button. Equal panes must give exactly one box, the first
    // of the test, with the information icon and this text letter for letter.
    f.click(fromA ? "btn11" : "Button1");
    QCOMPARE(f.boxes.size(), size_t(1));
    QCOMPARE(f.boxes[0].icon, ErrorReport::Icon::Information);
    QCOMPARE(f.boxes[0].text,
             QString("Successfully, received and transmited string/files identicals..."));

    f.click("btn2");
    f.click("btn5");
    // Ended and waited for explicitly, since destroying a QProcess that is still running kills the
    // process.
    converter.terminate();
    QVERIFY(converter.waitForFinished(Wait));
}

} // namespace kelvo

// Supplies a main() with a QApplication, which widgets need. The class is declared in a .cpp file,
// so its generated meta-object code has to be included at the end of that same file.
QTEST_MAIN(kelvo::NetworkWindowTest)
#include "tst_network_window.moc"
