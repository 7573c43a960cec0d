#include "core/serial/serial_channel.h"

#include "core/receive_space.h"
#include "core/serial/serial_line.h"
#include "core/terminal_error.h"

#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <memory>
#include <unistd.h>

namespace kelvo {

SerialChannel::SerialChannel(QObject *parent) : SideChannel(parent)
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialChannel::readWaiting);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialChannel::onError);
}

SerialChannel::~SerialChannel()
{
    // Released with the program; no closed() then, so nothing writes to a window being destroyed.
    QSignalBlocker block(this);
    m_port.close();
}

std::optional<SerialRefusal> SerialChannel::refusal(const SerialSettings &settings)
{
    using Setting = SerialRefusal::Setting;
    if (settings.databits == Databits::db4)
        return SerialRefusal{
            Setting::DataBits, SerialRefusal::By::Line, SerialNames::wordOf(settings.databits), {}};
    if (settings.stopbits == Stopbits::sb15 && settings.databits != Databits::db5)
        return SerialRefusal{
            Setting::StopBits, SerialRefusal::By::Line, SerialNames::wordOf(settings.stopbits), {}};
    return std::nullopt;
}

bool SerialChannel::open()
{
    if (m_port.isOpen())
        return true;
    m_openError.clear();
    const QString device = m_devicePath;
    if (device.isEmpty()) {
        m_openError = QStringLiteral("no serial device has the number %1").arg(m_settings.portNum);
        return false;
    }
    if (const std::optional<SerialRefusal> r = refusal(m_settings)) {
        m_openError = r->message();
        return false;
    }
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_openError = m_port.errorString();
        m_port.clearError();
        return false;
    }
    if (const QString why = applySettings(); !why.isEmpty()) {
        m_openError = QStringLiteral("the device refuses the settings: ") + why;
        m_port.close();
        m_port.clearError();
        return false;
    }
    m_closingForLoss = false;
    emit statusChanged(QStringLiteral("Serial port opened..."));
    emit opened();
    return true;
}

QString SerialChannel::applySettings()
{
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    switch (m_settings.databits) {
    case Databits::db4:
        return refusal(m_settings)->message();
    case Databits::db5:
        dataBits = QSerialPort::Data5;
        break;
    case Databits::db6:
        dataBits = QSerialPort::Data6;
        break;
    case Databits::db7:
        dataBits = QSerialPort::Data7;
        break;
    case Databits::db8:
        dataBits = QSerialPort::Data8;
        break;
    }
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (m_settings.parity) {
    case Parity::paNone:
        parity = QSerialPort::NoParity;
        break;
    case Parity::paOdd:
        parity = QSerialPort::OddParity;
        break;
    case Parity::paEven:
        parity = QSerialPort::EvenParity;
        break;
    case Parity::paMark:
        parity = QSerialPort::MarkParity;
        break;
    case Parity::paSpace:
        parity = QSerialPort::SpaceParity;
        break;
    }
    // With 5 data bits a UART sends 1.5 stop bits when told to send 2; the other cases were
    // refused before the device was opened.
    const QSerialPort::StopBits stopBits =
        m_settings.stopbits == Stopbits::sb1 ? QSerialPort::OneStop : QSerialPort::TwoStop;

    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (m_settings.flow == FlowControl::rtsCts)
        flow = QSerialPort::HardwareControl;
    else if (m_settings.flow == FlowControl::xonXoff)
        flow = QSerialPort::SoftwareControl;

    // A setting the driver turns down outright is named with the value asked and the driver's
    // own words, when it gave any.
    using Setting = SerialRefusal::Setting;
    const auto notTaken = [this](Setting setting, const QString &asked) {
        const QString why = m_port.error() == QSerialPort::NoError ? QStringLiteral("not taken")
                                                                   : m_port.errorString();
        return SerialRefusal{setting, SerialRefusal::By::Driver, asked, why}.message();
    };
    if (!m_port.setBaudRate(m_settings.baudrate))
        return notTaken(Setting::BaudRate, QString::number(m_settings.baudrate));
    if (!m_port.setDataBits(dataBits))
        return notTaken(Setting::DataBits, SerialNames::wordOf(m_settings.databits));
    if (!m_port.setParity(parity))
        return notTaken(Setting::Parity, SerialNames::wordOf(m_settings.parity));
    if (!m_port.setStopBits(stopBits))
        return notTaken(Setting::StopBits, SerialNames::wordOf(m_settings.stopbits));
    if (!m_port.setFlowControl(flow))
        return notTaken(Setting::FlowControl, SerialNames::wordOf(m_settings.flow));
    // Held off; a pseudo-terminal or a bare adapter without modem lines refuses this, harmlessly.
    // Under RTS/CTS the driver owns RTS.
    m_port.setDataTerminalReady(false);
    if (flow != QSerialPort::HardwareControl)
        m_port.setRequestToSend(false);
    m_port.clearError();
    // A driver may accept a setting and run with another; only the device itself can tell.
    const std::optional<LineSettings> line = SerialLine::readBack(nativeHandle());
    if (!line)
        return QStringLiteral("the line settings cannot be read back");
    return SerialLine::difference(SerialLine::asked(m_settings), *line);
}

void SerialChannel::close()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::Output);
    m_port.close();
    m_port.clearError();
    emit statusChanged(QStringLiteral("Serial port closed..."));
    emit closed();
}

void SerialChannel::onError(QSerialPort::SerialPortError error)
{
    // A device that vanished (adapter unplugged, the other end of a pseudo-terminal closed) keeps
    // reporting errors on every poll; close it once, from the event loop rather than from inside
    // QSerialPort's own notification.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!m_port.isOpen() || m_closingForLoss)
        return;
    m_closingForLoss = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_closingForLoss)
                close();
            m_closingForLoss = false;
        },
        Qt::QueuedConnection);
}

void SerialChannel::write(QByteArrayView text)
{
    if (!m_port.isOpen() || text.isEmpty())
        return;
    const qint64 size = text.size();
    if (m_port.bytesToWrite() + size > kQueueSize) {
        // Let the port drain for a while; a text larger than the whole queue can never fit.
        QDeadlineTimer deadline(kWriteTimeoutMs);
        while (!deadline.hasExpired() && m_port.isOpen() &&
               m_port.bytesToWrite() + size > kQueueSize) {
            const int left = int(qMax<qint64>(1, deadline.remainingTime()));
            if (m_port.bytesToWrite() == 0 || !m_port.waitForBytesWritten(left))
                QThread::msleep(quint32(qMin(left, 10)));
        }
        if (!m_port.isOpen())
            return;
        if (m_port.bytesToWrite() + size > kQueueSize)
            throw TerminalError(QStringLiteral("Output buffer is full. Please check comm status."));
    }
    qint64 done = 0;
    if (m_polled && m_port.bytesToWrite() == 0) {
        // Straight to the device: through the port, every write turns its write notice on and
        // off again, and each turn wakes the event loop.
        const ssize_t n = ::write(nativeHandle(), text.data(), size_t(size));
        done = n > 0 ? qint64(n) : 0;
    }
    if (done < size)
        m_port.write(text.data() + done, size - done);
    emit sent(text);
}

void SerialChannel::readWaiting()
{
    // Straight into the side's free space (see ReceiveSpace), as the network side reads. A
    // receiver may close the port; what is left then stays unread.
    while (m_port.isOpen() && m_port.bytesAvailable() > 0) {
        if (m_space && m_space->isFull())
            return holdUntilRoom();
        const std::span<char> room = m_space ? m_space->lend() : std::span<char>();
        if (room.empty()) {
            const QByteArray rest = m_port.readAll();
            if (!rest.isEmpty())
                emit received(rest);
            return;
        }
        const std::unique_ptr<ReceiveSpace, void (*)(ReceiveSpace *)> giveBack(
            m_space, [](ReceiveSpace *space) { space->giveBack(); });
        const qint64 n = m_port.read(room.data(), qint64(room.size()));
        if (n <= 0)
            return;
        emit received(QByteArrayView(room.data(), n));
    }
}

void SerialChannel::holdUntilRoom()
{
    // A limit the buffer already meets: the port stops reading the device.
    m_port.setReadBufferSize(qMax<qint64>(1, m_port.bytesAvailable()));
    if (m_held)
        return;
    m_held = true;
    m_space->whenRoom(this, [this] {
        m_held = false;
        m_port.setReadBufferSize(0);
        // Told later, not inside the change that made room (a Clear still under way).
        QMetaObject::invokeMethod(
            this, [this] { readWaiting(); }, Qt::QueuedConnection);
    });
}

void SerialChannel::discardQueues()
{
    if (!m_port.isOpen())
        return;
    m_port.clear(QSerialPort::AllDirections);
    m_port.clearError();
}

int SerialChannel::nativeHandle() const
{
    return m_port.isOpen() ? int(m_port.handle()) : -1;
}

void SerialChannel::setPolled(bool polled)
{
    m_polled = polled && !m_space;
    quietPortReading();
}

void SerialChannel::quietPortReading()
{
    // The port's own read notice: created when it opens, turned on again by any read through
    // the port; kept off while polled so that an arrival wakes nobody.
    if (!m_port.isOpen())
        return;
    if (!m_portReadNotice) {
        for (QSocketNotifier *n : m_port.findChildren<QSocketNotifier *>()) {
            if (n->type() == QSocketNotifier::Read)
                m_portReadNotice = n;
        }
    }
    if (m_portReadNotice)
        m_portReadNotice->setEnabled(!m_polled);
}

void SerialChannel::readNow()
{
    if (!m_polled || !m_port.isOpen())
        return;
    // What the port took in before it was quietened comes first.
    if (m_port.bytesAvailable() > 0)
        readWaiting();
    if (!m_port.isOpen())
        return;
    quietPortReading();
    constexpr qsizetype kPolledRead = 65536;
    if (m_polledIn.isEmpty())
        m_polledIn.resize(kPolledRead);
    const int fd = nativeHandle();
    for (;;) {
        const ssize_t n = ::read(fd, m_polledIn.data(), size_t(m_polledIn.size()));
        if (n > 0) {
            emit received(QByteArrayView(m_polledIn.constData(), qsizetype(n)));
            // A short read took all there was; a receiver may have closed the port.
            if (n < m_polledIn.size() || !m_port.isOpen())
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The port sets the line raw with no minimum count: nothing waiting reads as 0.
        if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return;
        // The device ended or failed: the port's own reading meets it and says so.
        m_polled = false;
        quietPortReading();
        return;
    }
}

} // namespace kelvo
