#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace kelvo {

// How a received stream differs from the one that was sent.
//
// The first difference is the first offset (from 0) where the two disagree, an end of either
// included. Beyond it the streams are lined up again wherever the next kResync bytes agree,
// trying the smallest repair first, so that each lost byte counts once as missing, each
// surplus byte once as extra, and a byte that arrived altered once as changed; a dropped byte
// never makes everything behind it look wrong. Faults closer together than kResync bytes, or
// a stretch that never lines up again, are counted as changed bytes plus the difference in
// length.
struct StreamComparison {
    static constexpr int kResync = 8;
    // Context shown around the first difference.
    static constexpr int kContext = 16;

    qint64 firstDifference = -1; // -1: the streams are identical
    qint64 missing = 0;
    qint64 extra = 0;
    qint64 changed = 0;
    // kContext bytes of each stream from contextOffset, which puts the first difference near
    // the middle.
    qint64 contextOffset = 0;
    QByteArray expectedContext;
    QByteArray receivedContext;

    bool identical() const { return firstDifference < 0; }

    static StreamComparison compare(QByteArrayView expected, QByteArrayView received);
};

} // namespace kelvo
