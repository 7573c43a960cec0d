#include "core/serial_channel.h"

#include "core/serial_line.h"
#include "core/terminal_error.h"

#include <QDeadlineTimer>
#include <QThread>

namespace kelvo {

SerialChannel::SerialChannel(DeviceResolver resolver, QObject *parent)
    : QObject(parent), m_resolver(std::move(resolver))
{
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        if (m_space && m_space->isFull())
            return holdUntilRoom();
        const qint64 waiting = m_port.bytesAvailable();
        if (waiting > 0)
            emit rxChar(waiting);
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialChannel::onError);
}

SerialChannel::~SerialChannel()
{
    // Released with the program; no closed() then, so nothing writes to a window being destroyed.
    QSignalBlocker block(this);
    m_port.close();
}

QString SerialChannel::refusal(const SerialSettings &settings)
{
    if (settings.databits == Databits::db4)
        return QStringLiteral("a serial line cannot carry 4 data bits");
    if (settings.stopbits == Stopbits::sb15 && settings.databits != Databits::db5)
        return QStringLiteral("1.5 stop bits need 5 data bits");
    return {};
}

bool SerialChannel::open()
{
    if (m_port.isOpen())
        return true;
    m_openError.clear();
    const QString device = m_resolver ? m_resolver(m_settings.portNum) : QString();
    if (device.isEmpty()) {
        m_openError = QStringLiteral("no serial device has the number %1").arg(m_settings.portNum);
        return false;
    }
    m_openError = refusal(m_settings);
    if (!m_openError.isEmpty())
        return false;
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
    emit opened();
    return true;
}

QString SerialChannel::applySettings()
{
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    switch (m_settings.databits) {
    case Databits::db4:
        return refusal(m_settings);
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
    const auto notTaken = [this](const char *setting, const QString &asked) {
        const QString why = m_port.error() == QSerialPort::NoError ? QStringLiteral("not taken")
                                                                   : m_port.errorString();
        return QStringLiteral("%1: asked %2 (%3)").arg(QLatin1String(setting), asked, why);
    };
    if (!m_port.setBaudRate(m_settings.baudrate))
        return notTaken("baud rate", QString::number(m_settings.baudrate));
    if (!m_port.setDataBits(dataBits))
        return notTaken("data bits", SerialNames::wordOf(m_settings.databits));
    if (!m_port.setParity(parity))
        return notTaken("parity", SerialNames::wordOf(m_settings.parity));
    if (!m_port.setStopBits(stopBits))
        return notTaken("stop bits", SerialNames::wordOf(m_settings.stopbits));
    if (!m_port.setFlowControl(flow))
        return notTaken("flow control", SerialNames::wordOf(m_settings.flow));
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
    m_port.write(text.data(), size);
}

QByteArray SerialChannel::readAll()
{
    if (!m_port.isOpen())
        return {};
    return m_port.readAll();
}

qint64 SerialChannel::readInto(char *data, qint64 max)
{
    if (!m_port.isOpen())
        return 0;
    return qMax<qint64>(0, m_port.read(data, max));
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
            this,
            [this] {
                if (const qint64 waiting = bytesAvailable(); waiting > 0)
                    emit rxChar(waiting);
            },
            Qt::QueuedConnection);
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

} // namespace kelvo
