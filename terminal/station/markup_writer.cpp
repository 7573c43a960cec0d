/*
 * Builds HTML in the caller's string through a QXmlStreamWriter, so that string must outlive the
 * writer. Each start() is matched by an end(), while element() and empty() stand complete.
 * Callers' texts and attribute values pass xmlSafe() before the stream escapes them.
 */
#include "station/markup_writer.h"

namespace kelvo {

MarkupWriter::MarkupWriter(QString *out) : m_xml(out)
{
    // Automatic indentation would add whitespace that HTML can show between inline elements.
    m_xml.setAutoFormatting(false);
}

QString MarkupWriter::xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A valid pair is copied whole; tested alone, each half would fall outside the allowed
        // ranges and be replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        const bool allowed = u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u <= 0xD7FF) ||
                             (u >= 0xE000 && u <= 0xFFFD);
        out += allowed ? c : QChar(QChar::ReplacementCharacter);
    }
    return out;
}

void MarkupWriter::doctype()
{
    m_xml.writeDTD(QStringLiteral("<!DOCTYPE html>"));
    newline();
}

void MarkupWriter::attributes(Attributes list)
{
    for (const auto &[name, value] : list)
        m_xml.writeAttribute(QLatin1String(name), xmlSafe(value));
}

void MarkupWriter::start(const char *tag, Attributes list)
{
    m_xml.writeStartElement(QLatin1String(tag));
    attributes(list);
}

void MarkupWriter::end()
{
    m_xml.writeEndElement();
}

void MarkupWriter::element(const char *tag, const QString &text, Attributes list)
{
    start(tag, list);
    // Written even when empty: it closes the start tag, so the end tag follows in full.
    m_xml.writeCharacters(xmlSafe(text));
    end();
}

void MarkupWriter::empty(const char *tag, Attributes list)
{
    // The tag stays open until the next write, so the attributes still land inside it.
    m_xml.writeEmptyElement(QLatin1String(tag));
    attributes(list);
}

void MarkupWriter::text(const QString &text)
{
    m_xml.writeCharacters(xmlSafe(text));
}

void MarkupWriter::newline()
{
    m_xml.writeCharacters(QStringLiteral("\n"));
}

void MarkupWriter::finish()
{
    // Also closes elements still open.
    m_xml.writeEndDocument();
    newline();
}

} // namespace kelvo
