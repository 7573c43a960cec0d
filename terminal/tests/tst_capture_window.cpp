// "Log to File..." on the real window (offscreen): the item in both panes' menus, a flood into
// pane B logged raw, a loopback logged as timestamped text, and a log that goes on across
// "Clear", a double-click on pane A and Close/Open of the channel.
#include "tests/capture_log_text.h"
#include "tests/pty_pair.h"
#include "ui/capture_action.h"
#include "ui/error_report.h"
#include "ui/pane_view.h"
#include "ui/untPrincipal.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace kelvo {

using Side = TerminalModel::Side;

namespace {

constexpr int Wait = 30000;

// The window with boxes recorded, each side's log answering its dialog with a path and form.
class Fixture {
public:
    Fixture(SerialChannel::DeviceResolver resolver = [](int) { return QString(); })
        : window(std::move(resolver))
    {
        ErrorReport::setPresenter(
            [this](QWidget *, ErrorReport::Icon, const QString &text) { boxes << text; });
        window.show();
    }
    ~Fixture() { ErrorReport::setPresenter({}); }

    CaptureAction *action(Side s) { return static_cast<CaptureAction *>(window.captureAction(s)); }
    // Checks the item as the user does, the dialog answered with path and format.
    void startLog(Side s, const QString &path, CaptureLog::Format format)
    {
        action(s)->setChooser([path, format](QString *p, CaptureLog::Format *f) {
            *p = path;
            *f = format;
            return true;
        });
        action(s)->trigger();
    }
    void click(const char *name)
    {
        QTest::mouseClick(window.findChild<QPushButton *>(name), Qt::LeftButton);
    }
    void set(const char *name, const QString &text)
    {
        window.findChild<QLineEdit *>(name)->setText(text);
    }
    // Side B as a TCP server on a free port.
    quint16 serve()
    {
        window.rg1Group()->button(1)->setChecked(true);
        set("medtport2", "0");
        click("btn4");
        return window.network().serverPort();
    }

    TfrmPrincipal window;
    QStringList boxes;
};

bool waitForRx(TfrmPrincipal &w, qint64 count)
{
    return QTest::qWaitFor([&] { return w.model().rxCount(Side::B) >= count; }, Wait);
}

} // namespace

class CaptureWindowTest : public QObject {
    Q_OBJECT
private slots:
    void menuItemInBothPanes();
    void floodLoggedRaw();
    void loopbackLoggedWithTimes();
    void goesOnAcrossClearAndReopen();
    void doubleClickOnPaneA();
};

void CaptureWindowTest::menuItemInBothPanes()
{
    QTemporaryDir dir;
    Fixture f;
    for (Side s : {Side::A, Side::B}) {
        PaneView *pane = f.window.findChild<PaneView *>(s == Side::A ? "mmo1" : "mmo2");
        std::unique_ptr<QMenu> menu(pane->createContextMenu());
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        // Right after "Save As..." and "Hex View", the menu's other items unchanged.
        QCOMPARE(texts.mid(texts.indexOf("Save As...")),
                 (QStringList{"Save As...", "Hex View", "Log to File..."}));
        QAction *item = menu->actions().last();
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());

        const QString path = dir.filePath(s == Side::A ? "a.bin" : "capture.bin");
        f.startLog(s, path, CaptureLog::Format::Raw);
        QVERIFY(f.window.captureLog(s).isActive());
        menu.reset(pane->createContextMenu());
        QCOMPARE(menu->actions().last()->text(), "Log to File: " + QFileInfo(path).fileName());
        QVERIFY(menu->actions().last()->isChecked());
        // Unchecking closes the file.
        menu->actions().last()->trigger();
        QVERIFY(!f.window.captureLog(s).isActive());
        QCOMPARE(item->text(), QString("Log to File..."));
        QVERIFY(!item->isChecked());
    }
    // A cancelled dialog leaves the item unchecked; so does a file that cannot be opened,
    // with the error box.
    f.action(Side::B)->setChooser([](QString *, CaptureLog::Format *) { return false; });
    f.action(Side::B)->trigger();
    QVERIFY(!f.action(Side::B)->isChecked());
    f.startLog(Side::B, dir.path(), CaptureLog::Format::Raw);
    QVERIFY(!f.action(Side::B)->isChecked());
    QCOMPARE(f.boxes, QStringList{"Cannot write file \"" + dir.path() + "\". " +
                                  QString::fromLocal8Bit(strerror(EISDIR)) + '.'});

    // The dialog says that an existing file is appended to, and offers the two forms.
    std::unique_ptr<QFileDialog> dialog(CaptureAction::createDialog(&f.window));
    QVERIFY(dialog->windowTitle().contains("appended"));
    QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dialog->nameFilters(), (QStringList{"Raw bytes (*)", "Timestamped text (*)"}));
}

void CaptureWindowTest::floodLoggedRaw()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.bin");
    Fixture f;
    const quint16 port = f.serve();
    f.startLog(Side::B, path, CaptureLog::Format::Raw);
    const QByteArray stream = randomBytes(16 << 20, 1);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(Wait));
    for (qsizetype at = 0; at < stream.size(); at += 1 << 20) {
        client.write(stream.mid(at, 1 << 20));
        while (client.bytesToWrite() > 0)
            QTest::qWait(1);
    }
    QVERIFY(waitForRx(f.window, stream.size()));
    f.action(Side::B)->trigger(); // unchecked: the file is closed
    QVERIFY(readFile(path) == stream);
    QVERIFY(f.boxes.isEmpty());
}

void CaptureWindowTest::loopbackLoggedWithTimes()
{
    // Side B as a client of an echo peer: what it sends comes straight back.
    QTemporaryDir dir;
    const QString path = dir.filePath("loop.txt");
    QTcpServer echo;
    QVERIFY(echo.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *peer = nullptr;
    QObject::connect(&echo, &QTcpServer::newConnection, [&] {
        peer = echo.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] { peer->write(peer->readAll()); });
    });
    Fixture f;
    f.set("medtipaddress", "127.0.0.1");
    f.set("medtport1", QString::number(echo.serverPort()));
    f.click("btn4");
    QVERIFY(QTest::qWaitFor([&] { return f.window.network().isClientConnected(); }, Wait));
    f.startLog(Side::B, path, CaptureLog::Format::Timestamped);

    QByteArray sent;
    for (const QString text : {"first \\ line", "second\tline"}) {
        f.set("edt4", text);
        f.click("btn6");
        sent += text.toLatin1();
        QVERIFY(waitForRx(f.window, sent.size()));
    }
    // "Send file" empties both panes and sends the file's bytes.
    QFile file(dir.filePath("send.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("line one\r\nline two\r\n\x01\x02\xff", 23));
    file.close();
    f.set("edt3", file.fileName());
    const qint64 before = f.window.model().rxCount(Side::B);
    f.click("btn10");
    const QByteArray fileBytes = f.window.model().pane(Side::B).bytes();
    QCOMPARE(fileBytes.size(), 23);
    sent += fileBytes;
    QVERIFY(waitForRx(f.window, before + fileBytes.size()));
    f.action(Side::B)->trigger();

    bool ok = false;
    const QList<CapturedChunk> chunks = parseCaptureLog(readFile(path), &ok);
    QVERIFY(ok);
    QCOMPARE(capturedBytes(chunks, '>'), sent);
    QCOMPARE(capturedBytes(chunks, '<'), sent);
    // In order: nothing comes back before it was sent.
    qsizetype out = 0, in = 0;
    for (const CapturedChunk &c : chunks) {
        (c.direction == '>' ? out : in) += c.bytes.size();
        QVERIFY(in <= out);
    }
    QVERIFY(f.boxes.isEmpty());
}

void CaptureWindowTest::goesOnAcrossClearAndReopen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("across.bin");
    Fixture f;
    quint16 port = f.serve();
    f.startLog(Side::B, path, CaptureLog::Format::Raw);
    QByteArray all;
    auto sendFromClient = [&](const QByteArray &data) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(Wait));
        const qint64 before = f.window.model().rxCount(Side::B);
        client.write(data);
        client.waitForBytesWritten(Wait);
        all += data;
        QVERIFY(waitForRx(f.window, before + data.size()));
    };
    sendFromClient("before Clear|");
    f.click("btn7"); // "Clear" of side B
    QCOMPARE(f.window.model().pane(Side::B).size(), 0);
    sendFromClient("after Clear|");
    f.click("btn5"); // Close
    QVERIFY(f.window.captureLog(Side::B).isActive());
    port = f.serve(); // Open again
    sendFromClient("after Close and Open");
    QVERIFY(f.window.captureLog(Side::B).isActive());
    f.action(Side::B)->trigger();
    QCOMPARE(readFile(path), all);
}

void CaptureWindowTest::doubleClickOnPaneA()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath("serial.bin");
    Fixture f([&pty](int port) { return port == 1 ? pty.portPath : QString(); });
    f.click("btn1");
    QVERIFY(f.window.serial().isOpen());
    f.startLog(Side::A, path, CaptureLog::Format::Raw);
    pty.write("before the double-click|");
    QVERIFY(QTest::qWaitFor([&] { return f.window.model().rxCount(Side::A) == 24; }, Wait));
    f.window.mmo1DblClick();
    QCOMPARE(f.window.model().pane(Side::A).size(), 0);
    pty.write("after it");
    QVERIFY(QTest::qWaitFor([&] { return f.window.model().pane(Side::A).size() == 8; }, Wait));
    f.action(Side::A)->trigger();
    QCOMPARE(readFile(path), QByteArray("before the double-click|after it"));
}

} // namespace kelvo

QTEST_MAIN(kelvo::CaptureWindowTest)
#include "tst_capture_window.moc"
