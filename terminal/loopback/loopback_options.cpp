#include "loopback/loopback_options.h"

#include "loopback/loopback_names.h"
#include "loopback/loopback_report.h"
#include "loopback/run_texts.h"

#include <algorithm>

namespace kelvo {

using namespace loopback_names;

QString directionName(LoopbackOptions::Direction d)
{
    return kDirectionWords.word(d);
}

QString modeName(NetworkChannel::Mode m)
{
    return kModes.word(m);
}

QString patternName(LoopbackOptions::Pattern p)
{
    return kPatterns.word(p);
}

QString parityName(Parity p)
{
    return SerialNames::wordOf(p);
}

QString stopBitsName(Stopbits s)
{
    return SerialNames::wordOf(s);
}

QString flowName(FlowControl f)
{
    return SerialNames::wordOf(f);
}

int dataBitCount(Databits d)
{
    return int(SerialNames::nameOf(d).count);
}

double LoopbackOptions::bitsPerCharacter() const
{
    return SerialNames::bitsPerCharacter(serial);
}

double LoopbackOptions::lineBytesPerSecond() const
{
    return serial.baudrate / bitsPerCharacter();
}

double LoopbackOptions::defaultTimeoutSeconds() const
{
    return 2.0 * double(bytes) / lineBytesPerSecond() + 5.0;
}

double LoopbackOptions::defaultIdleSeconds() const
{
    return std::max(2.0, 64.0 / lineBytesPerSecond());
}

// The reports' own texts, so that the single run's report and the station's name a setting
// alike.
QString LoopbackOptions::networkText() const
{
    return RunTexts::networkText(LoopbackReport::testOf(*this, QString()).network);
}

QString LoopbackOptions::lineText() const
{
    return RunTexts::lineText(LoopbackReport::testOf(*this, QString()).serial);
}

} // namespace kelvo
