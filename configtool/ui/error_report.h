#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tqv {

// The program's one way of reporting an error: a modal box captioned with the application
// title, an error icon and OK. Every handler body runs through guarded(), so no exception
// ever crosses a Qt frame.
namespace ErrorReport {

// The box's text: the message, plus a full stop when its last character sorts after ".".
QString withFullStop(const QString &message);

// Receives the caption and the final text. The default shows the modal box; tests replace
// it to read the texts without a box.
using Reporter = std::function<void(const QString &caption, const QString &text)>;
Reporter setReporter(Reporter reporter);

void show(const QString &message);
void show(const std::exception &error);

template <typename F> void guarded(F &&body)
{
    try {
        body();
    } catch (const std::exception &e) {
        show(e);
    } catch (...) {
        show(QStringLiteral("Unknown error"));
    }
}

} // namespace ErrorReport

} // namespace tqv
