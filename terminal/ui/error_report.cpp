#include "ui/error_report.h"

#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <deque>

namespace kelvo {

namespace ErrorReport {

namespace {
Presenter &presenter()
{
    static Presenter p;
    return p;
}
} // namespace

void setPresenter(Presenter p)
{
    presenter() = std::move(p);
}

namespace {
struct Waiting {
    QPointer<QWidget> parent;
    Icon icon;
    QString text;
};
bool g_showing = false;
std::deque<Waiting> g_waiting;

void present(QWidget *parent, Icon icon, const QString &text)
{
    if (presenter()) {
        presenter()(parent, icon, text);
        return;
    }
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::Information,
                    kApplicationTitle, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
} // namespace

void showBox(QWidget *parent, Icon icon, const QString &text)
{
    // A box runs an event loop of its own, in which more errors may arrive (a storm of socket
    // failures, say). They wait for their turn instead of stacking box upon box, and a text
    // that is already waiting is not queued twice.
    if (g_showing) {
        const bool queued = std::any_of(g_waiting.begin(), g_waiting.end(), [&](const Waiting &w) {
            return w.icon == icon && w.text == text;
        });
        if (!queued)
            g_waiting.push_back({parent, icon, text});
        return;
    }
    g_showing = true;
    const auto done = qScopeGuard([] { g_showing = false; });
    present(parent, icon, text);
    while (!g_waiting.empty()) {
        const Waiting next = g_waiting.front();
        g_waiting.pop_front();
        present(next.parent, next.icon, next.text);
    }
}

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void report(QWidget *parent, const QString &message)
{
    showBox(parent, Icon::Error, withFullStop(message));
}

} // namespace ErrorReport

} // namespace kelvo
