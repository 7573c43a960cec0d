#pragma once

#include "core/network/network_channel.h"
#include "core/serial/serial_settings.h"

#include <QString>
#include <QtGlobal>

namespace kelvo {

// What a report goes out as: text, one JSON document, or a JSON line per repetition (a test
// station's).
enum class OutputFormat { Text, Json, JsonLines };

// What one run of kelvo-loopback is asked to do. Side A is the serial port, side B the
// network, as in the terminal's window. The command line fills it in (cli/command_line.h),
// and so does each row of a test station's plan.
struct LoopbackOptions {
    // RoundTrip: the one direction of a converter with a loopback plug, network to serial and
    // back on the same connection.
    enum class Direction { Both, AToB, BToA, RoundTrip };
    enum class Pattern { Random, Text };
    using Format = OutputFormat;

    // The serial side: "ComN" (portNum N, numbered as in the window) or a device path
    // (portNum 0).
    QString port;
    int portNum = 0;
    QString devicePath;
    // Side A is a loopback plug on the converter's serial port ("echo"): no serial port here,
    // side B gets its own stream back. The line settings still say the rate the converter's
    // line runs at.
    bool echo = false;
    // Side A is the network side of a second converter whose serial port is cabled (null
    // modem) to this one's: a-to-b runs from the partner's network to this converter's, b-to-a
    // back. Only a plan makes such a row.
    bool paired = false;
    QString partnerName;
    NetworkChannel::Mode partnerMode = NetworkChannel::Mode::TcpClient;
    QString partnerHost;
    quint16 partnerRemotePort = 0;
    quint16 partnerLocalPort = 0;
    // The partner's side as options of its own, for the texts that name a network side.
    LoopbackOptions partnerSide() const
    {
        LoopbackOptions o = *this;
        o.mode = partnerMode;
        o.host = partnerHost;
        o.remotePort = partnerRemotePort;
        o.localPort = partnerLocalPort;
        return o;
    }
    SerialSettings serial; // the window's defaults: 115200 baud, 8 data bits, 1 stop bit, none

    NetworkChannel::Mode mode = NetworkChannel::Mode::TcpClient;
    QString host;           // TCP client and UDP: where to send
    quint16 remotePort = 0; // TCP client and UDP
    quint16 localPort = 0;  // TCP server: where to listen; UDP: where to receive

    qint64 bytes = 100000;
    Direction direction = Direction::Both;
    Pattern pattern = Pattern::Random;
    quint64 seed = 0;
    bool seedGiven = false;
    int repeat = 1;
    double timeoutSeconds = 0; // after parsing: given or the default
    bool timeoutGiven = false;
    double idleSeconds = 0; // after parsing: given or the default
    bool idleGiven = false;
    Format format = Format::Text;
    bool quiet = false;

    // Bits one character takes on the line: start + data + parity + stop.
    double bitsPerCharacter() const;
    // What the serial line can carry at most.
    double lineBytesPerSecond() const;
    // Twice the time the line needs for the bytes of one direction, plus 5 s.
    double defaultTimeoutSeconds() const;
    // 2 s, or the time 64 characters take on the line when that is longer.
    double defaultIdleSeconds() const;

    QString networkText() const; // "TCP client to 192.168.0.200:2051" ...
    QString lineText() const;    // "115200 baud 8N1, no flow control"
};

QString directionName(LoopbackOptions::Direction d); // "a-to-b", "round-trip" ...
QString modeName(NetworkChannel::Mode m);            // "tcp-client" ...
QString patternName(LoopbackOptions::Pattern p);     // "random", "text"
QString parityName(Parity p);                        // "none" ...
QString stopBitsName(Stopbits s);                    // "1", "1.5", "2"
QString flowName(FlowControl f);                     // "none", "rtscts", "xonxoff"
int dataBitCount(Databits d);

} // namespace kelvo
