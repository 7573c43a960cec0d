#pragma once

#include <QString>

#include <stdexcept>

namespace tqv {

// The one error type of the configuration tool's core: conversion, range, slot and socket
// failures. It carries fields, never text to be taken apart again: code() is the system's
// error number (0 when the system had no part in it), api() the call that failed ("bind",
// "sendmsg"; empty for a conversion), systemText() the system's description of the code.
// message() is the text of the error box, built from those fields in one place; what() holds
// the same text as UTF-8. The box adds the full stop, not we.
//
// It is thrown inside the core only. Window slots catch it in the program's error-report
// helper; nothing here lets it run through a Qt signal or event handler.
class ProtocolError : public std::runtime_error {
public:
    // A failure that is ours alone (a conversion, a range, a slot): the text is the message.
    explicit ProtocolError(const QString &text) : ProtocolError(0, QString(), text) {}

    // A call the system refused. Without text the box shows "Socket Error # <code>", a line
    // break and the system's text; with it (a refusal the user is told of in words of its
    // own, such as a port already taken), that text.
    static ProtocolError fromSystem(int code, const QString &api, const QString &text = {})
    {
        return ProtocolError(code, api, text);
    }

    int code() const { return m_code; }
    QString api() const { return m_api; }
    QString systemText() const { return m_systemText; }
    // The fixed text of a refusal told in words of its own; empty when message() is the
    // socket error form.
    QString text() const { return m_text; }

    QString message() const { return QString::fromUtf8(what()); }

private:
    ProtocolError(int code, const QString &api, const QString &text);
    static QString compose(int code, const QString &systemText, const QString &text);

    int m_code = 0;
    QString m_api;
    QString m_systemText;
    QString m_text;
};

} // namespace tqv
