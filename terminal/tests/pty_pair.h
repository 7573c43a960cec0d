#pragma once

// A pair of connected pseudo-terminals made by socat: the program opens one end as its "serial
// port", the test drives the other end with plain file-descriptor I/O.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelvo {

class PtyPair {
public:
    PtyPair()
    {
        // A name of its own for every pair, as suites run side by side: the port's lock file
        // and whatever a message names are this pair's alone, wherever the link lives.
        static int made = 0;
        const QString name =
            QStringLiteral("pty-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made);
        portPath = m_dir.filePath(name + QStringLiteral("-port"));
        peerPath = m_dir.filePath(name + QStringLiteral("-peer"));
        m_socat.setStandardErrorFile(QProcess::nullDevice());
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + portPath,
                                                QStringLiteral("pty,raw,echo=0,link=") + peerPath});
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() &&
               !(QFileInfo::exists(portPath) && QFileInfo::exists(peerPath)))
            QThread::msleep(10);
        m_peer = ::open(QFile::encodeName(peerPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~PtyPair()
    {
        closePeer();
        stop();
    }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return m_peer >= 0; }
    int peerFd() const { return m_peer; }

    // Ends socat, which closes both masters: the program's side sees its device go away.
    void stop()
    {
        if (m_socat.state() != QProcess::NotRunning) {
            m_socat.terminate();
            if (!m_socat.waitForFinished(5000)) {
                m_socat.kill();
                m_socat.waitForFinished(5000);
            }
        }
    }
    void closePeer()
    {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
    }

    void write(const QByteArray &data)
    {
        qsizetype done = 0;
        QDeadlineTimer deadline(10000);
        while (done < data.size() && !deadline.hasExpired()) {
            const ssize_t n = ::write(m_peer, data.constData() + done, size_t(data.size() - done));
            if (n > 0)
                done += n;
            else
                pump(5);
        }
    }

    // Everything readable now, without waiting.
    QByteArray readNow()
    {
        QByteArray out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(m_peer, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    // Reads until `count` bytes came or the time ran out, running the event loop meanwhile so the
    // program can write.
    QByteArray read(qsizetype count, int timeoutMs = 10000)
    {
        QByteArray out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count && !deadline.hasExpired()) {
            out += readNow();
            if (out.size() < count)
                pump(5);
        }
        return out;
    }

    // Collects for a while whatever arrives.
    QByteArray drainFor(int ms)
    {
        QByteArray out;
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            out += readNow();
            pump(5);
        }
        return out + readNow();
    }

    static void pump(int ms)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(quint32(ms));
    }

    QString portPath;
    QString peerPath;

private:
    QTemporaryDir m_dir;
    QProcess m_socat;
    int m_peer = -1;
};

} // namespace kelvo
