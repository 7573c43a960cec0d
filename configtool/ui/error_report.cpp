#include "ui/error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace tqv {

namespace ErrorReport {
namespace {

void showBox(const QString &caption, const QString &text)
{
    // A window that has just been closed can still be the active one. A box owned by it is
    // never mapped on X11, and its modal loop would leave the program stuck with nothing on
    // the screen, so such a window owns no box.
    QWidget *owner = QApplication::activeWindow();
    if (owner && !owner->isVisible())
        owner = nullptr;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

Reporter &current()
{
    static Reporter reporter = showBox;
    return reporter;
}

} // namespace

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

Reporter setReporter(Reporter reporter)
{
    Reporter previous = current();
    current() = reporter ? std::move(reporter) : Reporter(showBox);
    return previous;
}

void show(const QString &message)
{
    current()(QCoreApplication::applicationName(), withFullStop(message));
}

void show(const std::exception &error)
{
    show(QString::fromUtf8(error.what()));
}

} // namespace ErrorReport

} // namespace tqv
