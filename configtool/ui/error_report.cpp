#include "error_report.h"

#include <QApplication>
#include <QMessageBox>

namespace ErrorReport {
namespace {

void showBox(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok,
                    QApplication::activeWindow());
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
