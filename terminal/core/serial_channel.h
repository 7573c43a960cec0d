#pragma once

#include "core/receive_space.h"
#include "core/serial_settings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <functional>

namespace kelvo {

// Side A's serial port: QSerialPort with the semantics the window relies on.
// - Settings are kept while closed and applied at open(); the port runs raw, without flow
//   control unless one is set (the window never does), with DTR and RTS held off (a device that
//   cannot drive them, such as a pseudo-terminal, is no failure).
// - open() fails quietly (returns false) for a number that names no device, a device that cannot
//   be opened, or a setting the line cannot take: 4 data bits, 1.5 stop bits with anything but
//   5 data bits (a UART with 5 data bits gives 1.5 stop bits when asked for 2), and whatever the
//   device, read back once configured, reports otherwise than asked.
// - write() queues at once when the transmit queue keeps within kQueueSize bytes, else waits up to
//   kWriteTimeoutMs for room and then refuses the whole text with TerminalError.
// - When the device goes away while open, the port closes once and closed() is emitted.
class SerialChannel : public QObject {
    Q_OBJECT
public:
    // Port number -> device path; an empty path means the number names no device.
    using DeviceResolver = std::function<QString(int portNum)>;

    static constexpr qint64 kQueueSize = 1000000;
    static constexpr int kWriteTimeoutMs = 1000;

    explicit SerialChannel(DeviceResolver resolver, QObject *parent = nullptr);
    ~SerialChannel() override;

    void setPortNum(int portNum) { m_settings.portNum = portNum; }
    void setBaudrate(qint32 bitsPerSecond) { m_settings.baudrate = bitsPerSecond; }
    void setDatabits(Databits d) { m_settings.databits = d; }
    void setStopbits(Stopbits s) { m_settings.stopbits = s; }
    void setParity(Parity p) { m_settings.parity = p; }
    void setFlowControl(FlowControl f) { m_settings.flow = f; }
    const SerialSettings &settings() const { return m_settings; }

    // Why a line cannot take these settings (4 data bits; 1.5 stop bits without 5 data bits),
    // or an empty string when it can.
    static QString refusal(const SerialSettings &settings);

    // Emits opened() before it returns true. Returns false, port closed, on any failure.
    bool open();
    // Why the last open() failed, in words (the window stays silent; a command line says it).
    QString openError() const { return m_openError; }
    // Emits closed() when the port was open; what was still queued is dropped.
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    // Nothing happens while closed. Throws TerminalError("Output buffer is full. Please check comm
    // status.") when the text does not fit into the transmit queue in time.
    void write(QByteArrayView text);
    // Everything waiting in the receive queue; empty when nothing is.
    QByteArray readAll();
    // Reads up to `max` of the received bytes into `data`; returns how many (0 while closed).
    qint64 readInto(char *data, qint64 max);
    qint64 bytesAvailable() const { return m_port.isOpen() ? m_port.bytesAvailable() : 0; }
    // Drops queued output and waiting input, cutting a transmission short. Nothing while closed.
    void discardQueues();
    // Where the received bytes go. While it is full the port takes no more from the device, so
    // the line's flow control or the kernel's buffer holds the sender back; rxChar() comes again
    // once it has room and bytes are waiting. The space must outlive the channel.
    void setReceiveSpace(ReceiveSpace *space) { m_space = space; }

    qint64 bytesQueued() const { return m_port.isOpen() ? m_port.bytesToWrite() : 0; }
    QString deviceName() const { return m_port.portName(); }
    // The file descriptor of the open device (for checking the line settings), or -1.
    int nativeHandle() const;
    // The port itself, for reading back what it was given.
    const QSerialPort &port() const { return m_port; }

signals:
    void opened();
    void closed();
    // Data has arrived; count is the number of bytes waiting now (always above 0).
    void rxChar(qint64 count);

private:
    // Why the open device does not run with the settings; empty when it does.
    QString applySettings();
    void onError(QSerialPort::SerialPortError error);

    // The space is full: the port's own buffer stops at what it holds until there is room.
    void holdUntilRoom();

    DeviceResolver m_resolver;
    SerialSettings m_settings;
    QSerialPort m_port;
    bool m_closingForLoss = false;
    QString m_openError;
    ReceiveSpace *m_space = nullptr;
    bool m_held = false;
};

} // namespace kelvo
