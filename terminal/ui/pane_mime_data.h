#pragma once

#include "core/pane/pane_model.h"

#include <QMimeData>

namespace kelvo {

// What Copy puts on the clipboard: a snapshot of the selected bytes that shares the pane's pieces,
// turned into text (one character per byte, Latin-1) only when someone asks for it. Copying a
// selection of any size is then immediate, and later edits of the pane do not reach the copy.
class PaneMimeData : public QMimeData {
    Q_OBJECT
public:
    explicit PaneMimeData(PaneModel::Pieces bytes) : m_bytes(std::move(bytes)) {}

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    PaneModel::Pieces m_bytes;
    mutable QString m_text; // made on first request
};

} // namespace kelvo
