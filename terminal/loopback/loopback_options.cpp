#include "loopback/loopback_options.h"

#include "loopback/loopback_names.h"

#include <algorithm>

namespace kelvo {

using namespace loopback_names;

QString directionName(LoopbackOptions::Direction d)
{
    return wordIn(kDirections, d);
}

QString modeName(NetworkChannel::Mode m)
{
    return wordIn(kModes, m);
}

QString patternName(LoopbackOptions::Pattern p)
{
    return wordIn(kPatterns, p);
}

QString parityName(Parity p)
{
    return SerialNames::wordOf(p);
}

QString stopBitsName(Stopbits s)
{
    return SerialNames::wordOf(s);
}

QString flowName(FlowControl f)
{
    return SerialNames::wordOf(f);
}

int dataBitCount(Databits d)
{
    return 4 + int(d);
}

double LoopbackOptions::bitsPerCharacter() const
{
    const double stop = serial.stopbits == Stopbits::sb1    ? 1.0
                        : serial.stopbits == Stopbits::sb15 ? 1.5
                                                            : 2.0;
    return 1 + dataBitCount(serial.databits) + (serial.parity == Parity::paNone ? 0 : 1) + stop;
}

double LoopbackOptions::lineBytesPerSecond() const
{
    return serial.baudrate / bitsPerCharacter();
}

double LoopbackOptions::defaultTimeoutSeconds() const
{
    return 2.0 * double(bytes) / lineBytesPerSecond() + 5.0;
}

double LoopbackOptions::defaultIdleSeconds() const
{
    return std::max(2.0, 64.0 / lineBytesPerSecond());
}

QString LoopbackOptions::networkText() const
{
    switch (mode) {
    case NetworkChannel::Mode::TcpServer:
        return QStringLiteral("TCP server on port %1").arg(localPort);
    case NetworkChannel::Mode::Udp:
        return QStringLiteral("UDP to %1:%2, receiving on port %3")
            .arg(host, QString::number(remotePort), QString::number(localPort));
    case NetworkChannel::Mode::TcpClient:
        break;
    }
    return QStringLiteral("TCP client to %1:%2").arg(host, QString::number(remotePort));
}

QString LoopbackOptions::lineText() const
{
    return QStringLiteral("%1 baud %2%3%4, flow control %5")
        .arg(QString::number(serial.baudrate),
             QString(QLatin1Char(SerialNames::nameOf(serial.databits).letter)),
             QString(QLatin1Char(SerialNames::nameOf(serial.parity).letter)),
             stopBitsName(serial.stopbits), flowName(serial.flow));
}

} // namespace kelvo
