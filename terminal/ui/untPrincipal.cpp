#include "ui/untPrincipal.h"

#include "ui/capture_action.h"
#include "ui/error_report.h"
#include "ui/pane_view.h"
#include "ui/typed_choice.h"
#include "ui_untPrincipal.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStatusBar>

namespace kelvo {

using Side = TerminalModel::Side;

namespace {

// The family we were asked for when this machine has it, else the stand-in.
QString family(const QString &wanted, const QString &standIn)
{
    return QFontDatabase::families().contains(wanted, Qt::CaseInsensitive) ? wanted : standIn;
}

QFont pixelFont(const QString &familyName, int pixels, bool bold = false)
{
    QFont f(familyName);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QIcon terminalIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x9c));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    p.setPen(Qt::white);
    p.setFont(pixelFont(QStringLiteral("DejaVu Sans"), 13, true));
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, QStringLiteral("A|B"));
    return QIcon(pixmap);
}

} // namespace

TfrmPrincipal::TfrmPrincipal(SerialChannel::DeviceResolver resolver, QWidget *parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::TfrmPrincipal>()), m_resolver(resolver)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setWindowIcon(terminalIcon());
    applyFonts();

    vcm1 = new SerialChannel(this);
    vcm1->setObjectName(QStringLiteral("vcm1"));

    // The two status panels: 503 px for side A, the rest of the bar for side B.
    m_ui->StatusBar1->setFixedHeight(19);
    m_ui->StatusBar1->setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(m_ui->StatusBar1);
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        m_panels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_panels[i]->setIndent(2);
        m_panels[i]->setTextFormat(Qt::PlainText);
    }
    m_panels[0]->setFixedWidth(503);
    m_ui->StatusBar1->addWidget(m_panels[0]);
    m_ui->StatusBar1->addWidget(m_panels[1], 1);
    setFixedSize(1008, 562);

    m_rg1 = new QButtonGroup(this);
    m_rg1->addButton(m_ui->rbtcpclient, 0);
    m_rg1->addButton(m_ui->rbtcpserver, 1);
    m_rg1->addButton(m_ui->rbudp, 2);

    dlgOpen1 = new QFileDialog(this);
    dlgOpen1->setObjectName(QStringLiteral("dlgOpen1"));
    dlgOpen2 = new QFileDialog(this);
    dlgOpen2->setObjectName(QStringLiteral("dlgOpen2"));
    for (QFileDialog *dialog : {dlgOpen1, dlgOpen2}) {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
    }

    fillSettingsBoxes();
    // Every edit takes text of any length, the boxes' edit parts too.
    for (QLineEdit *edit :
         {m_ui->edt1, m_ui->edt2, m_ui->edt3, m_ui->edt4, m_ui->medtipaddress, m_ui->medtport1,
          m_ui->medtport2, m_ui->cbb1->lineEdit(), m_ui->cbb2->lineEdit(), m_ui->cbb3->lineEdit(),
          m_ui->cbb4->lineEdit(), m_ui->cbb5->lineEdit(), m_ui->cbbclientconnected->lineEdit()})
        liftLengthLimit(edit);

    connect(&m_model, &TerminalModel::statusTextChanged, this, &TfrmPrincipal::showStatusText);
    m_panelPaint.setSingleShot(true);
    m_panelPaint.setInterval(PaneView::kRepaintDelayMs);
    connect(&m_panelPaint, &QTimer::timeout, this, [this] {
        bool late = false;
        for (QLabel *p : m_panels) {
            late = late || !p->updatesEnabled();
            p->setUpdatesEnabled(true); // paints the text it holds now
        }
        if (late)
            m_panelPaint.start();
    });

    connect(m_ui->btn3, &QPushButton::clicked, this, &TfrmPrincipal::btn3Click);
    connect(m_ui->mmo1, &PaneView::doubleClicked, this, &TfrmPrincipal::mmo1DblClick);
    connect(m_ui->btn7, &QPushButton::clicked, this, &TfrmPrincipal::btn7Click);
    connect(m_ui->mmo1, &PaneView::contentChanged, this, &TfrmPrincipal::mmo1Change);
    connect(m_ui->mmo2, &PaneView::contentChanged, this, &TfrmPrincipal::mmo2Change);
    connect(m_ui->btn11, &QPushButton::clicked, this, &TfrmPrincipal::btn11Click);
    connect(m_ui->Button1, &QPushButton::clicked, this, &TfrmPrincipal::btn11Click);
    connect(m_ui->Button2, &QPushButton::clicked, this, &TfrmPrincipal::Button2Click);
    connect(m_ui->Button3, &QPushButton::clicked, this, &TfrmPrincipal::Button3Click);

    connect(m_ui->btn1, &QPushButton::clicked, this, &TfrmPrincipal::btn1Click);
    connect(m_ui->btn2, &QPushButton::clicked, this, &TfrmPrincipal::btn2Click);
    connect(vcm1, &SerialChannel::closed, this, &TfrmPrincipal::vcm1Close);
    connect(m_ui->btn9, &QPushButton::clicked, this, &TfrmPrincipal::btn9Click);
    connect(m_ui->btn8, &QPushButton::clicked, this, &TfrmPrincipal::btn8Click);
    connect(m_ui->cbb1, &QComboBox::currentIndexChanged, this,
            [this] { ErrorReport::guarded(this, [this] { updatePortToolTip(); }); });

    wireNetworkSide();
    bindSides();
    // Queued: the box waits until the read that found no memory has been handled.
    for (Side s : {Side::A, Side::B})
        connect(
            &m_model.pane(s), &PaneModel::filled, this,
            [this, s](qsizetype bytes) {
                ErrorReport::report(this, TerminalModel::paneFullText(s, bytes));
            },
            Qt::QueuedConnection);

    FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() = default;

QFileDialog *TfrmPrincipal::fileDialog(Side s) const
{
    return s == Side::A ? dlgOpen1 : dlgOpen2;
}

void TfrmPrincipal::applyFonts()
{
    // The desktop's sans stands in for the old bitmap sans, condensed where the desktop has such a
    // cut, so captions stay inside controls sized for the narrower original.
    const bool haveOriginalSans =
        QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive);
    const QString sans = haveOriginalSans
                             ? QStringLiteral("MS Sans Serif")
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    const QString mono = family(QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono"));
    const QString boldSans = family(QStringLiteral("Verdana"), sans);
    QFont windowFont = pixelFont(sans, 11);
    if (!haveOriginalSans)
        windowFont.setStretch(QFont::SemiCondensed);
    setFont(windowFont);

    QFont paneFont = pixelFont(mono, 11);
    paneFont.setStyleHint(QFont::Monospace);
    paneFont.setFixedPitch(true);
    m_ui->mmo1->setFont(paneFont);
    m_ui->mmo2->setFont(paneFont);

    QPalette highlight = palette();
    highlight.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    for (QLabel *title : {m_ui->lbl9, m_ui->lbl12}) {
        title->setFont(pixelFont(sans, 12, true));
        title->setPalette(highlight);
    }
    for (QLabel *letter : {m_ui->lbl11, m_ui->lbl10}) {
        letter->setFont(pixelFont(boldSans, 24, true));
        letter->setPalette(highlight);
    }
}

void TfrmPrincipal::fillSettingsBoxes()
{
    // The boxes accept typing, as drop-downs with an edit part do, but only a chosen item counts.
    // Left to itself an editable box picks the item its text names on Enter or focus loss, and
    // completes typing into an item: both would choose for the user, so both are switched off.
    for (QComboBox *box : {m_ui->cbb1, m_ui->cbb2, m_ui->cbb3, m_ui->cbb4, m_ui->cbb5}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        QObject::disconnect(box->lineEdit(), &QLineEdit::returnPressed, box, nullptr);
        QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
        chooseByTypedText(box);
    }
    m_ui->cbb2->addItems(SerialTables::baudRateItems());
    m_ui->cbb2->setCurrentIndex(SerialTables::kDefaultBaudIndex);
    m_ui->cbb3->addItems(SerialTables::dataBitItems());
    m_ui->cbb3->setCurrentIndex(-1);
    m_ui->cbb3->setEditText(QStringLiteral("8"));
    m_ui->cbb4->addItems(SerialTables::stopBitItems());
    m_ui->cbb4->setCurrentIndex(SerialTables::kDefaultStopIndex);
    m_ui->cbb5->addItems(SerialTables::parityItems());
    m_ui->cbb5->setCurrentIndex(SerialTables::kDefaultParityIndex);
    m_ui->cbb6->addItems(SerialTables::flowControlItems());
    m_ui->cbb6->setCurrentIndex(0);
}

// ---- side A and shared handlers

void TfrmPrincipal::FormCreate()
{
    ErrorReport::guarded(this, [this] {
        m_ui->cbb1->clear();
        m_ui->cbb1->addItems(SerialTables::portItems());
        m_ui->cbb1->setCurrentIndex(0);
        updatePortToolTip();
    });
}

// Every read sets a new count in its side's panel, so a flood sets one per read. The text itself
// is set at once. Two costs of a label would outweigh the read, and are avoided: a label whose
// size may change lays the whole window out again for each new text, and each text would be
// painted. Once the window is shown (it has a fixed size, so the bar's geometry is final) both
// panels keep the size they were given; and after a text is painted, those that follow within a
// pane's repaint delay are painted together when it ends, as the panes themselves are.
void TfrmPrincipal::showStatusText(int panel, const QString &text)
{
    QLabel *label = m_panels[panel & 1];
    if (!m_panelsFixed && label->isVisible()) {
        for (QLabel *p : m_panels)
            p->setFixedSize(p->size());
        m_panelsFixed = true;
    }
    if (m_panelPaint.isActive())
        label->setUpdatesEnabled(false);
    else
        m_panelPaint.start();
    label->setText(text);
}

void TfrmPrincipal::updatePortToolTip()
{
    const int number = m_ui->cbb1->currentIndex() + 1;
    const QString device = m_resolver ? m_resolver(number) : QString();
    if (number < 1)
        m_ui->cbb1->setToolTip(QStringLiteral("No port chosen"));
    else if (device.isEmpty())
        m_ui->cbb1->setToolTip(
            QStringLiteral("Com%1: no serial device on this machine").arg(number));
    else
        m_ui->cbb1->setToolTip(QStringLiteral("Com%1 is %2").arg(number).arg(device));
}

void TfrmPrincipal::btn3Click()
{
    ErrorReport::guarded(this, [this] { m_model.clearSideA([this] { vcm1->discardQueues(); }); });
}

void TfrmPrincipal::mmo1DblClick()
{
    ErrorReport::guarded(this, [this] { m_model.pane(Side::A).clear(); });
}

void TfrmPrincipal::btn7Click()
{
    ErrorReport::guarded(this, [this] { m_model.clearSideB(); });
}

void TfrmPrincipal::mmo1Change()
{
    ErrorReport::guarded(this, [this] { m_ui->mmo1->scrollToEnd(); });
}

void TfrmPrincipal::mmo2Change()
{
    ErrorReport::guarded(this, [this] { m_ui->mmo2->scrollToEnd(); });
}

void TfrmPrincipal::btn11Click()
{
    ErrorReport::guarded(this, [this] {
        const bool identical = m_model.panesIdentical();
        ErrorReport::showBox(this,
                             identical ? ErrorReport::Icon::Information : ErrorReport::Icon::Error,
                             TerminalModel::comparisonText(identical));
    });
}

void TfrmPrincipal::chooseFile(QFileDialog *dialog, QLineEdit *target)
{
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty())
        target->setText(QDir::toNativeSeparators(QFileInfo(files.first()).absoluteFilePath()));
}

void TfrmPrincipal::Button2Click()
{
    ErrorReport::guarded(this, [this] { chooseFile(dlgOpen1, m_ui->edt2); });
}

void TfrmPrincipal::Button3Click()
{
    ErrorReport::guarded(this, [this] { chooseFile(dlgOpen2, m_ui->edt3); });
}

void TfrmPrincipal::btn1Click()
{
    ErrorReport::guarded(this, [this] {
        // A box without a chosen item keeps the setting the port had.
        SerialSettings settings = vcm1->settings();
        settings.portNum = m_ui->cbb1->currentIndex() + 1;
        if (const int i = m_ui->cbb2->currentIndex(); i >= 0)
            settings.baudrate = SerialTables::baudRateAt(i);
        if (const int i = m_ui->cbb3->currentIndex(); i >= 0)
            settings.databits = SerialTables::dataBitsAt(i);
        if (const int i = m_ui->cbb4->currentIndex(); i >= 0)
            settings.stopbits = SerialTables::stopBitsAt(i);
        if (const int i = m_ui->cbb5->currentIndex(); i >= 0)
            settings.parity = SerialTables::parityAt(i);
        vcm1->setSettings(settings);
        vcm1->setDevicePath(m_resolver ? m_resolver(settings.portNum) : QString());
        // A failed open is silent: the buttons simply stay as they are.
        if (vcm1->open()) {
            m_ui->btn1->setEnabled(false);
            m_ui->btn2->setEnabled(true);
        }
    });
}

void TfrmPrincipal::btn2Click()
{
    ErrorReport::guarded(this, [this] {
        vcm1->close();
        m_ui->btn1->setEnabled(true);
        m_ui->btn2->setEnabled(false);
    });
}

void TfrmPrincipal::vcm1Close()
{
    ErrorReport::guarded(this, [this] {
        // The port may also close on its own (device gone); the buttons follow the state.
        m_ui->btn1->setEnabled(true);
        m_ui->btn2->setEnabled(false);
    });
}

void TfrmPrincipal::btn9Click()
{
    ErrorReport::guarded(this, [this] {
        const QByteArray message = TerminalModel::composeMessage(
            m_ui->edt1->text(), m_ui->chk2->isChecked(), m_ui->chk3->isChecked());
        vcm1->write(message);
    });
}

void TfrmPrincipal::btn8Click()
{
    ErrorReport::guarded(this, [this] {
        if (m_model.prepareFileSend(Side::A, [this] { return m_ui->edt2->text(); }))
            vcm1->write(m_model.pane(Side::A).bytes());
    });
}

// ---- Side B: the network channel ----

void TfrmPrincipal::wireNetworkSide()
{
    m_network = new NetworkChannel(this);
    m_network->setObjectName(QStringLiteral("network"));
    // Typed text only names the send target; it must never become an entry of its own.
    m_ui->cbbclientconnected->setInsertPolicy(QComboBox::NoInsert);
    m_ui->cbbclientconnected->setModel(m_network->clientList());
    chooseByTypedText(m_ui->cbbclientconnected);

    connect(m_rg1, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rg1Click();
    });
    connect(m_ui->btn4, &QPushButton::clicked, this, &TfrmPrincipal::btn4Click);
    connect(m_ui->btn5, &QPushButton::clicked, this, &TfrmPrincipal::btn5Click);
    connect(m_ui->btn6, &QPushButton::clicked, this, &TfrmPrincipal::btn6Click);
    connect(m_ui->btn10, &QPushButton::clicked, this, &TfrmPrincipal::btn10Click);

    connect(m_network, &NetworkChannel::openChanged, this, [this](bool open) {
        m_ui->btn4->setEnabled(!open);
        m_ui->btn5->setEnabled(open);
        m_ui->rg1->setEnabled(!open);
    });
    connect(m_network, &NetworkChannel::firstClientSelected, this,
            [this] { m_ui->cbbclientconnected->setCurrentIndex(0); });
    connect(m_network, &NetworkChannel::clientListEmptied, this,
            [this] { m_ui->cbbclientconnected->clearEditText(); });
    // Queued: the box waits until the socket event that raised the error has been handled.
    connect(
        m_network, &NetworkChannel::errorOccurred, this,
        [this](const NetworkError &error) { ErrorReport::report(this, error.message()); },
        Qt::QueuedConnection);
}

void TfrmPrincipal::bindSides()
{
    // Each side reads straight into its pane's free space (a received byte is copied once, by the
    // kernel) and keeps its own counter, status text and log; what a channel's handler throws is
    // shown in the error box. A pane's log follows its side's channel, not the pane: "Clear", a
    // double-click on pane A and Close/Open leave it running.
    const TerminalSide::Guard guard = [this](const std::function<void()> &handler) {
        ErrorReport::guarded(this, handler);
    };
    const struct {
        Side side;
        SideChannel *channel;
        PaneView *pane;
        QString logAction;
    } sides[2] = {{Side::A, vcm1, m_ui->mmo1, QStringLiteral("actLogToFileA")},
                  {Side::B, m_network, m_ui->mmo2, QStringLiteral("actLogToFileB")}};
    for (const auto &s : sides) {
        TerminalSide &side = m_model.side(s.side);
        side.attach(*s.channel, guard);
        s.pane->setModel(&side.pane());
        QAction *&action = m_logActions[s.side == Side::A ? 0 : 1];
        action = new CaptureAction(side.captureLog(), this);
        action->setObjectName(s.logAction);
        s.pane->setLogAction(action);
    }
}

NetworkChannel::Mode TfrmPrincipal::networkMode() const
{
    return static_cast<NetworkChannel::Mode>(std::max(0, m_rg1->checkedId()));
}

void TfrmPrincipal::rg1Click()
{
    ErrorReport::guarded(this, [this] {
        const NetworkChannel::Enabling e = NetworkChannel::enablingFor(networkMode());
        m_ui->lblipaddress->setEnabled(e.remoteHost);
        m_ui->medtipaddress->setEnabled(e.remoteHost);
        m_ui->lblport1->setEnabled(e.remotePort);
        m_ui->medtport1->setEnabled(e.remotePort);
        m_ui->lblport2->setEnabled(e.localPort);
        m_ui->medtport2->setEnabled(e.localPort);
        m_ui->lblclientconnected->setEnabled(e.clientList);
        m_ui->cbbclientconnected->setEnabled(e.clientList);
    });
}

void TfrmPrincipal::btn4Click()
{
    ErrorReport::guarded(this, [this] {
        m_network->open(networkMode(), m_ui->medtipaddress->text(), m_ui->medtport1->text(),
                        m_ui->medtport2->text());
    });
}

void TfrmPrincipal::btn5Click()
{
    ErrorReport::guarded(this, [this] { m_network->close(networkMode()); });
}

void TfrmPrincipal::btn6Click()
{
    ErrorReport::guarded(this, [this] {
        m_network->send(networkMode(),
                        TerminalModel::composeMessage(m_ui->edt4->text(), m_ui->chk1->isChecked(),
                                                      m_ui->chk4->isChecked()),
                        m_ui->cbbclientconnected->currentText());
    });
}

void TfrmPrincipal::btn10Click()
{
    ErrorReport::guarded(this, [this] {
        if (m_model.prepareFileSend(Side::B, [this] { return m_ui->edt3->text(); }))
            m_network->send(networkMode(), m_model.pane(Side::B).bytes(),
                            m_ui->cbbclientconnected->currentText());
    });
}

void TfrmPrincipal::closeEvent(QCloseEvent *event)
{
    // Whatever is still open goes with the window, without a status text or a list change.
    m_network->closeAll();
    QMainWindow::closeEvent(event);
}

} // namespace kelvo
