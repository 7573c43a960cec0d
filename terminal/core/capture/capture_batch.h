#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace kelvo {

// What the window's thread hands the capture log's writer, gathered until the writer takes it.

// One chunk, or (raw) several that follow each other in memory.
struct CaptureSegment {
    QByteArray piece; // the pane's piece holding the bytes; null: they are in CaptureBatch::copies
    qsizetype at;     // where they start, in the piece or in the copies
    qsizetype size;
    qint64 msecs; // arrival (timestamped form)
    char direction;
};

struct CaptureBatch {
    std::vector<CaptureSegment> segments;
    QByteArray copies; // bytes that no pane keeps (sent bytes, reads that are still growing)
    qsizetype bytes = 0;

    const char *data(const CaptureSegment &s) const
    {
        return (s.piece.isNull() ? copies.constData() : s.piece.constData()) + s.at;
    }
    // A chunk handed over: in the pane's piece when one keeps it (shared, not copied), else
    // copied. Raw bytes that follow the previous ones in the same piece extend them.
    void add(QByteArray piece, QByteArrayView data, qint64 msecs, char direction, bool joinRuns)
    {
        CaptureSegment *last = segments.empty() ? nullptr : &segments.back();
        const qsizetype at =
            piece.isNull() ? copies.size() : qsizetype(data.data() - piece.constData());
        const bool extends = joinRuns && last && last->piece.constData() == piece.constData() &&
                             last->at + last->size == at;
        if (piece.isNull())
            copies.append(data);
        if (extends)
            last->size += data.size();
        else
            segments.push_back({std::move(piece), at, data.size(), msecs, direction});
        bytes += data.size();
    }
    void clear()
    {
        segments.clear(); // lets go of the pieces
        copies.resize(0); // keeps its room for the next round
        bytes = 0;
    }
};

} // namespace kelvo
