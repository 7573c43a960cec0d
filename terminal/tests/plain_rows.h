#pragma once

// The rows of a pane counted the plainest way, one byte after the other: what the row index is
// checked against. A row ends after CR, LF or CR LF, or when it holds `cols` bytes.

#include <QByteArray>
#include <vector>

namespace kelvo {

// The offset of each row's first byte.
inline std::vector<qsizetype> plainRowStarts(const QByteArray &b, int cols)
{
    std::vector<qsizetype> starts{0};
    qsizetype len = 0;
    for (qsizetype i = 0; i < b.size(); ++i) {
        if (b[i] == '\r' || b[i] == '\n') {
            if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n')
                ++i;
            starts.push_back(i + 1);
            len = 0;
        } else if (len == cols) {
            starts.push_back(i);
            len = 1;
        } else {
            ++len;
        }
    }
    return starts;
}

} // namespace kelvo
