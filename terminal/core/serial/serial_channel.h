#pragma once

#include "core/serial/serial_refusal.h"
#include "core/serial/serial_settings.h"
#include "core/side_channel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>
#include <functional>
#include <optional>

namespace kelvo {

// Side A's serial port: QSerialPort with the semantics the window relies on.
// - The settings and the device path are kept while closed and applied at open(); the port runs
//   raw, without flow control unless one is set (the window never does), with DTR and RTS held
//   off (a device that cannot drive them, such as a pseudo-terminal, is no failure).
// - open() fails quietly (returns false) for an empty device path (the port number names no
//   device), a device that cannot be opened, or a setting the line cannot take: 4 data bits, 1.5
//   stop bits with anything but 5 data bits (a UART with 5 data bits gives 1.5 stop bits when
//   asked for 2), and whatever the device, read back once configured, reports otherwise than
//   asked.
// - What arrives is read into the receive space and pushed out by received(), as the network
//   channel does; what write() queues is pushed out by sent().
// - write() queues at once when the transmit queue keeps within kQueueSize bytes, else waits up to
//   kWriteTimeoutMs for room and then refuses the whole text with TerminalError.
// - When the device goes away while open, the port closes once and closed() is emitted.
class SerialChannel : public SideChannel {
    Q_OBJECT
public:
    // Port number -> device path; an empty path means the number names no device. The window
    // asks it at each Open; the channel itself is only ever given the path.
    using DeviceResolver = std::function<QString(int portNum)>;

    static constexpr qint64 kQueueSize = 1000000;
    static constexpr int kWriteTimeoutMs = 1000;

    explicit SerialChannel(QObject *parent = nullptr);
    ~SerialChannel() override;

    // The line to run. Its portNum only names the port in an error about an empty device path.
    void setSettings(const SerialSettings &settings) { m_settings = settings; }
    const SerialSettings &settings() const { return m_settings; }
    void setDevicePath(const QString &path) { m_devicePath = path; }
    QString devicePath() const { return m_devicePath; }

    // Why no line can take these settings (4 data bits; 1.5 stop bits without 5 data bits), or
    // nothing when a line can.
    static std::optional<SerialRefusal> refusal(const SerialSettings &settings);

    void setReceiveSpace(ReceiveSpace *space) override { m_space = space; }
    // Reads only when asked (readNow()), all that arrived since in one read, rather than on
    // every arrival; writes go to the device at once rather than on a later notice. For a
    // caller that comes by on a timer of its own and sets no receive space. An end or error
    // of the device is left to the port, which reports it as it always does.
    void setPolled(bool polled);
    void readNow();

    // Emits statusChanged("Serial port opened...") and opened() before it returns true. Returns
    // false, port closed, on any failure.
    bool open();
    // Why the last open() failed, in words (the window stays silent; a command line says it).
    QString openError() const { return m_openError; }
    // Emits statusChanged("Serial port closed...") and closed() when the port was open; what was
    // still queued is dropped.
    void close();
    bool isOpen() const { return m_port.isOpen(); }

    // Nothing happens while closed. Throws TerminalError("Output buffer is full. Please check comm
    // status.") when the text does not fit into the transmit queue in time; emits sent() once the
    // text is queued.
    void write(QByteArrayView text);
    // Drops queued output and waiting input, cutting a transmission short. Nothing while closed.
    void discardQueues();

    qint64 bytesQueued() const { return m_port.isOpen() ? m_port.bytesToWrite() : 0; }
    QString deviceName() const { return m_port.portName(); }
    // The file descriptor of the open device (for checking the line settings), or -1.
    int nativeHandle() const;
    // The port itself, for reading back what it was given.
    const QSerialPort &port() const { return m_port; }

signals:
    void opened();
    void closed();

private:
    // Why the open device does not run with the settings; empty when it does.
    QString applySettings();
    void onError(QSerialPort::SerialPortError error);
    // Everything waiting, into the receive space while it has room, each read pushed out.
    void readWaiting();
    // The space is full: the port's own buffer stops at what it holds until there is room, so
    // the line's flow control or the kernel's buffer holds the sender back.
    void holdUntilRoom();
    void quietPortReading();

    SerialSettings m_settings;
    QString m_devicePath;
    ReceiveSpace *m_space = nullptr;
    bool m_held = false;
    QSerialPort m_port;
    bool m_closingForLoss = false;
    QString m_openError;
    bool m_polled = false;
    QPointer<QSocketNotifier> m_portReadNotice;
    QByteArray m_polledIn;
};

} // namespace kelvo
