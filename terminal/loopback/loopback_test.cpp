#include "loopback/loopback_test.h"

#include "core/network/network_error.h"
#include "core/serial/port_resolver.h"
#include "loopback/test_pattern.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo {

namespace {

// Bytes handed over in one go: the serial queue and a TCP connection take big pieces, a UDP
// datagram stays well inside an Ethernet frame and the terminal's 8192-byte receive buffer.
constexpr qint64 kSerialChunk = 16384;
constexpr qint64 kTcpChunk = 65536;
constexpr qint64 kUdpChunk = 1024;

using Mode = NetworkChannel::Mode;

QString peerText(const LoopbackOptions &o)
{
    return QStringLiteral("%1:%2").arg(o.host, QString::number(o.remotePort));
}

// The first words of a reason why side B could not be opened.
QString cannotOpenText(const LoopbackOptions &o)
{
    switch (o.mode) {
    case Mode::TcpClient:
        return "cannot connect to " + peerText(o);
    case Mode::TcpServer:
        return QStringLiteral("cannot listen on TCP port %1").arg(o.localPort);
    case Mode::Udp:
        break;
    }
    return QStringLiteral("cannot receive on UDP port %1").arg(o.localPort);
}

// Seconds as a message gives them: to a tenth, without a trailing ".0" ("5 s", "0.5 s").
QString seconds(double s)
{
    QString text = QString::number(std::round(s * 10) / 10, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

// Why the serial port would not open. A descriptor shortage comes back from the port as a
// permission error about its lock file; a probe for one more descriptor tells it apart.
QString serialFailure(const QString &reported)
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (probe >= 0) {
        ::close(probe);
        return reported;
    }
    if (error == EMFILE)
        return QStringLiteral("no file descriptor left (EMFILE: this process has as many open "
                              "files as its limit allows)");
    if (error == ENFILE)
        return QStringLiteral("no file descriptor left (ENFILE: the system has as many open "
                              "files as it allows)");
    return reported;
}

// A host name the resolver could not turn into an address, said as such.
QString unresolved(const LoopbackOptions &o)
{
    return QStringLiteral("the host name %1 could not be resolved").arg(o.host);
}

} // namespace

LoopbackTest::LoopbackTest(const LoopbackOptions &options, QObject *parent)
    : QObject(parent), m_options(options)
{
    m_connectTimer.setSingleShot(true);
    m_timeoutTimer.setSingleShot(true);
    m_settleTimer.setSingleShot(true);
    m_timeoutTimer.setTimerType(Qt::PreciseTimer);
    setPolling(true);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &LoopbackTest::timeout);
    connect(&m_settleTimer, &QTimer::timeout, this, &LoopbackTest::finishRepetition);

    connect(&m_serial, &SerialChannel::received, this, [this](QByteArrayView bytes) {
        if (m_bToA && (m_state == State::Running || m_state == State::Settling)) {
            m_bToA->receive(bytes, elapsedUs());
            checkEnded();
        }
    });
    connect(&m_serial, &SerialChannel::closed, this,
            [this] { sideLost(QStringLiteral("the serial port went away")); });
    connect(&m_network, &NetworkChannel::received, this, [this](QByteArrayView bytes) {
        if (m_aToB && (m_state == State::Running || m_state == State::Settling)) {
            m_aToB->receive(bytes, elapsedUs());
            checkEnded();
        }
    });
    m_own = {&m_network, m_options, QStringLiteral("the converter closed the connection")};
    wireNetwork(m_own);
    if (m_options.paired) {
        // The partner's network side is side A: what it receives came from side B.
        connect(&m_partner, &NetworkChannel::received, this, [this](QByteArrayView bytes) {
            if (m_bToA && (m_state == State::Running || m_state == State::Settling)) {
                m_bToA->receive(bytes, elapsedUs());
                checkEnded();
            }
        });
        m_partnerSide = {&m_partner, m_options.partnerSide(),
                         QStringLiteral("the partner converter %1 closed the connection")
                             .arg(m_options.partnerName)};
        wireNetwork(m_partnerSide);
    }
}

void LoopbackTest::wireNetwork(NetworkSide &side)
{
    const Mode mode = side.options.mode;
    NetworkChannel *channel = side.channel;
    NetworkSide *s = &side;
    connect(channel, &NetworkChannel::openChanged, this, [this, mode, s](bool open) {
        // While connecting, a failed attempt's own error says more than its end does.
        if (mode == Mode::TcpClient && open && m_state == State::Connecting)
            sideUp(*s);
        else if (mode == Mode::TcpClient && !open && m_state != State::Connecting)
            sideLost(s->closedText);
    });
    connect(channel, &NetworkChannel::clientConnected, this, [this, s] {
        if (m_state == State::Connecting)
            sideUp(*s);
    });
    connect(channel, &NetworkChannel::clientLost, this, [this, s] {
        if (s->channel->clientCount() == 0)
            sideLost(s->closedText);
    });
    // The window's status texts tell a host name still being looked up from a connection
    // being made.
    connect(channel, &NetworkChannel::statusChanged, this,
            [s](const QString &text) { s->resolving = text == QLatin1String("Socket lookup..."); });
    connect(channel, &NetworkChannel::errorOccurred, this, [this, mode, s](const NetworkError &e) {
        if (mode == Mode::TcpClient && m_state == State::Connecting && s->resolving)
            giveUp(unresolved(s->options) + ": " + e.systemText());
        else if (mode == Mode::TcpClient && m_state == State::Connecting)
            giveUp(cannotOpenText(s->options) + ": " + e.systemText());
        else
            sideLost(e.systemText());
    });
}

LoopbackTest::~LoopbackTest()
{
    leaveClock();
    closeNetwork();
}

void LoopbackTest::closeNetwork()
{
    m_network.closeAll();
    m_partner.closeAll();
}

void LoopbackTest::leaveClock()
{
    PumpClock::shared().leave(this);
}

void LoopbackTest::readBothSides()
{
    if (m_readingSides)
        return;
    m_readingSides = true;
    m_serial.readNow();
    if (m_state != State::Done)
        m_network.readNow();
    if (m_state != State::Done && m_options.paired)
        m_partner.readNow();
    m_readingSides = false;
}

void LoopbackTest::slice()
{
    readBothSides();
    pump();
    // Once every byte is handed over, the few that are still to come are taken as they
    // arrive: the last byte is timed when it came, not up to a slice later, and extra bytes
    // while settling are seen at once.
    if (m_state != State::Running || !m_polling)
        return;
    const QList<DirectionTransfer *> all = transfers();
    if (std::all_of(all.begin(), all.end(),
                    [](const DirectionTransfer *t) { return t->sent() == t->total(); }))
        setPolling(false);
}

void LoopbackTest::setPolling(bool polling)
{
    m_polling = polling;
    m_serial.setPolled(polling);
    m_network.setPolled(polling);
    m_partner.setPolled(polling);
}

void LoopbackTest::start()
{
    m_state = State::Connecting;
    // Reported from the event loop, so that the caller's connections are in place either way.
    // A plug needs no serial port of ours.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if ((m_options.echo || m_options.paired || openSerial()) && openNetwork(m_own) &&
                (!m_options.paired || openNetwork(m_partnerSide)))
                startConnectTimer();
        },
        Qt::QueuedConnection);
}

bool LoopbackTest::openSerial()
{
    const bool byNumber = m_options.portNum > 0;
    SerialSettings settings = m_options.serial;
    settings.portNum = byNumber ? m_options.portNum : 0;
    m_serial.setSettings(settings);
    m_device = byNumber ? ComPorts::systemDevice(m_options.portNum) : m_options.devicePath;
    m_serial.setDevicePath(m_device);
    if (m_serial.open())
        return true;
    const QString name = byNumber && !m_device.isEmpty()
                             ? QStringLiteral("%1 (%2)").arg(m_options.port, m_device)
                             : m_options.port;
    giveUp(QStringLiteral("cannot open %1: %2").arg(name, serialFailure(m_serial.openError())));
    return false;
}

bool LoopbackTest::openNetwork(NetworkSide &side)
{
    const LoopbackOptions &o = side.options;
    try {
        side.channel->open(o.mode, o.host, o.localPort, o.remotePort);
    } catch (const NetworkError &e) {
        giveUp(cannotOpenText(o) + ": " + e.systemText());
        return false;
    }
    if (o.mode == Mode::Udp)
        side.up = true;
    return true;
}

// Waits for every side that must connect; a side on UDP is there at once.
void LoopbackTest::startConnectTimer()
{
    if (m_state != State::Connecting)
        return;
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        const NetworkSide &s = m_own.up && m_options.paired ? m_partnerSide : m_own;
        const QString nobody =
            s.options.mode == Mode::TcpClient
                ? "no connection to " + peerText(s.options)
                : "no converter connected to TCP port " + QString::number(s.options.localPort);
        giveUp(QStringLiteral("%1 within %2 s")
                   .arg(s.resolving ? unresolved(s.options) : nobody,
                        seconds(m_options.timeoutSeconds)));
    });
    if (m_own.up && (!m_options.paired || m_partnerSide.up))
        connected();
    else
        m_connectTimer.start(int(m_options.timeoutSeconds * 1000));
}

void LoopbackTest::sideUp(NetworkSide &side)
{
    side.up = true;
    if (m_own.up && (!m_options.paired || m_partnerSide.up))
        connected();
}

void LoopbackTest::connected()
{
    m_connectTimer.stop();
    m_repetition = 0;
    m_state = State::Starting;
    // From now on both sides are read on the shared clock's slices, the wait before the first
    // repetition included, so that a converter that goes away then is seen.
    PumpClock::shared().join(this, sliceMs(), [this] { slice(); });
    QTimer::singleShot(kStartDelayMs, this, [this] {
        if (m_state == State::Starting)
            startRepetition();
    });
}

void LoopbackTest::startRepetition()
{
    ++m_repetition;
    setPolling(true);
    m_serial.discardQueues();
    const double line = m_options.lineBytesPerSecond();
    const auto wanted = [this](LoopbackOptions::Direction d) {
        return m_options.direction == LoopbackOptions::Direction::Both || m_options.direction == d;
    };
    m_aToB.reset();
    m_bToA.reset();
    const bool udp = m_options.mode == Mode::Udp;
    if (m_options.echo) {
        // Out to the network and back from it: what the network side receives is this
        // direction's.
        m_aToB = std::make_unique<DirectionTransfer>(
            LoopbackOptions::Direction::RoundTrip,
            testPattern(m_options, m_repetition, LoopbackOptions::Direction::RoundTrip), line,
            udp ? kUdpChunk : kTcpChunk, [this](QByteArrayView b) { sendTo(m_own, b); },
            [this] { return m_network.pendingBytes(); }, pace());
    } else if (m_options.paired && wanted(LoopbackOptions::Direction::AToB)) {
        const bool partnerUdp = m_options.partnerMode == Mode::Udp;
        m_aToB = std::make_unique<DirectionTransfer>(
            LoopbackOptions::Direction::AToB,
            testPattern(m_options, m_repetition, LoopbackOptions::Direction::AToB), line,
            partnerUdp ? kUdpChunk : kTcpChunk,
            [this](QByteArrayView b) { sendTo(m_partnerSide, b); },
            [this] { return m_partner.pendingBytes(); }, pace());
    } else if (wanted(LoopbackOptions::Direction::AToB)) {
        m_aToB = std::make_unique<DirectionTransfer>(
            LoopbackOptions::Direction::AToB,
            testPattern(m_options, m_repetition, LoopbackOptions::Direction::AToB), line,
            kSerialChunk, [this](QByteArrayView b) { m_serial.write(b); },
            [this] { return m_serial.bytesQueued(); }, pace());
    }
    if (!m_options.echo && wanted(LoopbackOptions::Direction::BToA)) {
        m_bToA = std::make_unique<DirectionTransfer>(
            LoopbackOptions::Direction::BToA,
            testPattern(m_options, m_repetition, LoopbackOptions::Direction::BToA), line,
            udp ? kUdpChunk : kTcpChunk, [this](QByteArrayView b) { sendTo(m_own, b); },
            [this] { return m_network.pendingBytes(); }, pace());
    }
    m_state = State::Running;
    emit repetitionStarted(m_repetition);
    m_clock.start();
    m_timeoutTimer.start(int(m_options.timeoutSeconds * 1000));
    pump();
    // Every row of a station may start in this same moment, each drawing its patterns.
    PumpClock::shared().catchUp();
}

void LoopbackTest::sendTo(const NetworkSide &side, QByteArrayView bytes)
{
    // The converter is the server's first client.
    if (side.options.mode != Mode::TcpServer)
        side.channel->send(side.options.mode, bytes.toByteArray(), QString());
    else if (side.channel->clientCount() > 0)
        side.channel->sendToClient(0, bytes.toByteArray());
}

QList<DirectionTransfer *> LoopbackTest::transfers() const
{
    QList<DirectionTransfer *> list;
    for (DirectionTransfer *t : {m_aToB.get(), m_bToA.get()}) {
        if (t)
            list << t;
    }
    return list;
}

void LoopbackTest::pump()
{
    if (m_state != State::Running)
        return;
    try {
        for (DirectionTransfer *t : transfers())
            t->pump(elapsedUs());
    } catch (const NetworkError &e) {
        // A send the path refuses outright (no route for a datagram, a serial queue that never
        // drains): nothing meaningful can be judged.
        giveUp(QStringLiteral("cannot send: %1").arg(e.systemText()));
        return;
    } catch (const TerminalError &e) {
        giveUp(QStringLiteral("cannot send: %1").arg(e.message()));
        return;
    }
    checkEnded();
}

void LoopbackTest::checkEnded()
{
    if (m_state != State::Running)
        return;
    const qint64 idleUs = qint64(m_options.idleSeconds * 1e6);
    bool all = true;
    for (DirectionTransfer *t : transfers()) {
        if (!t->ended() && t->complete() && t->sent() == t->total())
            t->end(elapsedUs(), DirectionEnd::AllBytes);
        else if (!t->ended() && t->idleFor(elapsedUs(), idleUs))
            t->end(elapsedUs(), DirectionEnd::Idle);
        all = all && t->ended();
    }
    if (!all)
        return;
    m_timeoutTimer.stop();
    m_state = State::Settling;
    m_settleTimer.start(kSettleMs);
}

void LoopbackTest::timeout()
{
    if (m_state != State::Running)
        return;
    for (DirectionTransfer *t : transfers())
        t->end(elapsedUs(), DirectionEnd::Timeout);
    finishRepetition();
}

void LoopbackTest::sideLost(const QString &why)
{
    if (m_state == State::Connecting || m_state == State::Starting) {
        giveUp(why);
        return;
    }
    if (m_state != State::Running && m_state != State::Settling)
        return;
    if (!m_lostReason.isEmpty())
        return;
    m_lostReason = why;
    for (DirectionTransfer *t : transfers())
        t->end(elapsedUs(), DirectionEnd::SideLost);
    finishRepetition();
}

void LoopbackTest::finishRepetition()
{
    // Stragglers that came since the last slice still count in this repetition (as extra). A
    // side lost in that read has finished the repetition already.
    if (m_state == State::Settling && !m_readingSides) {
        readBothSides();
        if (m_state != State::Settling)
            return;
    }
    m_timeoutTimer.stop();
    m_settleTimer.stop();
    RepetitionResult r;
    r.number = m_repetition;
    r.lostReason = m_lostReason;
    r.interrupted = m_interrupting;
    for (DirectionTransfer *t : transfers())
        r.directions << t->result();
    if (m_keepResults)
        m_results << r;
    m_aToB.reset();
    m_bToA.reset();
    emit repetitionFinished(r);
    if (m_lostReason.isEmpty() && !m_stopAfter && !m_interrupting &&
        m_repetition < m_options.repeat) {
        startRepetition();
        return;
    }
    m_state = State::Done;
    leaveClock();
    closeNetwork();
    m_serial.close();
    emit finished();
}

void LoopbackTest::stopAfterRepetition()
{
    m_stopAfter = true;
    if (m_state == State::Connecting || m_state == State::Starting)
        finishEarly();
}

void LoopbackTest::interrupt()
{
    if (m_state == State::Settling) {
        // Every byte awaited is in: the repetition is whole, only its listening for extra
        // bytes is cut short.
        m_stopAfter = true;
        finishRepetition();
    } else if (m_state == State::Running) {
        m_interrupting = true;
        for (DirectionTransfer *t : transfers())
            t->interrupt(elapsedUs());
        finishRepetition();
    } else if (m_state == State::Connecting || m_state == State::Starting) {
        finishEarly();
    }
}

void LoopbackTest::finishEarly()
{
    m_state = State::Done;
    leaveClock();
    m_connectTimer.stop();
    closeNetwork();
    m_serial.close();
    emit finished();
}

void LoopbackTest::giveUp(const QString &reason)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    leaveClock();
    m_connectTimer.stop();
    m_timeoutTimer.stop();
    m_settleTimer.stop();
    closeNetwork();
    m_serial.close();
    emit cannotRun(reason);
}

QList<DirectionProgress> LoopbackTest::progress() const
{
    QList<DirectionProgress> list;
    if (m_state != State::Running && m_state != State::Settling)
        return list;
    const double s = double(elapsedUs()) / 1e6;
    for (DirectionTransfer *t : transfers())
        list << DirectionProgress{t->direction(), t->received(), t->total(), s};
    return list;
}

} // namespace kelvo
