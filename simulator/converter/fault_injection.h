#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace sim {

// Ways to spoil the bridge on purpose, so that a loopback test can show that it notices.
// Each direction (serial to network, network to serial) counts its own bytes from the
// simulator's start: byte k of what a test sends one way is byte k here, whatever the other
// way carries, so the first spoiled offset is known in advance.
struct Faults {
    qint64 corruptEvery = 0; // flip the lowest bit of every Nth byte; 0: never
    qint64 dropEvery = 0;    // lose every Nth byte; 0: never
    qint64 stallAfter = -1;  // pass the first N bytes, then nothing; -1: never

    bool any() const { return corruptEvery > 0 || dropEvery > 0 || stallAfter >= 0; }
    // One line per fault in force, saying what it does.
    QStringList describe() const;
};

// One direction of the bridge with the faults applied to the bytes that arrive at its entrance.
// A byte that is both to be corrupted and dropped is dropped.
class FaultyStream {
public:
    FaultyStream() = default;
    explicit FaultyStream(const Faults &faults) : m_faults(faults) {}

    // What passes on of bytes. stalledNow is set when the stall began within this call.
    QByteArray pass(const QByteArray &bytes, bool *stalledNow = nullptr);
    // Bytes that have arrived so far, spoiled or not.
    qint64 count() const { return m_count; }
    const Faults &faults() const { return m_faults; }

private:
    Faults m_faults;
    qint64 m_count = 0;
};

} // namespace sim
