#pragma once

#include "serial/serial_wire.h"

#include <QByteArray>
#include <QString>

class QSocketNotifier;

namespace sim {

// The converter's serial port: the master side of a pseudo-terminal whose slave device a
// terminal program opens as if it were a serial port. We keep the slave open ourselves so
// that the master never sees a hang-up while no program has the port open, and so that the
// slave's raw settings survive between users.
//
// The master side is read only when the converter's UART asks (receive), at the line's rate,
// so that a program writing to the port is held back by the pty's buffer as by a real line.
class PseudoTerminal : public SerialWire {
    Q_OBJECT
public:
    explicit PseudoTerminal(QObject *parent = nullptr);
    ~PseudoTerminal() override;

    bool open(QString *error);
    // Makes linkPath a symbolic link to the slave device, replacing an older link but never
    // a file of another kind. The link goes away with the object.
    bool makeLink(const QString &linkPath, QString *error);
    QString path() const { return m_path; }
    QString linkPath() const { return m_link; }

    // Bytes that nobody reads on the serial side wait here; past a limit they are dropped
    // (overflow), as a real line would have sent them into the void.
    qsizetype room() const override;
    void transmit(const QByteArray &bytes) override;
    QByteArray receive(qsizetype max) override;
    void watchReceive() override;
    // Drops what is still waiting to go to the serial side and what the serial side has not
    // yet read, as a converter restart does.
    void discard() override;
    QString describe() const override { return m_path; }

private:
    void flush();

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QString m_link;
    QByteArray m_pending;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

} // namespace sim
