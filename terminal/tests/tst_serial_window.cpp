#include "tests/pty_pair.h"
#include "tests/test_file.h"
#include "ui/error_report.h"
#include "ui/pane_view.h"
#include "ui/untPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <sys/stat.h>
#include <termios.h>

namespace kelvo {

using Side = TerminalModel::Side;

namespace {
struct Box {
    ErrorReport::Icon icon;
    QString text;
};
} // namespace

// The window with side A on a socat pseudo-terminal pair: "Com3" is the program's end.
class SerialWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startState();
    void statusTextsOfAFlood();
    void openSettings_data();
    void openSettings();
    void openFailsSilently_data();
    void openFailsSilently();
    void settingsApplyAtNextOpen();
    void typedTextChooses_data();
    void typedTextChooses();
    void longMessageSentWhole();
    void sendString_data();
    void sendString();
    void sendWhileClosed();
    void sendFile();
    void sendFileStopsAndErrors();
    void transmitQueueLimit();
    void clearAndCloseCutSendingShort_data();
    void clearAndCloseCutSendingShort();
    void receiveInChunks();
    void deviceGoesAway();
    void compareButtons();
    void loadFileDialogs();
    void fullStopRule_data();
    void fullStopRule();
    void errorBoxIsModal();
    void oneBoxAtATime();

private:
    template <typename T> T *child(const char *name)
    {
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QString panel(int i) { return m_window->statusPanel(i)->text(); }
    void chooseCom3() { child<QComboBox>("cbb1")->setCurrentIndex(2); }
    void openCom3()
    {
        chooseCom3();
        child<QPushButton>("btn1")->click();
        QVERIFY(m_window->serial().isOpen());
    }
    QString writeFile(const QString &name, const QByteArray &content)
    {
        return writeTestFile(m_dir, name, content);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<TfrmPrincipal> m_window;
    QList<Box> m_boxes;
};

void SerialWindowTest::init()
{
    m_boxes.clear();
    ErrorReport::setPresenter([this](QWidget *, ErrorReport::Icon icon, const QString &text) {
        m_boxes.append({icon, text});
    });
    m_pty = std::make_unique<PtyPair>();
    QVERIFY2(m_pty->ok(), "socat did not make a pseudo-terminal pair");
    const QString port = m_pty->portPath;
    m_window = std::make_unique<TfrmPrincipal>([port](int n) { return n == 3 ? port : QString(); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void SerialWindowTest::cleanup()
{
    m_window.reset();
    m_pty.reset();
    ErrorReport::setPresenter({});
}

void SerialWindowTest::startState()
{
    QCOMPARE(m_window->size(), QSize(1008, 562));
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QVERIFY(!(m_window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m_window->windowTitle().startsWith(
        QStringLiteral("Kelvo Devive Terminal, Version 1.0.0.5")));
    auto *cbb1 = child<QComboBox>("cbb1");
    QCOMPARE(cbb1->count(), 256);
    QCOMPARE(cbb1->itemText(0), QStringLiteral("Com1"));
    QCOMPARE(cbb1->itemText(255), QStringLiteral("Com256"));
    QCOMPARE(cbb1->currentText(), QStringLiteral("Com1"));
    QVERIFY(cbb1->toolTip().contains(QStringLiteral("no serial device")));
    chooseCom3();
    QVERIFY(cbb1->toolTip().contains(m_pty->portPath));
    QCOMPARE(child<QComboBox>("cbb2")->currentText(), QStringLiteral("115200"));
    QCOMPARE(child<QComboBox>("cbb2")->count(), 15);
    QCOMPARE(child<QComboBox>("cbb3")->currentIndex(), -1);
    QCOMPARE(child<QComboBox>("cbb3")->currentText(), QStringLiteral("8"));
    QCOMPARE(child<QComboBox>("cbb4")->currentText(), QStringLiteral("1"));
    QCOMPARE(child<QComboBox>("cbb5")->currentText(), QStringLiteral("None"));
    QCOMPARE(child<QComboBox>("cbb5")->itemText(0), QStringLiteral("Even"));
    QVERIFY(!child<QComboBox>("cbb6")->isEnabled());
    QVERIFY(child<QPushButton>("btn1")->isEnabled());
    QVERIFY(!child<QPushButton>("btn2")->isEnabled());
    QCOMPARE(m_window->statusPanel(0)->width(), 503);
    QCOMPARE(panel(0), QString());
    QCOMPARE(panel(1), QString());
    QCOMPARE(m_window->model().rxCount(Side::A), 0);
    QCOMPARE(m_window->model().rxCount(Side::B), 0);
    // Side B's controls are laid out too.
    QCOMPARE(child<QLineEdit>("medtipaddress")->text(), QStringLiteral("192.168.0.200"));
    QVERIFY(!child<QComboBox>("cbbclientconnected")->isEnabled());
}

void SerialWindowTest::statusTextsOfAFlood()
{
    // A flood writes a new count to its panel for every read. Each text must be kept at once,
    // but must neither lay the window out again nor be painted one by one; the last one is shown.
    QLabel *panels[2] = {m_window->statusPanel(0), m_window->statusPanel(1)};
    const QRect geometry[2] = {panels[0]->geometry(), panels[1]->geometry()};
    auto *bar = m_window->findChild<QStatusBar *>(QStringLiteral("StatusBar1"));
    QVERIFY(bar);
    QCOMPARE(geometry[1].right() + 1 + bar->layout()->contentsMargins().right(), bar->width());

    struct Watch : QObject {
        QLabel *panel = nullptr;
        int layouts = 0;
        QStringList painted;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::LayoutRequest)
                ++layouts;
            else if (event->type() == QEvent::Paint && watched == panel)
                painted.append(panel->text());
            return false;
        }
    } watch;
    watch.panel = panels[1];
    m_window->model().setStatusText(1, QStringLiteral("Socket receive bytes: 1"));
    QTest::qWait(3 * PaneView::kRepaintDelayMs);
    for (QObject *o : std::initializer_list<QObject *>{m_window.get(), bar, panels[0], panels[1]})
        o->installEventFilter(&watch);

    QElapsedTimer clock;
    clock.start();
    QString text;
    for (qint64 i = 1; i <= 2000; ++i) {
        text = QStringLiteral("Socket receive bytes: %1").arg(i * 1048576);
        m_window->model().setStatusText(1, text);
        QCOMPARE(panels[1]->text(), text);
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    // One far too long for the panel changes nothing either.
    text = QString(300, 'w');
    m_window->model().setStatusText(1, text);
    QTRY_COMPARE(watch.painted.isEmpty() ? QString() : watch.painted.last(), text);

    QCOMPARE(watch.layouts, 0);
    QCOMPARE(panels[0]->geometry(), geometry[0]);
    QCOMPARE(panels[1]->geometry(), geometry[1]);
    QCOMPARE(panels[0]->width(), 503);
    QVERIFY2(
        watch.painted.size() <= elapsed / PaneView::kRepaintDelayMs + 4,
        qPrintable(QStringLiteral("%1 paints in %2 ms").arg(watch.painted.size()).arg(elapsed)));
    QVERIFY(panels[1]->updatesEnabled());
}

void SerialWindowTest::openSettings_data()
{
    // A pseudo-terminal keeps the rate and the stop bits, but runs 8 data bits without a parity
    // bit whatever it is told: only settings it really takes can open (openFailsSilently).
    QTest::addColumn<int>("baud");   // item index in cbb2
    QTest::addColumn<int>("data");   // item index in cbb3, -1: untouched
    QTest::addColumn<int>("stop");   // item index in cbb4
    QTest::addColumn<int>("parity"); // item index in cbb5
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<bool>("cstopb");
    QTest::addColumn<int>("qtParity");
    QTest::addColumn<int>("stickFlags"); // CMSPAR | PARODD as they reach termios
    QTest::newRow("defaults: 115200 8N1")
        << 12 << -1 << 0 << 2 << 115200 << 8 << false << int(QSerialPort::NoParity) << 0;
    QTest::newRow("9600, 2 stop bits")
        << 6 << 4 << 2 << 2 << 9600 << 8 << true << int(QSerialPort::NoParity) << 0;
    QTest::newRow("110") << 0 << 4 << 0 << 2 << 110 << 8 << false << int(QSerialPort::NoParity)
                         << 0;
    QTest::newRow("14400 (non-standard)")
        << 7 << 4 << 0 << 2 << 14400 << 8 << false << int(QSerialPort::NoParity) << 0;
    QTest::newRow("256000 (non-standard)")
        << 14 << 4 << 0 << 2 << 256000 << 8 << false << int(QSerialPort::NoParity) << 0;
}

void SerialWindowTest::openSettings()
{
    QFETCH(int, baud);
    QFETCH(int, data);
    QFETCH(int, stop);
    QFETCH(int, parity);
    QFETCH(int, speed);
    QFETCH(int, dataBits);
    QFETCH(bool, cstopb);
    QFETCH(int, qtParity);
    QFETCH(int, stickFlags);
    child<QComboBox>("cbb2")->setCurrentIndex(baud);
    if (data >= 0)
        child<QComboBox>("cbb3")->setCurrentIndex(data);
    child<QComboBox>("cbb4")->setCurrentIndex(stop);
    child<QComboBox>("cbb5")->setCurrentIndex(parity);
    QSignalSpy opened(&m_window->serial(), &SerialChannel::opened);
    openCom3();
    QCOMPARE(opened.count(), 1);
    QCOMPARE(panel(0), QStringLiteral("Serial port opened..."));
    QVERIFY(!child<QPushButton>("btn1")->isEnabled());
    QVERIFY(child<QPushButton>("btn2")->isEnabled());

    const QSerialPort &port = m_window->serial().port();
    QCOMPARE(port.baudRate(), speed);
    QCOMPARE(int(port.dataBits()), dataBits);
    QCOMPARE(int(port.parity()), qtParity);
    QCOMPARE(port.stopBits(), cstopb ? QSerialPort::TwoStop : QSerialPort::OneStop);
    QCOMPARE(port.flowControl(), QSerialPort::NoFlowControl);

    // What reached the line, read back from the device itself.
    termios tio{};
    QCOMPARE(tcgetattr(m_window->serial().nativeHandle(), &tio), 0);
    QCOMPARE(bool(tio.c_cflag & CSTOPB), cstopb);
    QCOMPARE(int(tio.c_cflag & (PARODD | CMSPAR)), stickFlags);
    QVERIFY(!(tio.c_cflag & CRTSCTS));
    QVERIFY(!(tio.c_iflag & (IXON | IXOFF | ISTRIP | INLCR | ICRNL | IGNCR)));
    QVERIFY(!(tio.c_lflag & (ICANON | ECHO | ISIG)));
    QVERIFY(!(tio.c_oflag & OPOST));
    // Qt keeps non-standard rates in termios2; the standard ones show through cfgetospeed.
    const speed_t s = cfgetospeed(&tio);
    const QMap<speed_t, int> standard = {
        {B110, 110}, {B2400, 2400}, {B9600, 9600}, {B19200, 19200}, {B115200, 115200}};
    if (standard.contains(s))
        QCOMPARE(standard.value(s), speed);
    else
        QCOMPARE(int(s), 0010000); // BOTHER: the rate lives in termios2

    QSignalSpy closed(&m_window->serial(), &SerialChannel::closed);
    child<QPushButton>("btn2")->click();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_window->serial().isOpen());
    QCOMPARE(panel(0), QStringLiteral("Serial port closed..."));
    QVERIFY(child<QPushButton>("btn1")->isEnabled());
    QVERIFY(!child<QPushButton>("btn2")->isEnabled());
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::openFailsSilently_data()
{
    QTest::addColumn<int>("port"); // index in cbb1
    QTest::addColumn<int>("data");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("parity");
    QTest::newRow("number with no device") << 0 << 4 << 0 << 2;
    QTest::newRow("no port chosen") << -1 << 4 << 0 << 2;
    QTest::newRow("4 data bits") << 2 << 0 << 0 << 2;
    QTest::newRow("1.5 stop bits with 8 data bits") << 2 << 4 << 1 << 2;
    QTest::newRow("1.5 stop bits with 7 data bits") << 2 << 3 << 1 << 2;
    QTest::newRow("refused by the device: 7 data bits on a pseudo-terminal") << 2 << 3 << 0 << 2;
    QTest::newRow("refused by the device: 6 data bits on a pseudo-terminal") << 2 << 2 << 0 << 2;
    QTest::newRow("refused by the device: even parity on a pseudo-terminal") << 2 << 4 << 0 << 0;
    // Taken without complaint, then read back otherwise than asked.
    QTest::newRow("not taken: 5 data bits and 1.5 stop bits") << 2 << 1 << 1 << 2;
    QTest::newRow("not taken: mark parity") << 2 << 4 << 0 << 1;
    QTest::newRow("not taken: space parity") << 2 << 4 << 2 << 4;
}

void SerialWindowTest::openFailsSilently()
{
    QFETCH(int, port);
    QFETCH(int, data);
    QFETCH(int, stop);
    QFETCH(int, parity);
    // A previous session leaves its text, which a failed open must not touch.
    openCom3();
    child<QPushButton>("btn2")->click();
    QCOMPARE(panel(0), QStringLiteral("Serial port closed..."));

    child<QComboBox>("cbb1")->setCurrentIndex(port);
    child<QComboBox>("cbb3")->setCurrentIndex(data);
    child<QComboBox>("cbb4")->setCurrentIndex(stop);
    child<QComboBox>("cbb5")->setCurrentIndex(parity);
    QSignalSpy opened(&m_window->serial(), &SerialChannel::opened);
    child<QPushButton>("btn1")->click();
    QCOMPARE(opened.count(), 0);
    QVERIFY(!m_window->serial().isOpen());
    QVERIFY(child<QPushButton>("btn1")->isEnabled());
    QVERIFY(!child<QPushButton>("btn2")->isEnabled());
    QCOMPARE(panel(0), QStringLiteral("Serial port closed..."));
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::settingsApplyAtNextOpen()
{
    openCom3();
    child<QComboBox>("cbb2")->setCurrentIndex(6); // 9600
    child<QComboBox>("cbb4")->setCurrentIndex(2); // 2 stop bits
    termios tio{};
    QCOMPARE(tcgetattr(m_window->serial().nativeHandle(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B115200));
    QVERIFY(!(tio.c_cflag & CSTOPB));
    child<QPushButton>("btn2")->click();
    child<QPushButton>("btn1")->click();
    QVERIFY(m_window->serial().isOpen());
    QCOMPARE(tcgetattr(m_window->serial().nativeHandle(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QVERIFY(tio.c_cflag & CSTOPB);
    // A box left with no chosen item keeps the value of the previous open.
    child<QPushButton>("btn2")->click();
    child<QComboBox>("cbb2")->setCurrentIndex(-1);
    child<QComboBox>("cbb4")->setCurrentIndex(-1);
    child<QPushButton>("btn1")->click();
    QVERIFY(m_window->serial().isOpen());
    QCOMPARE(tcgetattr(m_window->serial().nativeHandle(), &tio), 0);
    QCOMPARE(cfgetospeed(&tio), speed_t(B9600));
    QVERIFY(tio.c_cflag & CSTOPB);
}

void SerialWindowTest::typedTextChooses_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("chosen"); // the item chosen after typing, -1 for none
    QTest::addColumn<int>("leave");  // 0 Enter, 1 Tab, 2 focus taken by another control
    QTest::addColumn<int>("speed");  // what Open then sets, when it opens
    const struct {
        const char *what, *box, *typed;
        int chosen, speed;
    } texts[] = {
        {"another rate", "cbb2", "9600", 6, 9600},
        // No rate chosen: the first Open keeps the port's initial 110.
        {"the start of another rate", "cbb2", "96", -1, 110},
        {"a parity in other letter case", "cbb5", "even", -1, 115200},
        {"data bits, an item", "cbb3", "8", 4, 115200},
        {"data bits, no item", "cbb3", "9", -1, 115200},
        {"another port", "cbb1", "Com3", 2, 115200},
        {"a port in other letter case", "cbb1", "com3", -1, 0},
        {"a port emptied", "cbb1", "", -1, 0},
        {"a port with a blank", "cbb1", "Com3 ", -1, 0},
    };
    const char *ways[] = {"Enter", "Tab", "focus loss"};
    for (const auto &t : texts)
        for (int way = 0; way < 3; ++way)
            QTest::addRow("%s, %s", t.what, ways[way])
                << t.box << t.typed << t.chosen << way << t.speed;
}

void SerialWindowTest::typedTextChooses()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, chosen);
    QFETCH(int, leave);
    QFETCH(int, speed);
    auto *combo = child<QComboBox>(box.toLatin1().constData());
    if (box != "cbb1")
        chooseCom3();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    combo->setFocus();
    QTRY_VERIFY(combo->hasFocus());
    combo->lineEdit()->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(combo, Qt::Key_Backspace);
    else
        QTest::keyClicks(combo, typed);
    if (leave == 0)
        QTest::keyClick(combo, Qt::Key_Return);
    else if (leave == 1)
        QTest::keyClick(combo, Qt::Key_Tab);
    else
        child<QLineEdit>("edt1")->setFocus();
    QTRY_VERIFY(leave == 0 || !combo->hasFocus());
    // The box shows what was typed, and has chosen the item that is exactly that text or none.
    QCOMPARE(combo->currentText(), typed);
    QCOMPARE(combo->currentIndex(), chosen);

    // Open reads the chosen items only. With no port chosen the port number is 0: the open
    // fails without a word.
    child<QPushButton>("btn1")->click();
    QCOMPARE(m_window->serial().isOpen(), speed != 0);
    if (speed == 0) {
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(panel(0), QString());
        QVERIFY(child<QPushButton>("btn1")->isEnabled());
        return;
    }
    termios tio{};
    QCOMPARE(tcgetattr(m_window->serial().nativeHandle(), &tio), 0);
    const speed_t expected = speed == 9600 ? B9600 : speed == 110 ? B110 : B115200;
    QCOMPARE(cfgetospeed(&tio), expected);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(tio.c_cflag & (PARENB | PARODD)));
}

void SerialWindowTest::longMessageSentWhole()
{
    // Pasted whole, sent whole: no edit cuts its text at Qt's default 32767 characters.
    openCom3();
    QByteArray message(40000, Qt::Uninitialized);
    for (qsizetype i = 0; i < message.size(); ++i)
        message[i] = char('a' + i % 26);
    for (const char *name : {"edt1", "edt2"}) {
        auto *edit = child<QLineEdit>(name);
        QApplication::clipboard()->setText(QString::fromLatin1(message));
        edit->setFocus();
        edit->paste();
        QCOMPARE(edit->text().size(), message.size());
    }
    for (const char *name : {"cbb1", "cbb2", "cbb3", "cbb4", "cbb5"}) {
        QLineEdit *edit = child<QComboBox>(name)->lineEdit();
        edit->selectAll();
        edit->paste();
        QCOMPARE(edit->text().size(), message.size());
    }
    child<QCheckBox>("chk2")->setChecked(true);
    child<QPushButton>("btn9")->click();
    QCOMPARE(m_pty->read(message.size() + 1, 5000), message + '\r');
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::sendString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("abc, CR and LF") << "abc" << true << true << QByteArray("abc\r\n");
    QTest::newRow("abc, CR") << "abc" << true << false << QByteArray("abc\r");
    QTest::newRow("abc, LF") << "abc" << false << true << QByteArray("abc\n");
    QTest::newRow("empty, CR and LF") << "" << true << true << QByteArray("\r\n");
    QTest::newRow("empty, neither") << "" << false << false << QByteArray();
    QTest::newRow("Latin-1 and beyond")
        << QString::fromUtf8("\xc3\xa9\xe2\x82\xac") << false << false << QByteArray("\xe9?");
}

void SerialWindowTest::sendString()
{
    QFETCH(QString, text);
    QFETCH(bool, cr);
    QFETCH(bool, lf);
    QFETCH(QByteArray, wire);
    openCom3();
    m_window->model().receive(Side::A, "before");
    child<QLineEdit>("edt1")->setText(text);
    child<QCheckBox>("chk2")->setChecked(cr);
    child<QCheckBox>("chk3")->setChecked(lf);
    child<QPushButton>("btn9")->click();
    QCOMPARE(m_pty->read(wire.size()), wire);
    QCOMPARE(m_pty->drainFor(200), QByteArray());
    QCOMPARE(child<QLineEdit>("edt1")->text(), text);
    QCOMPARE(m_window->model().pane(Side::A).bytes(), QByteArray("before"));
    QCOMPARE(m_window->model().rxCount(Side::A), 6);
    QCOMPARE(panel(0), QStringLiteral("Receive bytes: 6"));
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::sendWhileClosed()
{
    child<QLineEdit>("edt1")->setText(QStringLiteral("abc"));
    child<QPushButton>("btn9")->click();
    child<QLineEdit>("edt2")->setText(writeFile(QStringLiteral("f.txt"), "x\ny"));
    m_window->model().receive(Side::B, "bb");
    child<QPushButton>("btn8")->click();
    // Everything but the sending still happens.
    QCOMPARE(m_window->model().pane(Side::A).bytes(), QByteArray("x\r\ny"));
    QCOMPARE(panel(0), QStringLiteral("Transmit bytes = 4"));
    QCOMPARE(m_window->model().rxCount(Side::B), 0);
    QCOMPARE(m_pty->drainFor(300), QByteArray());
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::sendFile()
{
    openCom3();
    auto &model = m_window->model();
    model.receive(Side::A, "12345");
    model.receive(Side::B, "pane B text");
    child<QLineEdit>("edt2")->setText(writeFile(QStringLiteral("three.txt"), "one\ntwo\nthree"));
    child<QPushButton>("btn8")->click();
    const QByteArray expected("one\r\ntwo\r\nthree");
    QCOMPARE(model.pane(Side::A).bytes(), expected);
    QCOMPARE(panel(0), QStringLiteral("Transmit bytes = 15"));
    QVERIFY(model.pane(Side::B).isEmpty());
    QCOMPARE(model.rxCount(Side::B), 0);
    QCOMPARE(model.rxCount(Side::A), 5);
    // The other side's panel is not rewritten by the reset.
    QCOMPARE(panel(1), QStringLiteral("Socket receive bytes: 11"));
    QCOMPARE(m_pty->read(expected.size()), expected);
    QVERIFY(m_boxes.isEmpty());
    // The view shows the three lines.
    auto *mmo1 = child<PaneView>("mmo1");
    mmo1->flush();
    mmo1->scrollToRow(0);
    QCOMPARE(mmo1->visibleLines(), (QStringList{"one", "two", "three"}));
}

void SerialWindowTest::sendFileStopsAndErrors()
{
    openCom3();
    auto &model = m_window->model();
    model.receive(Side::A, "aaa");
    model.receive(Side::B, "bbbb");

    // An empty name changes nothing at all.
    child<QPushButton>("btn8")->click();
    QCOMPARE(model.pane(Side::A).bytes(), QByteArray("aaa"));
    QCOMPARE(model.pane(Side::B).bytes(), QByteArray("bbbb"));
    QVERIFY(m_boxes.isEmpty());

    // A missing file: both panes emptied, then the error; panels and counters unchanged.
    const QString missing = m_dir.filePath(QStringLiteral("missing.txt"));
    child<QLineEdit>("edt2")->setText(missing);
    child<QPushButton>("btn8")->click();
    QVERIFY(model.pane(Side::A).isEmpty());
    QVERIFY(model.pane(Side::B).isEmpty());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, ErrorReport::Icon::Error);
    QCOMPARE(m_boxes[0].text,
             QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(missing));
    QCOMPARE(panel(0), QStringLiteral("Receive bytes: 3"));
    QCOMPARE(panel(1), QStringLiteral("Socket receive bytes: 4"));
    QCOMPARE(model.rxCount(Side::A), 3);
    QCOMPARE(model.rxCount(Side::B), 4);
    QCOMPARE(m_pty->drainFor(200), QByteArray());

    // A named pipe nobody writes to, and a device that never ends: refused at once, by kind.
    const QString pipe = m_dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    for (const auto &[path, kind] :
         {std::pair{pipe, "a named pipe"},
          std::pair{QStringLiteral("/dev/zero"), "a character device"}}) {
        model.receive(Side::A, "aaa");
        child<QLineEdit>("edt2")->setText(path);
        QElapsedTimer t;
        t.start();
        child<QPushButton>("btn8")->click();
        QVERIFY(t.elapsed() < 2000);
        QVERIFY(model.pane(Side::A).isEmpty());
        QCOMPARE(m_boxes.last().text,
                 QStringLiteral("Cannot open file \"%1\". Not a regular file: %2.")
                     .arg(path, QLatin1String(kind)));
    }
    QCOMPARE(m_boxes.size(), 3);
    QCOMPARE(m_pty->drainFor(200), QByteArray());
}

void SerialWindowTest::transmitQueueLimit()
{
    openCom3();
    // One byte more than the queue holds: refused whole after the write time-out.
    child<QLineEdit>("edt2")->setText(
        writeFile(QStringLiteral("big1.txt"), QByteArray(1000001, 'y')));
    QElapsedTimer clock;
    clock.start();
    child<QPushButton>("btn8")->click();
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 1100 && elapsed < 30000,
             qPrintable(QString::number(elapsed))); // 200 ms pause + 1 s
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text, QStringLiteral("Output buffer is full. Please check comm status."));
    QCOMPARE(m_window->serial().bytesQueued(), 0);
    QCOMPARE(m_pty->drainFor(300), QByteArray());
    QCOMPARE(panel(0), QStringLiteral("Transmit bytes = 1000001"));

    // Exactly the queue's size fits at once and all of it arrives.
    m_boxes.clear();
    const QByteArray full(1000000, 'x');
    child<QLineEdit>("edt2")->setText(writeFile(QStringLiteral("big.txt"), full));
    child<QPushButton>("btn8")->click();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_window->serial().bytesQueued() > 0);
    QCOMPARE(m_pty->read(full.size(), 60000), full);
}

void SerialWindowTest::clearAndCloseCutSendingShort_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Clear") << "btn3";
    QTest::newRow("Close") << "btn2";
}

void SerialWindowTest::clearAndCloseCutSendingShort()
{
    QFETCH(QString, button);
    openCom3();
    // The peer does not read yet, so most of the file waits in the transmit queue.
    child<QLineEdit>("edt2")->setText(
        writeFile(QStringLiteral("long.txt"), QByteArray(1000000, 'z')));
    child<QPushButton>("btn8")->click();
    QVERIFY(m_boxes.isEmpty());
    PtyPair::pump(100);
    QVERIFY(m_window->serial().bytesQueued() > 500000);
    child<QPushButton>(button.toLatin1().constData())->click();
    QCOMPARE(m_window->serial().bytesQueued(), 0);
    const QByteArray got = m_pty->drainFor(1000);
    QVERIFY2(got.size() < 300000, qPrintable(QString::number(got.size())));
    if (button == QLatin1String("btn3")) {
        QVERIFY(m_window->serial().isOpen());
        QCOMPARE(panel(0), QString());
        QVERIFY(m_window->model().pane(Side::A).isEmpty());
    } else {
        QVERIFY(!m_window->serial().isOpen());
    }
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::receiveInChunks()
{
    openCom3();
    auto &model = m_window->model();
    QByteArray all;
    qint32 total = 0;
    const QList<QByteArray> chunks = {"first ", QByteArray("\0\x01\r", 3), "\nthird\r\n",
                                      QByteArray(5000, 'k')};
    for (const QByteArray &chunk : chunks) {
        m_pty->write(chunk);
        all += chunk;
        total += qint32(chunk.size());
        QTRY_COMPARE_WITH_TIMEOUT(model.rxCount(Side::A), total, 10000);
        QCOMPARE(panel(0), QStringLiteral("Receive bytes: %1").arg(total));
    }
    QCOMPARE(model.pane(Side::A).bytes(), all);
    QVERIFY(model.pane(Side::B).isEmpty());
    QCOMPARE(model.rxCount(Side::B), 0);

    // Double-click empties pane A only; the count goes on from where it was.
    auto *mmo1 = child<PaneView>("mmo1");
    QTest::mouseDClick(mmo1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(model.pane(Side::A).isEmpty());
    QCOMPARE(model.rxCount(Side::A), total);
    QCOMPARE(panel(0), QStringLiteral("Receive bytes: %1").arg(total));
    m_pty->write("xy");
    QTRY_COMPARE_WITH_TIMEOUT(model.rxCount(Side::A), total + 2, 10000);
    QCOMPARE(panel(0), QStringLiteral("Receive bytes: %1").arg(total + 2));
    QCOMPARE(model.pane(Side::A).bytes(), QByteArray("xy"));

    // Pane B has no double-click action.
    model.pane(Side::B).append("stays");
    QTest::mouseDClick(child<PaneView>("mmo2")->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(model.pane(Side::B).bytes(), QByteArray("stays"));

    // "Clear" of side A resets the count and the panel.
    child<QPushButton>("btn3")->click();
    QCOMPARE(model.rxCount(Side::A), 0);
    QCOMPARE(panel(0), QString());
    QVERIFY(model.pane(Side::A).isEmpty());
    QCOMPARE(model.pane(Side::B).bytes(), QByteArray("stays"));
}

void SerialWindowTest::deviceGoesAway()
{
    openCom3();
    QSignalSpy closed(&m_window->serial(), &SerialChannel::closed);
    m_pty->closePeer();
    m_pty->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->serial().isOpen(), 10000);
    QTRY_VERIFY(child<QPushButton>("btn1")->isEnabled());
    QVERIFY(!child<QPushButton>("btn2")->isEnabled());
    QCOMPARE(panel(0), QStringLiteral("Serial port closed..."));
    QTest::qWait(500);
    QCOMPARE(closed.count(), 1);
    QVERIFY(m_boxes.isEmpty());
    // Sending afterwards is quiet, and Open fails quietly now that the device is gone.
    child<QLineEdit>("edt1")->setText(QStringLiteral("abc"));
    child<QPushButton>("btn9")->click();
    child<QPushButton>("btn1")->click();
    QVERIFY(!m_window->serial().isOpen());
    QVERIFY(m_boxes.isEmpty());
}

void SerialWindowTest::compareButtons()
{
    auto &model = m_window->model();
    for (const char *button : {"btn11", "Button1"}) {
        m_boxes.clear();
        model.pane(Side::A).clear();
        model.pane(Side::B).clear();
        child<QPushButton>(button)->click();
        model.pane(Side::A).append("Same\r\n");
        model.pane(Side::B).append("same\r\n");
        child<QPushButton>(button)->click();
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[0].icon, ErrorReport::Icon::Information);
        QCOMPARE(
            m_boxes[0].text,
            QStringLiteral("Successfully, received and transmited string/files identicals..."));
        QCOMPARE(m_boxes[1].icon, ErrorReport::Icon::Error);
        QCOMPARE(m_boxes[1].text,
                 QStringLiteral("Error, received and transmited string/files differents..."));
        QCOMPARE(model.pane(Side::A).bytes(), QByteArray("Same\r\n"));
    }
}

void SerialWindowTest::loadFileDialogs()
{
    const QString path = writeFile(QStringLiteral("pick.txt"), "data");
    for (Side s : {Side::A, Side::B}) {
        QFileDialog *dialog = m_window->fileDialog(s);
        auto *box = child<QLineEdit>(s == Side::A ? "edt2" : "edt3");
        auto *button = child<QPushButton>(s == Side::A ? "Button2" : "Button3");
        box->setText(QStringLiteral("typed"));
        QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        button->click();
        QCOMPARE(box->text(), QStringLiteral("typed"));
        QTimer::singleShot(0, dialog, [dialog, path] {
            // Type the path and press Enter, as a user would.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        // Never hang the suite on a dialog that would not close.
        QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
        button->click();
        QCOMPARE(box->text(), path);
    }
    QVERIFY(m_window->fileDialog(Side::A) != m_window->fileDialog(Side::B));
    // The file is read only when it is sent.
    QVERIFY(m_window->model().pane(Side::A).isEmpty());
}

void SerialWindowTest::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "No such file or directory"
                            << "No such file or directory.";
    QTest::newRow("digit") << "error 5"
                           << "error 5.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("ellipsis") << "Wait..."
                              << "Wait...";
    QTest::newRow("parenthesis") << "List index out of bounds (-1)"
                                 << "List index out of bounds (-1)";
    QTest::newRow("quote") << "'x' is not a valid integer value"
                           << "'x' is not a valid integer value.";
    QTest::newRow("ends in quote") << "bad 'x'"
                                   << "bad 'x'";
    QTest::newRow("slash sorts after the stop") << "a/"
                                                << "a/.";
    QTest::newRow("empty") << ""
                           << "";
}

void SerialWindowTest::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ErrorReport::withFullStop(message), shown);
    // A handler's exception ends in the report with the rule applied.
    ErrorReport::guarded(m_window.get(), [&] { throw TerminalError(message); });
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, ErrorReport::Icon::Error);
    QCOMPARE(m_boxes[0].text, shown);
}

void SerialWindowTest::errorBoxIsModal()
{
    // The real box: application title, error icon, one OK button, modal.
    ErrorReport::setPresenter({});
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        modal = box->isModal();
        box->accept();
    });
    QTimer::singleShot(10000, this, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    ErrorReport::report(m_window.get(),
                        QStringLiteral("Output buffer is full. Please check comm status"));
    QCOMPARE(title, QStringLiteral("Kelvo Device Terminal"));
    QCOMPARE(text, QStringLiteral("Output buffer is full. Please check comm status."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(modal);
}

void SerialWindowTest::oneBoxAtATime()
{
    // A box runs an event loop; errors that arrive meanwhile wait for it to close.
    QStringList shown;
    int open = 0, most = 0;
    ErrorReport::setPresenter([&](QWidget *, ErrorReport::Icon, const QString &text) {
        most = std::max(most, ++open);
        shown << text;
        if (text == "first") {
            ErrorReport::showBox(m_window.get(), ErrorReport::Icon::Error, "second");
            ErrorReport::showBox(m_window.get(), ErrorReport::Icon::Error, "third");
            ErrorReport::showBox(m_window.get(), ErrorReport::Icon::Error, "second");
        }
        --open;
    });
    ErrorReport::showBox(m_window.get(), ErrorReport::Icon::Error, "first");
    QCOMPARE(shown, (QStringList{"first", "second", "third"}));
    QCOMPARE(most, 1);
    // Once they are all closed, the next box shows at once.
    ErrorReport::showBox(m_window.get(), ErrorReport::Icon::Error, "fourth");
    QCOMPARE(shown.last(), QString("fourth"));
}

} // namespace kelvo

QTEST_MAIN(kelvo::SerialWindowTest)
#include "tst_serial_window.moc"
