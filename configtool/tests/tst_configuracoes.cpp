// The configuration window end to end: a slot decoded from real announcement bytes, the
// window filled from it, edited through its controls, and what it sends captured on a
// loopback socket standing in for the converters.
#include "protocol/device_table.h"
#include "protocol/udp_sender.h"
#include "tests/window_test_support.h"
#include "ui/mask_edit.h"
#include "ui/untConfiguracoes.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace tqv {

// Each test turns an Announcement into bytes, has the table decode them into a numbered slot,
// selects that slot and shows the window, which fills its controls from it. Button clicks then
// copy control texts back into the selected slot and send a datagram, which the test reads from
// the device side and compares byte by byte. Conversion errors are gathered as texts, so a test
// can check both the message and how far the work got before it. Slots count from 1, and a slot
// must be selected before the window is shown, because filling happens at that moment.
class TestConfiguracoes : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, and init and cleanup around each test function and each data
    // row, so no slot, edit or error text carries over from one row to the next.
    void initTestCase();
    void init();
    void cleanup();

    void controlsAndCaptions();
    void fillShowsTheSlot();
    void sendWithoutChangesKeepsTheRecord();
    void fieldEdgeCases_data();
    void fieldEdgeCases();
    void editedValuesAreSent();
    void modeRule();
    void userChoiceOfModeAppliesAtOnce();
    void blankAddressStopsSend();
    void fillFailureStopsWhereItIs();
    void commandsUseTheWindowsMac_data();
    void commandsUseTheWindowsMac();
    void blankMacStopsCommand();
    void closeSendsNothingAndEthernetComesBack();
    void enterAndEscapeDoNothing();
    void keyboardOrder_data();
    void keyboardOrder();
    void firmwareText_data();
    void firmwareText();

private:
    // A wrong name or type ends the whole run through qFatal. QVERIFY would not compile here,
    // since it leaves the function with a bare return and this one returns a pointer.
    template <typename T> T *control(const char *name) const
    {
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Decodes the announcement into the next slot and opens the window on it.
    void openOn(const Announcement &a, int slot);
    // The click goes through the real mouse path, so the handlers run just as they do for a user.
    // They have finished by the time this returns, which lets callers check the slot and the
    // errors straight away.
    void click(const char *button)
    {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }

    // The window is built on references to the table and the sender, so both must exist before it
    // and outlive it.
    DeviceTable *m_table = nullptr;
    UdpSender *m_sender = nullptr;
    // The receiving end: it owns the port that the sender is aimed at, and hands over datagrams
    // through next().
    DeviceSide *m_device = nullptr;
    TfrmConfiguracoes *m_window = nullptr;
    // Error texts and captions in the order they were reported. Tests compare the whole list, so
    // an unexpected extra error fails them too.
    CollectedErrors *m_errors = nullptr;
};

void TestConfiguracoes::initTestCase()
{
    // Error reports carry the application name as their caption, and blankAddressStopsSend
    // compares it.
    QCoreApplication::setApplicationName(QStringLiteral("TQ-V Ethernet Config"));
}

void TestConfiguracoes::init()
{
    // Created before everything else and deleted last, so it is there for any error reported while
    // the other objects live.
    m_errors = new CollectedErrors;
    m_device = new DeviceSide;
    m_table = new DeviceTable;
    m_sender = new UdpSender;
    // Host and port are set before the sender becomes active. The port comes from the device side,
    // which therefore has to be created first.
    m_sender->setHost(QHostAddress::LocalHost);
    m_sender->setPort(m_device->port());
    m_sender->setActive(true);
    m_window = new TfrmConfiguracoes(*m_table, *m_sender);
}

void TestConfiguracoes::cleanup()
{
    // Reverse order of creation: the window goes before the table and the sender it refers to.
    delete m_window;
    delete m_sender;
    delete m_table;
    delete m_device;
    delete m_errors;
}

// The loop decodes the same announcement until the table holds enough slots, so with an empty
// table and slot 3 it decodes three times. If the table already has that many slots, nothing is
// decoded and the announcement is ignored. It ends only when decoding raises the count, so pass an
// announcement the table accepts.
void TestConfiguracoes::openOn(const Announcement &a, int slot)
{
    while (m_table->qtdEquipamentos() < slot)
        m_table->decodificarAnuncio(a.bytes());
    m_table->setEquipamentoSelecionado(slot);
    // Selection comes first, since the window reads the selected slot when it is shown.
    m_window->showOrRaise();
    // A failure here leaves only this helper. The calling test is marked as failed but still runs
    // on.
    QVERIFY(m_window->isVisible());
}

// Checks the window as constructed, before any slot is decoded or shown, so the values are the
// initial ones and not those of a fill.
void TestConfiguracoes::controlsAndCaptions()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Configurações"));
    QCOMPARE(m_window->size(), QSize(464, 442));
    auto *pages = control<QTabWidget>("pgc1");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->tabText(0), QStringLiteral("Ethernet"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Serial"));
    QCOMPARE(pages->tabText(2), QStringLiteral("Outros"));

    // Geometry is relative to the tab page holding the input, which is why the same rectangles
    // come back: {10, 20, 200, 21} is the first place on each of the three pages. The remote
    // address and port start disabled, matching the initial choice "0- Servidor".
    const struct {
        const char *label, *caption, *input;
        QRect geometry;
        bool enabled;
    } rows[] = {
        {"lblMACAdd", "Endereço MAC", "medtMACAdd", {10, 20, 200, 21}, false},
        {"lblDHCP", "DHCP", "cbbDHCP", {10, 60, 200, 21}, true},
        {"lblOpeMod", "Modo de operação", "cbbOpeMod", {10, 100, 200, 21}, true},
        {"lblConTim", "Tempo de inatividade (min)", "medtConTim", {10, 140, 200, 21}, true},
        {"lblLocIPAdd", "IP local", "medtLocIPAdd", {240, 20, 200, 21}, true},
        {"lblLocPor", "Porta local", "medtLocPor", {240, 60, 200, 21}, true},
        {"lbl5GatIPAdd", "IP do Gateway", "medtGatIPAdd", {240, 100, 200, 21}, true},
        {"lblSubNetMas", "Máscara de sub-rede", "medtSubNetMas", {240, 140, 200, 21}, true},
        {"lblRemIPAdd", "IP remoto", "medtRemIPAdd", {240, 180, 200, 21}, false},
        {"lblRemPor", "Porta remota", "medtRemPor", {240, 220, 200, 21}, false},
        {"lbl1", "Baud-rate", "cbbSerBauRat", {10, 20, 200, 21}, true},
        {"lbl2", "Paridade", "cbbSerPar", {10, 60, 200, 21}, true},
        {"lblSerDatBit", "Data-bit", "cbbSerDatBit", {10, 100, 200, 21}, true},
        {"lblSerIntChaDel",
         "Tempo entre caracteres (ms)",
         "medtSerIntChaDel",
         {10, 140, 195, 21},
         true},
        {"lblHarID", "Código da placa", "medtHarID", {10, 20, 200, 21}, false},
        {"lblSerialNumber", "Número de série", "medtSerialNumber", {10, 60, 200, 21}, false},
        {"lblDate", "Data de fabricação", "medtDate", {10, 100, 200, 21}, false},
        {"lblFirver", "Versão firmware", "medtFirVer", {10, 140, 200, 21}, false},
    };
    // A label must be greyed together with its input, so both are held against the same flag.
    for (const auto &row : rows) {
        auto *label = control<QLabel>(row.label);
        auto *input = control<QWidget>(row.input);
        QCOMPARE(label->text(), QString::fromUtf8(row.caption));
        QCOMPARE(input->geometry(), row.geometry);
        QCOMPARE(input->isEnabled(), row.enabled);
        QCOMPARE(label->isEnabled(), row.enabled);
    }

    // Labels count from 1 in the serial lists, but the byte sent is the item index: code 6 is "7-
    // 115200 bps". The initial index 4 therefore means "5- 38400 bps". The space before "0- Sem
    // paridade" is part of the expected text.
    const struct {
        const char *name;
        QStringList items;
        int initial;
    } lists[] = {
        {"cbbDHCP", {"0- Desabilitado", "1- Habilitado"}, 0},
        {"cbbOpeMod", {"0- Servidor", "1- Cliente"}, 0},
        {"cbbSerBauRat",
         {"1- 2400 bps", "2- 4800 bps", "3- 9600 bps", "4- 19200 bps", "5- 38400 bps",
          "6- 57600 bps", "7- 115200 bps"},
         4},
        {"cbbSerPar",
         {" 0- Sem paridade", "1- Paridade par", "2- Paridade ímpar", "3- Paridade marca",
          "4- Paridade espaço"},
         0},
        {"cbbSerDatBit", {"1- 8 bits"}, 0},
    };
    // The whole list is compared at once, so a missing, extra or reordered item fails. Order
    // matters, because the index is what travels.
    for (const auto &list : lists) {
        auto *box = control<QComboBox>(list.name);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, list.items);
        QCOMPARE(box->currentIndex(), list.initial);
        QVERIFY(!box->isEditable());
    }

    const struct {
        const char *name, *caption, *tip;
        int x;
    } buttons[] = {
        {"btnDefault", "Padrão", "Voltar os parâmetros ao padrão de fábrica", 10},
        {"btnReset", "Re-iniciar", "Re-inicializar o equipamento", 75},
        {"btnOk", "Enviar", "Enviar parâmetros para o equipamento", 331},
        {"btnCancelar", "Fechar", "Fechar a janela", 394},
    };
    for (const auto &b : buttons) {
        auto *button = control<QPushButton>(b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.caption));
        QCOMPARE(button->toolTip(), QString::fromUtf8(b.tip));
        QCOMPARE(button->geometry(), QRect(b.x, 9, 60, 25));
    }
    // An empty masked field is not an empty string: the separators stay and each open position
    // reads as a space.
    QCOMPARE(control<MaskEdit>("medtLocIPAdd")->text(), QStringLiteral("   .   .   .   "));
}

void TestConfiguracoes::fillShowsTheSlot()
{
    // Mode, baud rate and parity are moved off the first item, with baud and parity on the last
    // one, so a list that was never filled can't pass by chance.
    Announcement a;
    a.mode = 1;
    a.baud = 6;
    a.parity = 4;
    openOn(a, 1);
    QVERIFY(m_errors->texts.isEmpty());
    QCOMPARE(control<MaskEdit>("medtMACAdd")->text(), QStringLiteral("00:1A:2B:3C:4D:5E"));
    // Each group is left-aligned and padded to three characters, so 0 becomes "0  " and 10 becomes
    // "10 ". The other masked fields pad in the same way up to their own width, as in "8080 ".
    QCOMPARE(control<MaskEdit>("medtLocIPAdd")->text(), QStringLiteral("192.168.0  .10 "));
    QCOMPARE(control<MaskEdit>("medtLocPor")->text(), QStringLiteral("8080 "));
    QCOMPARE(control<MaskEdit>("medtGatIPAdd")->text(), QStringLiteral("192.168.0  .1  "));
    QCOMPARE(control<MaskEdit>("medtSubNetMas")->text(), QStringLiteral("255.255.255.0  "));
    QCOMPARE(control<MaskEdit>("medtConTim")->text(), QStringLiteral("5 "));
    QCOMPARE(control<MaskEdit>("medtRemIPAdd")->text(), QStringLiteral("192.168.0  .100"));
    QCOMPARE(control<MaskEdit>("medtRemPor")->text(), QStringLiteral("2051 "));
    QCOMPARE(control<MaskEdit>("medtSerIntChaDel")->text(), QStringLiteral("10 "));
    // The slot holds the firmware version as plain digits; the dots are put in for display and
    // taken out again on sending.
    QCOMPARE(control<QLineEdit>("medtFirVer")->text(), QStringLiteral("1.0.0.5"));
    QCOMPARE(control<QLineEdit>("medtHarID")->text(), QStringLiteral("ABCD"));
    QCOMPARE(control<QLineEdit>("medtSerialNumber")->text(), QStringLiteral("12345"));
    QCOMPARE(control<QLineEdit>("medtDate")->text(), QStringLiteral("07/03/12"));
    QCOMPARE(control<QComboBox>("cbbDHCP")->currentText(), QStringLiteral("0- Desabilitado"));
    QCOMPARE(control<QComboBox>("cbbOpeMod")->currentText(), QStringLiteral("1- Cliente"));
    QCOMPARE(control<QComboBox>("cbbSerBauRat")->currentText(), QStringLiteral("7- 115200 bps"));
    QCOMPARE(control<QComboBox>("cbbSerPar")->currentText(), QStringLiteral("4- Paridade espaço"));
    // Announced mode 1 is the client, which opens the remote fields that start out disabled.
    QVERIFY(control<MaskEdit>("medtRemIPAdd")->isEnabled());
}

void TestConfiguracoes::sendWithoutChangesKeepsTheRecord()
{
    const Announcement a;
    openOn(a, 1);
    click("btnOk");
    QVERIFY(m_errors->texts.isEmpty());
    // A successful send hides the window; blankAddressStopsSend covers the case where it stays
    // open.
    QVERIFY(!m_window->isVisible());

    const Tparametros &slot = m_table->parametros(1);
    // Storing treats fields differently: the address keeps the padding of its mask, the port and
    // the time lose their trailing spaces, and the firmware version loses its dots.
    QCOMPARE(slot.LocIPAdd, QByteArray("192.168.0  .10 "));
    QCOMPARE(slot.LocPor, QByteArray("8080"));
    QCOMPARE(slot.FirVer, QByteArray("1005"));
    QCOMPARE(slot.ConTim, QByteArray("5"));

    // The record carries every value of the announcement back, under the other magic.
    const QByteArray sent = m_device->next();
    // Comparing hex text instead of raw bytes makes a failure readable and shows which byte
    // differs.
    QCOMPARE(sent.toHex(' '), a.bytes("TQ-VD").toHex(' '));

    // Shown again, the slot looks exactly as it was sent.
    m_window->showOrRaise();
    // The slot now holds the padded address, where decoding had left it unpadded. Filling from
    // either form must give the same text.
    QCOMPARE(control<MaskEdit>("medtLocIPAdd")->text(), QStringLiteral("192.168.0  .10 "));
    QCOMPARE(control<MaskEdit>("medtLocPor")->text(), QStringLiteral("8080 "));
}

// One announced value: how the window shows it, what "Enviar" stores and what it sends.
void TestConfiguracoes::fieldEdgeCases_data()
{
    // Position of the value within the announcement. The record sent has the same layout, so one
    // offset serves for writing the input and for checking the output; it also selects the slot
    // field below.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("announced");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("sent");

    // Builds a byte array from plain numbers, so values above 127 and zero bytes can be written
    // directly.
    const auto b = [](std::initializer_list<int> v) {
        QByteArray r;
        for (int x : v)
            r += char(x);
        return r;
    };
    QTest::newRow("baud code 6") << 59 << b({6}) << "cbbSerBauRat"
                                 << "7- 115200 bps" << QByteArray("6") << b({6});
    // A code beyond the last item leaves the list with nothing selected. Sending must then keep
    // the slot's own text instead of turning index -1 into a value.
    QTest::newRow("baud code 7 unknown: slot keeps it") << 59 << b({7}) << "cbbSerBauRat"
                                                        << "" << QByteArray("7") << b({7});
    QTest::newRow("parity code 9 unknown: slot keeps it") << 60 << b({9}) << "cbbSerPar"
                                                          << "" << QByteArray("9") << b({9});
    QTest::newRow("dhcp enabled") << 28 << b({1}) << "cbbDHCP"
                                  << "1- Habilitado" << QByteArray("1") << b({1});
    // The field has room for two digits, so 120 is cut to "12" on display, and that shortened
    // value is what gets stored and sent.
    QTest::newRow("time-out 120 shows 12") << 49 << b({120}) << "medtConTim"
                                           << "12" << QByteArray("12") << b({12});
    QTest::newRow("firmware 10005 shows 1.0.0.0")
        << 26 << b({0x15, 0x27}) << "medtFirVer"
        << "1.0.0.0" << QByteArray("1000") << b({0xE8, 0x03});
    QTest::newRow("firmware 42 round trips") << 26 << b({42, 0}) << "medtFirVer"
                                             << "4.2" << QByteArray("42") << b({42, 0});
    QTest::newRow("firmware 0") << 26 << b({0, 0}) << "medtFirVer"
                                << "0" << QByteArray("0") << b({0, 0});
    // The padding spaces are display only: "5    " is stored as "5" and goes out as the two bytes
    // 05 00.
    QTest::newRow("port 5 padded") << 35 << b({5, 0}) << "medtLocPor"
                                   << "5    " << QByteArray("5") << b({5, 0});
    QTest::newRow("address group of three")
        << 29 << b({10, 200, 3, 255}) << "medtLocIPAdd"
        << "10 .200.3  .255" << QByteArray("10 .200.3  .255") << b({10, 200, 3, 255});
    QTest::newRow("inter-character time 255") << 62 << b({255}) << "medtSerIntChaDel"
                                              << "255" << QByteArray("255") << b({255});
}

void TestConfiguracoes::fieldEdgeCases()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, announced);
    QFETCH(QString, control);
    QFETCH(QString, shown);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, sent);

    const Announcement a;
    // The value is written over the same number of bytes, so the later fields keep their offsets.
    QByteArray bytes = a.bytes();
    bytes.replace(offset, announced.size(), announced);
    m_table->decodificarAnuncio(bytes);
    m_table->setEquipamentoSelecionado(1);
    m_window->showOrRaise();
    // The joined error texts become the failure message, so a broken row tells what was reported.
    QVERIFY2(m_errors->texts.isEmpty(), qPrintable(m_errors->texts.join(QLatin1Char('|'))));

    // The local string named control hides the member template, so the lookup is written out. It
    // asks for a QWidget because a row may name either a list or a text field.
    QWidget *w = m_window->findChild<QWidget *>(control);
    QVERIFY(w);
    if (auto *box = qobject_cast<QComboBox *>(w)) {
        QCOMPARE(box->currentText(), shown);
        if (shown.isEmpty())
            QCOMPARE(box->currentIndex(), -1);
    } else {
        // The cast is unchecked. It holds because a row whose control is not a list names a line
        // edit; a new row must keep to that.
        QCOMPARE(static_cast<QLineEdit *>(w)->text(), shown);
    }

    click("btnOk");
    QVERIFY2(m_errors->texts.isEmpty(), qPrintable(m_errors->texts.join(QLatin1Char('|'))));
    const Tparametros &slot = m_table->parametros(1);
    // A pointer to member picks the slot field that belongs to the offset, so one comparison
    // serves every row.
    const QByteArray Tparametros::*field = nullptr;
    switch (offset) {
    case 59:
        field = &Tparametros::SerBauRat;
        break;
    case 60:
        field = &Tparametros::SerPar;
        break;
    case 28:
        field = &Tparametros::DHCP;
        break;
    case 49:
        field = &Tparametros::ConTim;
        break;
    case 26:
        field = &Tparametros::FirVer;
        break;
    case 35:
        field = &Tparametros::LocPor;
        break;
    case 29:
        field = &Tparametros::LocIPAdd;
        break;
    case 62:
        field = &Tparametros::SerIntChaDel;
        break;
    }
    // A new row whose offset has no case above stops here rather than going through a null member
    // pointer.
    QVERIFY(field);
    QCOMPARE(slot.*field, stored);

    const QByteArray record = m_device->next();
    QCOMPARE(record.size(), 65);
    QCOMPARE(record.mid(offset, sent.size()).toHex(' '), sent.toHex(' '));
    // Everything else goes out as announced.
    QByteArray expected = bytes;
    // The expected record is the announcement with the other magic and the value as sent. It must
    // use the sent bytes, not the announced ones: in the time-out row 120 came in and 12 goes out.
    expected.replace(0, 5, "TQ-VD");
    expected.replace(offset, sent.size(), sent);
    QCOMPARE(record.toHex(' '), expected.toHex(' '));
}

void TestConfiguracoes::editedValuesAreSent()
{
    openOn(Announcement(), 1);
    auto *ip = control<MaskEdit>("medtLocIPAdd");
    ip->setFocus();
    // Selecting everything first makes the typing replace the announced address instead of landing
    // among its digits.
    ip->selectAll();
    QTest::keyClicks(ip, QStringLiteral("10.1.2.3"));
    auto *port = control<MaskEdit>("medtLocPor");
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("502"));
    auto *baud = control<QComboBox>("cbbSerBauRat");
    baud->setCurrentIndex(0);
    click("btnOk");
    QVERIFY(m_errors->texts.isEmpty());
    const QByteArray record = m_device->next();
    QCOMPARE(record.mid(29, 4).toHex(), QByteArray("0a010203"));
    // 502 is 0x01F6 and goes out low byte first, as F6 01.
    QCOMPARE(record.mid(35, 2).toHex(), QByteArray("f601"));
    QCOMPARE(int(record.at(59)), 0);
    QCOMPARE(m_table->parametros(1).LocIPAdd, QByteArray("10 .1  .2  .3  "));
}

// Client mode enables the remote fields, server mode disables them, and an unknown mode changes
// nothing. Slot 3 is therefore shown twice, once after each known mode, to prove that it keeps
// whichever state came before.
void TestConfiguracoes::modeRule()
{
    auto *remIp = control<MaskEdit>("medtRemIPAdd");
    const QList<QWidget *> remote = {control<QLabel>("lblRemIPAdd"), remIp,
                                     control<QLabel>("lblRemPor"), control<MaskEdit>("medtRemPor")};
    // True only if the four widgets agree with the flag. A mixed state fails the check for true as
    // well as the one for false.
    const auto remoteEnabled = [&remote](bool on) {
        for (QWidget *w : remote) {
            if (w->isEnabled() != on)
                return false;
        }
        return true;
    };
    Announcement a;
    // Slots 1..3: client, server, an unknown mode.
    a.mode = 1;
    // The three announcements share one MAC address and still take three slots.
    m_table->decodificarAnuncio(a.bytes());
    a.mode = 0;
    m_table->decodificarAnuncio(a.bytes());
    a.mode = 2;
    m_table->decodificarAnuncio(a.bytes());

    m_table->setEquipamentoSelecionado(1);
    m_window->showOrRaise();
    QVERIFY(remoteEnabled(true));
    // The window has to be closed between showings, because showing it while visible does not fill
    // it again.
    click("btnCancelar");
    m_table->setEquipamentoSelecionado(3);
    m_window->showOrRaise();
    QVERIFY(remoteEnabled(true)); // "2" leaves them as the showing before left them
    QCOMPARE(control<QComboBox>("cbbOpeMod")->currentIndex(), -1);
    click("btnCancelar");
    m_table->setEquipamentoSelecionado(2);
    m_window->showOrRaise();
    QVERIFY(remoteEnabled(false));
    // A disabled remote address still travels.
    QCOMPARE(remIp->text(), QStringLiteral("192.168.0  .100"));
    click("btnCancelar");
    m_table->setEquipamentoSelecionado(3);
    m_window->showOrRaise();
    QVERIFY(remoteEnabled(false));
    click("btnOk");
    // With nothing selected in the list, the slot keeps "2", and the mode byte goes out unchanged.
    QCOMPARE(m_table->parametros(3).OpeMod, QByteArray("2"));
    const QByteArray record = m_device->next();
    QCOMPARE(int(record.at(50)), 2);
    QCOMPARE(record.mid(51, 4).toHex(), QByteArray("c0a80064"));
    QVERIFY(m_errors->texts.isEmpty());
}

void TestConfiguracoes::userChoiceOfModeAppliesAtOnce()
{
    openOn(Announcement(), 1);
    auto *mode = control<QComboBox>("cbbOpeMod");
    auto *remIp = control<MaskEdit>("medtRemIPAdd");
    QVERIFY(!remIp->isEnabled());
    // The mode is changed by key rather than from code, so the test covers the path of a user's
    // choice. The remote fields must follow right away, without a send or another showing.
    mode->setFocus();
    QTest::keyClick(mode, Qt::Key_Down);
    QCOMPARE(mode->currentText(), QStringLiteral("1- Cliente"));
    QVERIFY(remIp->isEnabled());
    QVERIFY(control<QLabel>("lblRemPor")->isEnabled());
    QTest::keyClick(mode, Qt::Key_Up);
    QVERIFY(!remIp->isEnabled());
    QVERIFY(!control<MaskEdit>("medtRemPor")->isEnabled());
}

void TestConfiguracoes::blankAddressStopsSend()
{
    openOn(Announcement(), 1);
    control<MaskEdit>("medtLocIPAdd")->setText(QString());
    control<MaskEdit>("medtLocPor")->setText(QStringLiteral("9"));
    click("btnOk");
    // The blank group is trimmed before conversion, so the message quotes an empty text and not
    // three spaces.
    QCOMPARE(m_errors->texts, QStringList{QStringLiteral("'' is not a valid integer value.")});
    QCOMPARE(m_errors->captions, QStringList{QStringLiteral("TQ-V Ethernet Config")});
    QVERIFY(m_window->isVisible());
    // Nothing arriving within the wait, in milliseconds, counts as nothing sent.
    QVERIFY(m_device->silentFor(300));
    // The copy into the slot happened before the encoder stopped.
    QCOMPARE(m_table->parametros(1).LocIPAdd, QByteArray("   .   .   .   "));
    QCOMPARE(m_table->parametros(1).LocPor, QByteArray("9"));

    // A space between two digits names the group, blank included.
    control<MaskEdit>("medtLocIPAdd")->setText(QStringLiteral("1 2.1.1.1"));
    click("btnOk");
    // Only the last text is compared, since the list still holds the error of the first attempt.
    // The failed send left the window open, so it could be edited and sent again.
    QCOMPARE(m_errors->texts.last(), QStringLiteral("'1 2' is not a valid integer value."));
    QVERIFY(m_device->silentFor(100));
    QVERIFY(m_window->isVisible());
}

void TestConfiguracoes::fillFailureStopsWhereItIs()
{
    // Slot 2 is filled, slot 3 never was.
    m_table->decodificarAnuncio(Announcement().bytes());
    Announcement second;
    second.mac = QByteArray::fromHex("0A0B0C0D0E0F");
    // Client mode in slot 2 gives the leftovers checked below a recognisable state: list index 1
    // and the remote fields enabled.
    second.mode = 1;
    m_table->decodificarAnuncio(second.bytes());
    m_table->setEquipamentoSelecionado(2);
    m_window->showOrRaise();
    click("btnCancelar");
    // Leaves the window on the last page, so finding page 0 afterwards proves that the fill had
    // begun.
    control<QTabWidget>("pgc1")->setCurrentIndex(2);

    QByteArray foreign = Announcement().bytes();
    // With an unknown magic the announcement is not taken over, and the slot's texts stay empty.
    foreign.replace(0, 5, "XXXXX");
    m_table->decodificarAnuncio(foreign);
    m_table->setEquipamentoSelecionado(3);
    m_window->showOrRaise();
    QVERIFY(m_window->isVisible());
    // Exactly one error: the empty DHCP text fails to convert, and the fill ends there without
    // trying the later fields.
    QCOMPARE(m_errors->texts, QStringList{QStringLiteral("'' is not a valid integer value.")});
    // Steps before the DHCP list took the empty texts ...
    QCOMPARE(control<QTabWidget>("pgc1")->currentIndex(), 0);
    QCOMPARE(control<MaskEdit>("medtMACAdd")->text(), QStringLiteral("  :  :  :  :  :  "));
    QCOMPARE(control<QLineEdit>("medtFirVer")->text(), QString());
    // ... the rest still shows slot 2, and the mode rule was not applied again.
    QCOMPARE(control<MaskEdit>("medtLocIPAdd")->text(), QStringLiteral("192.168.0  .10 "));
    QCOMPARE(control<QComboBox>("cbbOpeMod")->currentIndex(), 1);
    QVERIFY(control<MaskEdit>("medtRemIPAdd")->isEnabled());
}

void TestConfiguracoes::commandsUseTheWindowsMac_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("letters");
    // The command letters take the same five bytes as the magic of a record and are followed by
    // the six MAC bytes, eleven in total.
    QTest::newRow("Re-iniciar") << "btnReset" << QByteArray("RESET");
    QTest::newRow("Padrão") << "btnDefault" << QByteArray("DEFAU");
}

// The MAC address sent comes from the window, not from the selected slot. It is first written into
// whichever slot is selected, so slot 2 ends up with the address of slot 1.
void TestConfiguracoes::commandsUseTheWindowsMac()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, letters);
    Announcement first, second;
    second.mac = QByteArray::fromHex("0A0B0C0D0E0F");
    m_table->decodificarAnuncio(first.bytes());
    m_table->decodificarAnuncio(second.bytes());
    m_table->setEquipamentoSelecionado(1);
    m_window->showOrRaise();
    // Row 2 selected in the list while the window still shows row 1.
    m_table->setEquipamentoSelecionado(2);
    QTest::mouseClick(m_window->findChild<QPushButton *>(button), Qt::LeftButton);
    QVERIFY(m_errors->texts.isEmpty());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_device->next().toHex(' '), (letters + first.mac).toHex(' '));
    QCOMPARE(m_table->parametros(2).MACAdd, QByteArray("00:1A:2B:3C:4D:5E"));
    // Only the MAC address was copied.
    QCOMPARE(m_table->parametros(2).LocIPAdd, QByteArray("192.168.0.10"));
}

void TestConfiguracoes::blankMacStopsCommand()
{
    QByteArray foreign = Announcement().bytes();
    foreign.replace(0, 5, "XXXXX");
    m_table->decodificarAnuncio(foreign);
    m_table->setEquipamentoSelecionado(1);
    m_window->showOrRaise();
    // Filling from the empty slot has already reported an error. Clearing the list leaves just
    // what the command adds.
    m_errors->texts.clear();
    click("btnReset");
    // The MAC pairs are converted as hexadecimal with a "$" in front, so a blank pair leaves "$"
    // alone in the message.
    QCOMPARE(m_errors->texts, QStringList{QStringLiteral("'$' is not a valid integer value.")});
    QVERIFY(m_window->isVisible());
    QVERIFY(m_device->silentFor(300));
}

void TestConfiguracoes::closeSendsNothingAndEthernetComesBack()
{
    openOn(Announcement(), 1);
    auto *pages = control<QTabWidget>("pgc1");
    pages->setCurrentIndex(1);
    // The edit must be lost on closing: the slot still holds "10", and the next showing fills the
    // field from it again.
    control<MaskEdit>("medtSerIntChaDel")->setText(QStringLiteral("99"));
    click("btnCancelar");
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_device->silentFor(300));
    QCOMPARE(m_table->parametros(1).SerIntChaDel, QByteArray("10"));
    m_window->showOrRaise();
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(control<MaskEdit>("medtSerIntChaDel")->text(), QStringLiteral("10 "));

    // Shown while visible: brought to the front, contents unchanged.
    control<MaskEdit>("medtConTim")->setText(QStringLiteral("7"));
    pages->setCurrentIndex(2);
    m_window->showOrRaise();
    QCOMPARE(control<MaskEdit>("medtConTim")->text(), QStringLiteral("7 "));
    QCOMPARE(pages->currentIndex(), 2);
}

void TestConfiguracoes::enterAndEscapeDoNothing()
{
    openOn(Announcement(), 1);
    // Keyboard focus needs an active window, otherwise the focused button would not be the one
    // under test.
    QApplication::setActiveWindow(m_window);
    // In Qt dialogs, Return can trigger a focused button and Escape closes the window. Each button
    // is focused in turn to show that neither key does so here.
    for (const char *name : {"btnOk", "btnDefault", "btnReset", "btnCancelar"}) {
        auto *button = control<QPushButton>(name);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QTest::keyClick(button, Qt::Key_Enter);
        QTest::keyClick(button, Qt::Key_Escape);
        QVERIFY2(m_window->isVisible(), name);
    }
    QTest::keyClick(control<MaskEdit>("medtLocPor"), Qt::Key_Return);
    QVERIFY(m_window->isVisible());
    // One wait at the end covers the keys pressed before it, as no datagram has been read in this
    // test.
    QVERIFY(m_device->silentFor(200));
}

void TestConfiguracoes::keyboardOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    // Tab order, not screen order: "Enviar" comes first although "Padrão" stands leftmost.
    const QStringList buttons = {"btnOk", "btnDefault", "btnReset", "btnCancelar"};
    // The MAC address is disabled and so left out; client mode enables the remote fields.
    QTest::newRow("Ethernet") << 0
                              << QStringList{"cbbDHCP",       "cbbOpeMod",    "medtConTim",
                                             "medtLocIPAdd",  "medtLocPor",   "medtGatIPAdd",
                                             "medtSubNetMas", "medtRemIPAdd", "medtRemPor"} +
                                     buttons;
    QTest::newRow("Serial") << 1
                            << QStringList{"cbbSerBauRat", "cbbSerPar", "cbbSerDatBit",
                                           "medtSerIntChaDel"} +
                                   buttons;
}

void TestConfiguracoes::keyboardOrder()
{
    QFETCH(int, page);
    QFETCH(QStringList, order);
    Announcement a;
    a.mode = 1;
    openOn(a, 1);
    QApplication::setActiveWindow(m_window);
    // QApplication::focusWidget() is null while no window of the program is active, and the loop
    // below uses its result unchecked.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    control<QTabWidget>("pgc1")->setCurrentIndex(page);
    control<QWidget>(qPrintable(order.first()))->setFocus(Qt::TabFocusReason);
    QStringList visited{QApplication::focusWidget()->objectName()};
    // The starting control is already noted, so one Tab fewer than the number of names is pressed.
    // Collecting the names first lets a failure report the place where the order departs.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

void TestConfiguracoes::firmwareText_data()
{
    QTest::addColumn<QByteArray>("firVer");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("readBack");
    QTest::newRow("four digits") << QByteArray("1005") << "1.0.0.5" << QByteArray("1005");
    QTest::newRow("five digits") << QByteArray("10005") << "1.0.0.0" << QByteArray("1000");
    QTest::newRow("three digits") << QByteArray("100") << "1.0.0" << QByteArray("100");
    QTest::newRow("one digit") << QByteArray("5") << "5" << QByteArray("5");
    QTest::newRow("empty") << QByteArray() << "" << QByteArray();
}

void TestConfiguracoes::firmwareText()
{
    QFETCH(QByteArray, firVer);
    QFETCH(QString, shown);
    QFETCH(QByteArray, readBack);
    // Both conversions are called on the class itself, without a slot or a shown window, so texts
    // can be tried that an announcement would not produce, such as an empty one.
    QCOMPARE(TfrmConfiguracoes::firmwareDisplay(firVer), shown);
    QCOMPARE(TfrmConfiguracoes::firmwareFromDisplay(shown), readBack);
}

} // namespace tqv

// Provides main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file rather than a header.
QTEST_MAIN(tqv::TestConfiguracoes)
#include "tst_configuracoes.moc"
