#include "serial/pseudo_terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Bytes from the network that nobody reads on the serial side pile up here; past this much
// we drop them, as a real serial line would have sent them into the void long ago.
constexpr qsizetype kMaxPending = 8 * 1024 * 1024;

QString systemError(int err)
{
    return QString::fromLocal8Bit(strerror(err));
}

} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent) : SerialWire(parent) {}

PseudoTerminal::~PseudoTerminal()
{
    if (!m_link.isEmpty() && QFileInfo(m_link).symLinkTarget() == m_path)
        QFile::remove(m_link);
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PseudoTerminal::open(QString *error)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(systemError(errno));
        return false;
    }
    char name[128];
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
        *error = QStringLiteral("cannot set up the pseudo-terminal: %1").arg(systemError(errno));
        return false;
    }
    m_path = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_path, systemError(errno));
        return false;
    }
    // A fresh pty echoes and edits lines like a console; a serial line passes bytes as they
    // are, and echo would send the network's bytes straight back to it.
    termios tio{};
    tcgetattr(m_slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(m_slave, TCSANOW, &tio);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);

    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        // One word that bytes wait; the converter reads them at its line's rate.
        m_readNotifier->setEnabled(false);
        emit arrived();
    });
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::flush);
    return true;
}

bool PseudoTerminal::makeLink(const QString &linkPath, QString *error)
{
    const QFileInfo info(linkPath);
    if (info.exists() || info.isSymLink()) {
        if (!info.isSymLink()) {
            *error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it")
                         .arg(linkPath);
            return false;
        }
        QFile::remove(linkPath);
    }
    if (::symlink(m_path.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(linkPath, systemError(errno));
        return false;
    }
    m_link = linkPath;
    return true;
}

qsizetype PseudoTerminal::room() const
{
    return m_master < 0 ? 0 : kMaxPending;
}

void PseudoTerminal::transmit(const QByteArray &bytes)
{
    if (m_master < 0 || bytes.isEmpty())
        return;
    if (m_pending.size() + bytes.size() > kMaxPending) {
        emit overflow(bytes.size());
        return;
    }
    m_pending.append(bytes);
    flush();
}

void PseudoTerminal::discard()
{
    m_pending.clear();
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (m_slave >= 0)
        tcflush(m_slave, TCIOFLUSH);
}

void PseudoTerminal::flush()
{
    while (!m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
        if (n > 0) {
            m_pending.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: the serial side is full; wait until it reads
    }
    m_writeNotifier->setEnabled(!m_pending.isEmpty());
}

QByteArray PseudoTerminal::receive(qsizetype max)
{
    QByteArray out(max, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < max) {
        const ssize_t n = ::read(m_master, out.data() + got, size_t(max - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: nothing more waits
    }
    out.truncate(got);
    return out;
}

void PseudoTerminal::watchReceive()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
}

} // namespace sim
