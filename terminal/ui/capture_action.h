#pragma once

#include "core/capture/capture_log.h"

#include <QAction>
#include <functional>

class QFileDialog;

namespace kelvo {

// "Log to File..." of a pane's context menu: checked while the side's traffic goes to a file,
// whose name the item then shows ("Log to File: capture.bin"). Checking it asks for the file
// and the form; unchecking it closes the file. A failed write shows one box and unchecks it.
class CaptureAction : public QAction {
    Q_OBJECT
public:
    // What the user chose; false when the dialog was cancelled.
    using Chooser = std::function<bool(QString *path, CaptureLog::Format *format)>;

    CaptureAction(CaptureLog &log, QWidget *dialogParent);

    // Tests answer the dialog here; an empty chooser restores the file dialog.
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // The dialog as the user sees it: the file, and the form as its file type.
    static QFileDialog *createDialog(QWidget *parent);
    static QStringList formNames();

private:
    void onTriggered(bool checked);
    bool chooseWithDialog(QString *path, CaptureLog::Format *format);
    void showState();

    CaptureLog &m_log;
    QWidget *m_parent;
    Chooser m_chooser;
};

} // namespace kelvo
