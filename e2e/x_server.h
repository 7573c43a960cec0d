#pragma once

// A private X server (Xvfb) for tests that need a real display: a window's descriptors, its
// painting under load, what a desktop shows that the offscreen platform hides.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

namespace e2e {

// An Xvfb on a display number of its own choosing, for as long as it lives.
class XServer {
public:
    explicit XServer(int startMs = 20000)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // -displayfd 1: the server writes the number it took on its standard output once it
        // accepts connections.
        m_process.start("Xvfb",
                        {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QElapsedTimer t;
        t.start();
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning &&
               t.elapsed() < startMs)
            m_process.waitForReadyRead(100);
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.isEmpty())
            display = ':' + QString::fromLatin1(line);
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // The environment that puts a program's windows on this server.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        return env;
    }

    QString display; // empty: the server did not start

private:
    QProcess m_process;
};

} // namespace e2e
