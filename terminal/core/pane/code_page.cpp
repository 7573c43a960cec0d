#include "core/pane/code_page.h"

#include <QStringView>

namespace kelvo {

QByteArray codePageBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const QChar *c = text.constData();
    const QChar *const end = c + text.size();
    for (; c < end; ++c) {
        if (c->unicode() < 0x100) {
            bytes.append(char(c->unicode()));
            continue;
        }
        bytes.append('?');
        if (c->isHighSurrogate() && c + 1 < end && (c + 1)->isLowSurrogate())
            ++c;
    }
    return bytes;
}

} // namespace kelvo
