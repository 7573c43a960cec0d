#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

namespace kelvo {

class ReceiveSpace;

// What a side of the terminal needs of its channel, the serial port or the network: bytes pushed
// as they arrive and as they go out, and the status texts the channel itself has to say. Both
// channels read into the memory their side lends, so received() hands on a view of the very bytes
// the side keeps.
class SideChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Where received bytes are read into; nullptr reads into the channel's own buffer. The space
    // must outlive the channel's reads.
    virtual void setReceiveSpace(ReceiveSpace *space) = 0;

signals:
    void statusChanged(const QString &text);
    // The bytes are valid only while the signal runs (no copy is made on the way).
    void received(QByteArrayView data);
    // Bytes handed to the device or a socket; valid only while the signal runs.
    void sent(QByteArrayView data);
};

} // namespace kelvo
