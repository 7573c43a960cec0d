// The timestamped form of "Log to File...": any bytes, in chunks of any size starting at any
// alignment, received or sent, at any time of day, must come back exactly from the text; the text
// is printable ASCII in lines of one form, each stamped with the local time of its chunk.

#include "core/capture/timestamped_text.h"
#include "tests/capture_log_text.h"

#include <QDateTime>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz_capture: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kelvo;
    FuzzedDataProvider in(data, size);
    QByteArray text, received, sent;
    while (in.remaining_bytes() > 0) {
        const char direction = in.ConsumeBool() ? '<' : '>';
        // Up to the last millisecond of 2099, where every year has four digits.
        const qint64 msecs = in.ConsumeIntegralInRange<qint64>(0, 4102444799999);
        const int misalign = in.ConsumeIntegralInRange(0, 15);
        const std::string chunk = in.ConsumeRandomLengthString(8192);
        const QByteArray buffer = QByteArray(misalign, '-') + QByteArray::fromStdString(chunk);
        const QByteArrayView bytes = QByteArrayView(buffer).sliced(misalign);

        const QByteArray lines = TimestampedText::lines(msecs, direction, bytes);
        check(bytes.isEmpty() == lines.isEmpty(), "a chunk and its lines");
        const QByteArray stamp =
            '[' +
            QDateTime::fromMSecsSinceEpoch(msecs).toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1() +
            "] " + direction + ' ';
        for (const QByteArray &line : lines.split('\n')) {
            if (!line.isEmpty())
                check(line.startsWith(stamp), "the stamp");
            for (char c : line)
                check(c >= 0x20 && c < 0x7F, "printable");
        }
        check(lines.isEmpty() || lines.endsWith('\n'), "whole lines");
        text += lines;
        (direction == '<' ? received : sent) += bytes;
    }
    bool ok = false;
    const QList<CapturedChunk> chunks = parseCaptureLog(text, &ok);
    check(ok, "the form of a line");
    check(capturedBytes(chunks, '<') == received, "received bytes back");
    check(capturedBytes(chunks, '>') == sent, "sent bytes back");
    return 0;
}
