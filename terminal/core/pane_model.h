#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

// The bytes of one text pane. They are the truth: the comparison, the counters and every send read
// them, and the view only renders them. Appending copies only the new bytes, so a pane fed in small
// chunks costs time in proportion to what arrives, never to what it already holds.
class PaneModel : public QObject {
    Q_OBJECT
public:
    explicit PaneModel(QObject *parent = nullptr);

    const QByteArray &bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

    // Adds data at the end, unchanged.
    void append(QByteArrayView data);
    // Empties the pane.
    void clear();
    // Replaces the whole content (a loaded file).
    void setBytes(const QByteArray &data);
    // An edit made by the user in the view: len bytes at pos become `with`.
    void replace(qsizetype pos, qsizetype len, QByteArrayView with);

signals:
    // Bytes from `from` to the end are new; everything before is as it was.
    void appended(qsizetype from);
    // The content was replaced as a whole (cleared or loaded).
    void reset();
    // The user edited the content through a view (see replace()).
    void edited(qsizetype pos, qsizetype removed, qsizetype added);
    // Any change of the content, after the more specific signal above.
    void changed();

private:
    QByteArray m_bytes;
};
