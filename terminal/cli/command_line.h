#pragma once

#include "loopback/loopback_options.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kelvo {

struct LoopbackParse {
    // Help: text (the help, the version line or the completion words) goes to standard output
    // as it is, and nothing runs.
    enum Outcome { Run, Help, Error } outcome = Run;
    LoopbackOptions options;
    QString text; // what to print, or one line saying what is wrong
};

// Takes the whole argument list, program name first. Nothing is opened here. Besides the test's
// options it answers --help, --version (the project's version) and the
// hidden --completion-words: one line per option, the option word first, then the words its
// value takes, or for a free value its name in angle brackets ("--baud <N>"); a flag stands
// alone. Every option is listed, short spellings ("-h") on lines of their own.
LoopbackParse parseLoopbackOptions(const QStringList &arguments);

} // namespace kelvo
