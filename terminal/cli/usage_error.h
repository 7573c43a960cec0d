#pragma once

#include <QString>

namespace kelvo {

// A command line or a plan cell that kelvo-loopback cannot take: what was given, where, and
// what was expected. Every usage message of the program is built by message().
struct UsageError {
    enum class Kind {
        InvalidValue,  // "invalid value 'fast' for --baud: expected ..."
        UnknownOption, // "unknown option '--bogus'"
        MissingValue,  // "missing value after '--wait'"
        Other,         // a sentence of its own, in expected
    };
    Kind kind = Kind::Other;
    QString option;   // without its dashes for an invalid value; as typed otherwise
    QString value;    // as given
    QString expected; // "expected a whole number from 1 to 100000000", or the sentence
    QString where;    // a plan cell: "rack.csv line 3, cell baud"; empty on the command line

    static UsageError invalid(const QString &option, const QString &value, const QString &expected)
    {
        return {Kind::InvalidValue, option, value, expected, {}};
    }
    static UsageError other(const QString &text) { return {Kind::Other, {}, {}, text, {}}; }

    QString message() const;
};

} // namespace kelvo
