#pragma once

#include <QByteArray>
#include <QString>

namespace kelvo {

// A text as the single-byte characters a pane holds and a channel sends: one byte per character,
// Latin-1 as itself, any other character (a pair of surrogates is one) as "?". Typing, pasting
// and "Send string" all go through here, so the bytes a pane shows for a typed text are the bytes
// the same text sends.
QByteArray codePageBytes(const QString &text);

} // namespace kelvo
