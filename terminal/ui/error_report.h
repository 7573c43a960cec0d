#pragma once

#include "core/terminal_error.h"

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace kelvo {

// The program's one way of telling the user something went wrong (and of showing the comparison's
// verdict): a modal box captioned with the application title, an icon and an OK button. Tests
// swap the presenter to record what would be shown.
namespace ErrorReport {

inline const QString kApplicationTitle = QStringLiteral("Kelvo Device Terminal");

enum class Icon { Information, Error };
using Presenter = std::function<void(QWidget *parent, Icon icon, const QString &text)>;

// An empty presenter restores the modal message box.
void setPresenter(Presenter presenter);
// One box at a time: asked for while another is up, a box waits until that one is closed.
void showBox(QWidget *parent, Icon icon, const QString &text);

// The message with a full stop added when its last character sorts after "." (a letter or
// digit gets one; ")", "'" or "." do not).
QString withFullStop(const QString &message);
void report(QWidget *parent, const QString &message);

// Runs a handler's body; whatever it throws ends in report(), so no exception crosses a Qt frame.
template <typename F> void guarded(QWidget *parent, F &&body)
{
    try {
        body();
    } catch (const TerminalError &e) {
        report(parent, e.message());
    } catch (const std::exception &e) {
        report(parent, QString::fromLocal8Bit(e.what()));
    }
}

} // namespace ErrorReport

} // namespace kelvo
