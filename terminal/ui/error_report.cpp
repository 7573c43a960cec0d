#include "error_report.h"

#include <QMessageBox>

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

void showBox(QWidget *parent, Icon icon, const QString &text)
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
