#pragma once

#include <QString>

#include <stdexcept>

namespace tqv {

// The one error type of the configuration tool's core: conversion, range, slot and socket
// failures. what() holds the message as UTF-8; message() gives it back as a QString. The
// message is final text for the error box (the box adds the full stop, not we).
//
// It is thrown inside the core only. Window slots catch it in the program's error-report
// helper; nothing here lets it run through a Qt signal or event handler.
class ProtocolError : public std::runtime_error {
public:
    explicit ProtocolError(const QString &message)
        : std::runtime_error(message.toUtf8().toStdString())
    {
    }

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace tqv
