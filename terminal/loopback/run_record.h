#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The records of a loopback run as `--format json` writes them, typed: each knows its keys
// (record_keys.h), writes them with toJson() and reads them back with fromJson(), so that a
// file written by any version reads back to what it held and every report works from the same
// figures. Words such as "a-to-b", "none" or "all bytes" stay the words the file holds.

namespace kelvo {

// A figure rounded so that a report does not claim more precision than the clock has.
QJsonValue roundedJson(double value, int decimals);
// The same for an optional figure: null when there is none.
QJsonValue roundedJson(const std::optional<double> &value, int decimals);

inline constexpr const char *kAToB = "a-to-b";
inline constexpr const char *kBToA = "b-to-a";
inline constexpr const char *kRoundTrip = "round-trip";

// The serial side of a test: the port as asked, the device it named and the line's settings.
struct SerialRecord {
    QString port;
    QString device;
    qint64 baud = 0;
    int dataBits = 8;
    QString parity = QStringLiteral("none");
    QString stopBits = QStringLiteral("1");
    QString flow = QStringLiteral("none");
    double bitsPerCharacter = 10;
    double lineBytesPerSecond = 0;

    QJsonObject toJson() const;
    static SerialRecord fromJson(const QJsonObject &o);
};

// The network side: TCP client and UDP send to host:port, TCP server and UDP listen on
// localPort.
struct NetworkRecord {
    QString mode; // "tcp-client", "tcp-server" or "udp"
    QString host;
    int port = 0;
    int localPort = 0;

    bool hasRemote() const { return mode != QLatin1String("tcp-server"); }
    bool hasLocal() const { return mode != QLatin1String("tcp-client"); }
    QJsonObject toJson() const;
    static NetworkRecord fromJson(const QJsonObject &o);
};

// One direction of one repetition.
struct DirectionRecord {
    QString direction; // "a-to-b", "b-to-a" or "round-trip"
    qint64 bytesSent = 0;
    qint64 bytesReceived = 0;
    double seconds = 0;
    double throughput = 0;        // bytes per second
    double lineShare = 0;         // 1.0 is the whole line
    double firstByteSeconds = -1; // -1: nothing arrived
    qint64 firstDifference = -1;  // -1: identical
    qint64 contextOffset = 0;
    QString expectedHex; // space-separated, from contextOffset
    QString receivedHex;
    qint64 missing = 0;
    qint64 extra = 0;
    qint64 changed = 0;
    QString endedBy; // "all bytes", "idle", "timeout", "side lost" or "interrupted"
    bool timedOut = false;
    bool sideLost = false;
    bool passed = false;
    // The longest silence between received bytes: a station's lines carry it, a single
    // run's JSON does not.
    std::optional<double> longestGapSeconds;
    // The bytes came faster than the serial line can carry them (a pseudo-terminal, not a
    // UART); the throughput is then the line's own. Older files do not say.
    std::optional<bool> fasterThanLine;

    bool identical() const { return firstDifference < 0; }
    // Stopped before all its bytes came back with nothing wrong in what arrived: not passed,
    // not failed either.
    bool interruptedClean() const
    {
        return !passed && endedBy == QLatin1String("interrupted") && identical() && !sideLost;
    }
    QJsonObject toJson() const;
    static DirectionRecord fromJson(const QJsonObject &o);
};

// The directions of one repetition of a single run.
struct RepetitionDirections {
    int repetition = 1;
    QString stopped; // why a side went away, which ended the test; empty when none did
    bool passed = false;
    QList<DirectionRecord> directions;

    QJsonObject toJson() const;
    static RepetitionDirections fromJson(const QJsonObject &o);
};

// What one test is asked to do: the part a single run's JSON and a station's plan rows share.
struct TestRecord {
    SerialRecord serial;
    NetworkRecord network;
    // A converter cabled to this one: side A is its network side. Written only then.
    std::optional<NetworkRecord> partner;
    QString partnerName;
    qint64 bytes = 0;
    QString direction;           // "both", "a-to-b", "b-to-a" or "round-trip"
    QString pattern;             // "random" or "text"
    std::optional<quint64> seed; // none for the text pattern
    double timeoutSeconds = 0;

    // Adds its keys to o.
    void writeTo(QJsonObject &o) const;
    static TestRecord fromJson(const QJsonObject &o);
};

// A whole single run: `kelvo-loopback --format json`.
struct RunRecord {
    TestRecord test;
    double idleSeconds = 0;
    std::optional<int> repeat; // none when a station row ran for a time
    QList<RepetitionDirections> repetitions;
    bool passed = false;

    QJsonObject toJson() const;
    static RunRecord fromJson(const QJsonObject &o);
};

} // namespace kelvo
