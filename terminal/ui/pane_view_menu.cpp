// A pane's context menu, the hex view switch and saving the bytes to a file.
#include "ui/pane_view.h"

#include "core/pane/hex_row.h"
#include "core/pane/pane_file.h"
#include "ui/error_report.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>

namespace kelvo {

namespace {
constexpr int kHexBytes = HexRow::kBytes;
} // namespace

// ---- context menu, hex view, saving

QMenu *PaneView::createContextMenu()
{
    auto *menu = new QMenu(this);
    auto add = [&](const QString &text, QKeySequence keys, bool enabled, auto slot) {
        QAction *action = menu->addAction(text, this, slot);
        action->setShortcut(keys);
        action->setEnabled(enabled);
        return action;
    };
    const bool editable = !m_hex && m_model;
    const QMimeData *clip = QApplication::clipboard()->mimeData();
    add(tr("&Undo"), QKeySequence::Undo, editable && m_editor.isUndoAvailable(), &PaneView::undo);
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, editable && hasSelection(), &PaneView::cut);
    add(tr("&Copy"), QKeySequence::Copy, hasSelection(), &PaneView::copy);
    add(tr("&Paste"), QKeySequence::Paste, editable && clip && clip->hasText(), &PaneView::paste);
    add(tr("Delete"), QKeySequence(), editable && hasSelection(), &PaneView::deleteSelection);
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, size() > 0, &PaneView::selectAll);
    menu->addSeparator();
    add(tr("Save As..."), QKeySequence(), m_model != nullptr, &PaneView::saveAs);
    QAction *hex = menu->addAction(tr("Hex View"));
    hex->setCheckable(true);
    hex->setChecked(m_hex);
    connect(hex, &QAction::toggled, this, &PaneView::setHexView);
    if (m_logAction)
        menu->addAction(m_logAction);
    for (QAction *action : menu->actions())
        action->setShortcutVisibleInContextMenu(true);
    return menu;
}

void PaneView::contextMenuEvent(QContextMenuEvent *e)
{
    flush();
    std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(e->globalPos());
}

void PaneView::setHexView(bool on)
{
    if (on == m_hex)
        return;
    flush();
    // Keep the same bytes at the top.
    const qsizetype top = m_hex ? m_topRow * kHexBytes : m_index.rowStart(m_topRow);
    m_hex = on;
    m_topRow = m_hex ? top / kHexBytes : m_index.rowOf(top);
    setAttribute(Qt::WA_InputMethodEnabled, !m_hex);
    viewport()->setCursor(m_hex ? Qt::ArrowCursor : Qt::IBeamCursor);
    updateScrollBar();
    viewport()->update();
}

QFileDialog *PaneView::saveDialog()
{
    if (!m_saveDialog) {
        m_saveDialog = new QFileDialog(this, tr("Save As"));
        m_saveDialog->setObjectName(QStringLiteral("dlgSave"));
        m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
        m_saveDialog->setFileMode(QFileDialog::AnyFile);
    }
    return m_saveDialog;
}

void PaneView::saveAs()
{
    QFileDialog *dialog = saveDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    saveTo(dialog->selectedFiles().constFirst());
}

void PaneView::saveTo(const QString &path)
{
    ErrorReport::guarded(this, [&] {
        if (m_model)
            savePaneBytes(*m_model, path);
    });
}

} // namespace kelvo
