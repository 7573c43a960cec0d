/*
 * Offers the copied bytes as plain text under two MIME names and builds that text on the first
 * request, after which it is kept.
 */
#include "ui/pane_mime_data.h"

namespace kelvo {

namespace {
const QString kPlain = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");
} // namespace

QStringList PaneMimeData::formats() const
{
    return {kPlain, kPlainUtf8};
}

bool PaneMimeData::hasFormat(const QString &mimeType) const
{
    return mimeType == kPlain || mimeType == kPlainUtf8;
}

QVariant PaneMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (!hasFormat(mimeType))
        return QVariant();
    // A null m_text means not built yet.
    if (m_text.isNull()) {
        m_text.reserve(PaneModel::totalSize(m_bytes));
        for (const QByteArray &piece : m_bytes)
            m_text.append(QLatin1StringView(piece));
        if (m_text.isNull())
            m_text = QLatin1String("");
    }
    // Byte 0xE9 goes out here as the two UTF-8 bytes C3 A9.
    if (type.id() == QMetaType::QByteArray)
        return m_text.toUtf8();
    return m_text;
}

} // namespace kelvo
