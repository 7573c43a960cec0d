#pragma once

// What the capture log's tests share: a timestamped log read back into its chunks (what they
// compare with the bytes that were really sent and received), a log file's bytes, and bytes of
// every value to send.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>

namespace kelvo {

// The whole file, or nothing when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// size bytes of any value, the same for the same seed.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = char(g.bounded(256));
    return out;
}

struct CapturedChunk {
    char direction; // '<' received, '>' sent
    QByteArray bytes;
};

// One entry per line, in file order; ok is false at the first line out of form.
inline QList<CapturedChunk> parseCaptureLog(const QByteArray &text, bool *ok)
{
    static const QRegularExpression line(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] ([<>]) (.*)$)"));
    QList<CapturedChunk> out;
    *ok = text.isEmpty() || text.endsWith('\n');
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; *ok && i + 1 < lines.size(); ++i) {
        const auto m = line.match(QString::fromLatin1(lines[i]));
        if (!m.hasMatch()) {
            *ok = false;
            break;
        }
        const QByteArray body = m.captured(2).toLatin1();
        QByteArray bytes;
        for (qsizetype k = 0; k < body.size(); ++k) {
            if (body[k] != '\\') {
                *ok = *ok && body[k] >= 0x20 && body[k] < 0x7F;
                bytes += body[k];
                continue;
            }
            bool hex = false;
            const int b = body.mid(k + 2, 2).toInt(&hex, 16);
            *ok = *ok && hex && body.mid(k + 1, 1) == "x" &&
                  body.mid(k + 2, 2).toUpper() == body.mid(k + 2, 2);
            bytes += char(b);
            k += 3;
        }
        // A line ends only after LF or at the end of its chunk.
        out.append({m.captured(1).at(0).toLatin1(), bytes});
    }
    return out;
}

// Everything one direction carried, in order.
inline QByteArray capturedBytes(const QList<CapturedChunk> &chunks, char direction)
{
    QByteArray out;
    for (const CapturedChunk &c : chunks)
        if (c.direction == direction)
            out += c.bytes;
    return out;
}

} // namespace kelvo
