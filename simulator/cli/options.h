#pragma once

#include "converter/fault_injection.h"
#include "converter/simulated_converter.h"
#include "protocol/discovery_responder.h"
#include "protocol/wire_format.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace sim {

// What each converter's serial port is joined to.
enum class SerialHookup {
    PseudoTerminal, // a device a program opens as its serial port
    Echo,           // a loopback plug: TX joined to RX
    Pairs,          // converters 2k-1 and 2k joined by a null-modem cable
};

// Every setting of a run, with its default: the help shows these values as they stand here.
struct SimulatorOptions {
    SimulatorOptions();

    int count = 1;
    // Converter k (from 1) takes the base MAC, serial number and IP address plus k - 1, and
    // the base local port plus (k - 1) * portStep; with sameIp every one keeps the base IP.
    Identity identity;
    Settings settings;
    int portStep = 0;
    bool sameIp = false;
    QString ptyLink; // "%n" stands for the converter's number
    SerialHookup hookup = SerialHookup::PseudoTerminal;
    ConverterTiming timing;
    DiscoveryResponder::Config udp;
    bool allowHostNetwork = false;
    Faults faults;                 // for every converter
    QMap<int, Faults> faultsOfOne; // converter number -> its own faults, instead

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
