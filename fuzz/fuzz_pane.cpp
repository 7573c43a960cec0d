// The pane's bytes, its editor and its row index against the plainest model there is: one
// QByteArray edited the same way. Appends of any size (across piece boundaries, also through lent
// memory), edits, erases and undo; after every step the bytes, the size, the caret, the rows for
// the chosen width and the comparison with a pane cut differently must agree.

#include "core/pane/pane_editor.h"
#include "core/pane/pane_index.h"
#include "core/pane/pane_model.h"
#include "tests/plain_rows.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelvo {

namespace {

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "fuzz_pane: %s\n", what);
    abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// The editor's rules over one QByteArray: selection, typing runs, one level of undo.
struct Reference {
    QByteArray bytes;
    qsizetype caret = 0, anchor = 0;
    struct Undo {
        bool valid = false;
        qsizetype pos = 0, length = 0;
        QByteArray old;
        bool typing = false;
    } undo;

    qsizetype selStart() const { return std::min(caret, anchor); }
    qsizetype selEnd() const { return std::max(caret, anchor); }
    bool isCrLf(qsizetype at) const
    {
        return at > 0 && at < bytes.size() && bytes[at] == '\n' && bytes[at - 1] == '\r';
    }
    void select(qsizetype a, qsizetype c)
    {
        auto settle = [&](qsizetype at) {
            at = std::clamp<qsizetype>(at, 0, bytes.size());
            return isCrLf(at) ? at - 1 : at;
        };
        anchor = settle(a);
        caret = settle(c);
    }
    qsizetype nextPos(qsizetype p) const
    {
        if (p >= bytes.size())
            return bytes.size();
        return p + (bytes[p] == '\r' && p + 1 < bytes.size() && bytes[p + 1] == '\n' ? 2 : 1);
    }
    qsizetype prevPos(qsizetype p) const
    {
        if (p <= 0)
            return 0;
        return p - (p >= 2 && bytes[p - 1] == '\n' && bytes[p - 2] == '\r' ? 2 : 1);
    }
    bool apply(qsizetype pos, qsizetype length, const QByteArray &with, bool typing)
    {
        pos = std::clamp<qsizetype>(pos, 0, bytes.size());
        length = std::clamp<qsizetype>(length, 0, bytes.size() - pos);
        if (length == 0 && with.isEmpty())
            return false;
        const QByteArray removed = bytes.mid(pos, length);
        bytes.replace(pos, length, with);
        if (typing && length == 0 && undo.valid && undo.typing && pos == undo.pos + undo.length)
            undo.length += with.size();
        else
            undo = Undo{true, pos, with.size(), removed, typing && length == 0};
        caret = anchor = pos + with.size();
        return true;
    }
    bool replaceSelection(const QByteArray &with, bool typing)
    {
        if (with.isEmpty() && caret == anchor)
            return false;
        return apply(selStart(), selEnd() - selStart(), with, typing);
    }
    bool erase(bool backward)
    {
        if (caret == anchor) {
            if (backward)
                anchor = prevPos(caret);
            else
                caret = nextPos(caret);
        }
        return caret != anchor && replaceSelection({}, false);
    }
    bool doUndo()
    {
        if (!undo.valid)
            return false;
        const Undo last = undo;
        undo = Undo{};
        return apply(last.pos, last.length, last.old, false);
    }
    void reset()
    {
        caret = anchor = 0;
        undo = Undo{};
    }
};

QByteArray chunk(FuzzedDataProvider &in, qsizetype size)
{
    // A few bytes from the input, repeated, with line breaks where the input puts them.
    const std::string seed = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(1, 16));
    QByteArray out(size, 'x');
    if (!seed.empty())
        for (qsizetype i = 0; i < size; ++i)
            out[i] = seed[size_t(i) % seed.size()];
    return out;
}

qsizetype chunkSize(FuzzedDataProvider &in, qsizetype pieceSize)
{
    // Mostly small, sometimes enough to cross a piece boundary in one go.
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1:
    case 2:
        return in.ConsumeIntegralInRange<qsizetype>(0, 8);
    case 3:
    case 4:
        return in.ConsumeIntegralInRange<qsizetype>(0, 300);
    case 5:
    case 6:
        return in.ConsumeIntegralInRange<qsizetype>(0, pieceSize / 16 + 100);
    default:
        return in.ConsumeIntegralInRange<qsizetype>(0, pieceSize + 100);
    }
}

// The plain count of the rows, made again only when the bytes or the width changed: over 1 MiB
// pieces it is most of what a step costs here, and most steps change neither.
struct PlainRows {
    QByteArray bytes;
    int columns = 0;
    std::vector<qsizetype> starts;

    const std::vector<qsizetype> &of(const QByteArray &b, int cols)
    {
        if (starts.empty() || cols != columns || b != bytes) {
            bytes = b;
            columns = cols;
            starts = plainRowStarts(b, cols);
        }
        return starts;
    }
};

void compare(PaneModel &model, PaneEditor &editor, PaneIndex &index, const Reference &ref,
             int columns, PlainRows &plain)
{
    check(model.size() == ref.bytes.size(), "size");
    check(model.bytes() == ref.bytes, "bytes");
    check(editor.caret() == ref.caret && editor.anchor() == ref.anchor, "caret");
    check(editor.isUndoAvailable() == ref.undo.valid, "undo available");
    qsizetype pieces = 0;
    for (qsizetype i = 0; i < model.pieceCount(); ++i) {
        check(model.pieceStart(i) == pieces, "piece start");
        check(model.piece(i).size() <= model.pieceSize(), "piece size");
        pieces += model.piece(i).size();
    }
    check(pieces == model.size(), "pieces add up");

    // The same bytes cut differently are the same bytes; one byte changed, they are not.
    PaneModel other(nullptr, model.pieceSize() / 2 + 7);
    other.setBytes(ref.bytes);
    check(model.sameBytes(other) && other.sameBytes(model), "same bytes");
    if (!ref.bytes.isEmpty()) {
        QByteArray changed = ref.bytes;
        const qsizetype at = changed.size() / 2;
        changed[at] = char(changed[at] ^ 1);
        other.setBytes(changed);
        check(!model.sameBytes(other), "different bytes");
        other.setBytes(ref.bytes.left(ref.bytes.size() - 1));
        check(!model.sameBytes(other), "shorter");
    }

    index.sync();
    check(index.upToDate() && index.indexedSize() == model.size(), "index up to date");
    const std::vector<qsizetype> &starts = plain.of(ref.bytes, columns);
    check(index.rowCount() == qint64(starts.size()), "row count");
    // Every row of a short pane; a spread of rows and both ends of a long one. rowOf() scans
    // up to a piece, so it is asked about fewer rows.
    const std::size_t step = std::max<std::size_t>(1, starts.size() / 48);
    int rowOfChecks = 0;
    for (std::size_t r = 0; r < starts.size(); r += (r + 2 >= starts.size() ? 1 : step)) {
        check(index.rowStart(qint64(r)) == starts[r], "row start");
        const PaneIndex::Row row = index.rowAt(starts[r]);
        check(row.start == starts[r], "row at");
        if (r + 1 < starts.size())
            check(row.next == starts[r + 1], "row next");
        if (++rowOfChecks > 8)
            continue;
        qsizetype at = starts[r];
        const bool endOfLine =
            at == ref.bytes.size() || ref.bytes[at] == '\r' || ref.bytes[at] == '\n';
        qint64 expected = qint64(r);
        if (endOfLine && r > 0 && ref.bytes[at - 1] != '\r' && ref.bytes[at - 1] != '\n')
            --expected; // a caret after a full row stays on it
        check(index.rowOf(at) == expected, "row of");
    }
}

} // namespace

} // namespace kelvo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kelvo;
    static int argc = 1;
    static char name[] = "fuzz_pane";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    FuzzedDataProvider in(data, size);
    // Small pieces, so that one input crosses many boundaries in a few kilobytes and runs in
    // well under a millisecond; one input in 32 takes the panes' real 1 MiB pieces (and the
    // memory made ready for them), at about a third of a second each.
    const qsizetype pieceSize = in.ConsumeIntegralInRange(0, 31) == 0
                                    ? PaneModel::kPieceSize
                                    : in.ConsumeIntegralInRange<qsizetype>(16, 4096);
    const int columns = in.ConsumeIntegralInRange(1, 200);
    PaneModel model(nullptr, pieceSize);
    PaneEditor editor;
    editor.setModel(&model);
    PaneIndex index;
    index.setModel(&model);
    index.setColumns(columns);
    Reference ref;
    PlainRows plain;
    // A few small pieces, or a little over one big one: enough to cross boundaries, small enough
    // that one input stays well under a second.
    const qsizetype maxSize =
        pieceSize == PaneModel::kPieceSize ? pieceSize + pieceSize / 4 : 6 * pieceSize;

    // An edit made while memory is lent can take the pane a few bytes past the bound.
    auto room = [&] { return std::max<qsizetype>(0, maxSize - ref.bytes.size()); };
    // Over 1 MiB pieces a step that changes the bytes or the width costs up to about half a
    // second here (the index scans the pieces again, the plain count runs over all of it), so
    // those inputs take fewer steps and stay well inside the per-input time.
    const int maxSteps = pieceSize == PaneModel::kPieceSize ? 6 : 24;

    for (int steps = 0; steps < maxSteps && in.remaining_bytes() > 0; ++steps) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: { // bytes arriving
            const QByteArray c = chunk(in, std::min(chunkSize(in, pieceSize), room()));
            model.append(c);
            ref.bytes += c;
            break;
        }
        case 1: { // bytes read straight into the pane's memory
            const std::span<char> lent = model.lend();
            check(!lent.empty(), "lend");
            const qsizetype n =
                std::min<qsizetype>({chunkSize(in, pieceSize), qsizetype(lent.size()), room()});
            const QByteArray c = chunk(in, n);
            memcpy(lent.data(), c.constData(), size_t(n));
            // While the memory is out: an edit, or a snapshot of everything (as a send takes).
            PaneModel::Pieces snapshot;
            QByteArray before;
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 1: {
                const qsizetype pos = in.ConsumeIntegralInRange<qsizetype>(0, ref.bytes.size());
                const qsizetype len = in.ConsumeIntegralInRange<qsizetype>(0, 4);
                const QByteArray t = chunk(in, in.ConsumeIntegralInRange(0, 3));
                editor.setSelection(pos, pos + len);
                ref.select(pos, pos + len);
                check(editor.replaceSelection(t, false) == ref.replaceSelection(t, false),
                      "edit while lent");
                break;
            }
            case 2:
                snapshot = model.slice(0, model.size());
                before = ref.bytes;
                break;
            default:
                break;
            }
            if (n > 0) {
                model.append(QByteArrayView(lent.data(), n));
                ref.bytes += c;
            }
            model.giveBack();
            QByteArray kept;
            for (const QByteArray &p : snapshot)
                kept += p;
            check(kept == before, "snapshot unchanged");
            break;
        }
        case 2: { // a selection
            const qsizetype a = in.ConsumeIntegralInRange<qsizetype>(-2, ref.bytes.size() + 2);
            const qsizetype c = in.ConsumeIntegralInRange<qsizetype>(-2, ref.bytes.size() + 2);
            editor.setSelection(a, c);
            ref.select(a, c);
            break;
        }
        case 3:
        case 4: { // typing or pasting over the selection
            const bool typing = in.ConsumeBool();
            const QByteArray c = chunk(
                in, std::min(typing ? in.ConsumeIntegralInRange(0, 2) : chunkSize(in, pieceSize),
                             room()));
            check(editor.replaceSelection(c, typing) == ref.replaceSelection(c, typing), "type");
            break;
        }
        case 5: { // Backspace or Delete
            const bool backward = in.ConsumeBool();
            check(editor.erase(backward) == ref.erase(backward), "erase");
            break;
        }
        case 6:
            check(editor.undo() == ref.doUndo(), "undo");
            break;
        case 7: // a width change
            index.setColumns(in.ConsumeIntegralInRange(1, 200));
            break;
        case 8: { // loaded or cleared
            if (in.ConsumeBool()) {
                model.clear();
                ref.bytes.clear();
            } else {
                const QByteArray c = chunk(in, std::min(chunkSize(in, pieceSize), maxSize));
                model.setBytes(c);
                ref.bytes = c;
            }
            ref.reset();
            break;
        }
        default: { // an index that lags behind, synced in slices
            index.sync(in.ConsumeIntegralInRange<qsizetype>(0, 2 * pieceSize));
            break;
        }
        }
        compare(model, editor, index, ref, index.columns(), plain);
    }
    return 0;
}
