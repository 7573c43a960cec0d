#pragma once

#include "discovery_responder.h"
#include "fault_injection.h"
#include "simulated_converter.h"
#include "wire_format.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace sim {

struct SimulatorOptions {
    int count = 1;
    // Converter k (from 1) takes the base MAC, serial number and IP address plus k - 1, and
    // the base local port plus (k - 1) * portStep.
    Identity identity;
    Settings settings;
    int portStep = 0;
    QString ptyLink; // "%n" stands for the converter's number
    ConverterTiming timing;
    DiscoveryResponder::Config udp;
    bool allowHostNetwork = false;
    Faults faults;                  // for every converter
    QMap<int, Faults> faultsOfOne;  // converter number -> its own faults, instead

    Identity identityFor(int k) const;
    Faults faultsFor(int k) const;
    Settings settingsFor(int k) const;
    QString ptyLinkFor(int k) const;
};

struct ParseResult {
    enum Outcome { Run, Help, Error } outcome = Run;
    SimulatorOptions options;
    QString text; // the help text, or the error message
};

// Takes the whole argument list, program name first.
ParseResult parseOptions(const QStringList &arguments);

} // namespace sim
