#pragma once

// The far end of a simulated serial port, as a terminal program holds it: the slave device
// opened raw, read and written without blocking.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

class PtyPeer : public QObject {
public:
    explicit PtyPeer(const QString &path)
    {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        termios tio{};
        tcgetattr(m_fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_fd, TCSANOW, &tio);
        m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_read, &QSocketNotifier::activated, this, [this] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
                received.append(buf, n);
        });
        m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
        m_write->setEnabled(false);
        connect(m_write, &QSocketNotifier::activated, this, &PtyPeer::flush);
    }
    ~PtyPeer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    void write(const QByteArray &bytes)
    {
        m_pending.append(bytes);
        flush();
    }
    bool allWritten() const { return m_pending.isEmpty(); }

    QByteArray received;

private:
    void flush()
    {
        while (!m_pending.isEmpty()) {
            const ssize_t n = ::write(m_fd, m_pending.constData(), size_t(m_pending.size()));
            if (n <= 0)
                break;
            m_pending.remove(0, n);
        }
        m_write->setEnabled(!m_pending.isEmpty());
    }

    int m_fd = -1;
    QByteArray m_pending;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
};

} // namespace sim
