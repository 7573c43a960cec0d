#include "ui/capture_action.h"

#include "ui/error_report.h"

#include <QFileDialog>
#include <QFileInfo>
#include <memory>

namespace kelvo {

CaptureAction::CaptureAction(CaptureLog &log, QWidget *dialogParent)
    : QAction(dialogParent), m_log(log), m_parent(dialogParent)
{
    setCheckable(true);
    showState();
    connect(this, &QAction::triggered, this, &CaptureAction::onTriggered);
    connect(&m_log, &CaptureLog::activeChanged, this, &CaptureAction::showState);
    // The box comes once the writer's news has been dealt with, never inside a menu.
    connect(
        &m_log, &CaptureLog::failed, this,
        [this](const QString &message) { ErrorReport::report(m_parent, message); },
        Qt::QueuedConnection);
}

QStringList CaptureAction::formNames()
{
    return {tr("Raw bytes (*)"), tr("Timestamped text (*)")};
}

QFileDialog *CaptureAction::createDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent, tr("Log to File (an existing file is appended to, "
                                              "never truncated)"));
    dialog->setObjectName(QStringLiteral("dlgLogToFile"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Appending is what happens to an existing file, so there is nothing to confirm.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilters(formNames());
    dialog->setLabelText(QFileDialog::FileType, tr("Form:"));
    dialog->setLabelText(QFileDialog::Accept, tr("Log"));
    return dialog;
}

bool CaptureAction::chooseWithDialog(QString *path, CaptureLog::Format *format)
{
    std::unique_ptr<QFileDialog> dialog(createDialog(m_parent));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return false;
    *path = dialog->selectedFiles().constFirst();
    *format = dialog->selectedNameFilter() == formNames().value(1) ? CaptureLog::Format::Timestamped
                                                                   : CaptureLog::Format::Raw;
    return true;
}

void CaptureAction::onTriggered(bool checked)
{
    if (!checked) {
        m_log.stop();
        showState();
        return;
    }
    // Unchecked until the log really runs: a cancelled dialog or a file that cannot be opened
    // leaves it as it was.
    setChecked(false);
    QString path;
    CaptureLog::Format format = CaptureLog::Format::Raw;
    const bool chosen = m_chooser ? m_chooser(&path, &format) : chooseWithDialog(&path, &format);
    if (chosen)
        ErrorReport::guarded(m_parent, [&] { m_log.start(path, format); });
    showState();
}

void CaptureAction::showState()
{
    const bool active = m_log.isActive();
    setChecked(active);
    setText(active ? tr("Log to File: %1").arg(QFileInfo(m_log.path()).fileName())
                   : tr("Log to File..."));
}

} // namespace kelvo
