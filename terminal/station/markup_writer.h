#pragma once

#include <QString>
#include <QXmlStreamWriter>

#include <initializer_list>
#include <utility>

namespace kelvo {

// HTML written as well-formed XML: every element is closed by the writer, every text and
// attribute escaped, and what XML 1.0 cannot carry at all (control characters, lone
// surrogates) replaced, so that a name from a plan or a JSON Lines file can never break or
// rewrite the page.
class MarkupWriter {
public:
    using Attributes = std::initializer_list<std::pair<const char *, QString>>;

    explicit MarkupWriter(QString *out);

    // <!DOCTYPE html>
    void doctype();
    void start(const char *tag, Attributes attributes = {});
    void end();
    // <tag>text</tag>, never written as <tag/>, which HTML would not close.
    void element(const char *tag, const QString &text, Attributes attributes = {});
    // <tag/>: for HTML's void elements and inside SVG.
    void empty(const char *tag, Attributes attributes = {});
    void text(const QString &text);
    // A line break between blocks, for a reader of the source.
    void newline();
    void finish();

    // text with every character XML 1.0 cannot hold replaced by U+FFFD.
    static QString xmlSafe(const QString &text);

private:
    void attributes(Attributes list);
    QXmlStreamWriter m_xml;
};

} // namespace kelvo
