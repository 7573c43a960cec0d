#include "cli/station_options.h"

#include <QRegularExpression>

namespace kelvo {

namespace {

const QStringList kValued = {"plan", "duration", "report", "report-from", "format"};
const QStringList kFlags = {"stop-on-fail"};
constexpr double kMaxDuration = 31 * 24 * 3600.0;

// "--name value", "--name=value" or "--name" (flags): the name, or empty for another option.
QString stationName(const QString &arg)
{
    if (!arg.startsWith(QLatin1String("--")))
        return QString();
    const QString name = arg.mid(2).section('=', 0, 0);
    return kValued.contains(name) || kFlags.contains(name) ? name : QString();
}

} // namespace

bool StationOptions::wanted(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString name = stationName(arguments[i]);
        if (name.isEmpty())
            continue;
        if (name != QLatin1String("format"))
            return true;
        const QString value =
            arguments[i].contains('=') ? arguments[i].section('=', 1) : arguments.value(i + 1);
        if (value == QLatin1String("jsonl"))
            return true;
    }
    return false;
}

double StationOptions::parseDuration(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*([smh]?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = form.match(text);
    if (!m.hasMatch())
        return 0;
    const double n = m.captured(1).toDouble();
    const QString unit = m.captured(2).toLower();
    const double seconds = unit == QLatin1String("h")   ? n * 3600
                           : unit == QLatin1String("m") ? n * 60
                                                        : n;
    return seconds > 0 && seconds <= kMaxDuration ? seconds : 0;
}

StationParse parseStationOptions(const QStringList &arguments)
{
    StationParse r;
    StationOptions &o = r.options;
    const auto fail = [&r](const QString &text) {
        if (r.ok) {
            r.ok = false;
            r.error = text;
        }
    };
    o.rest << arguments.value(0);
    bool repeat = false;
    bool other = false; // an option of a single run
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const QString name = stationName(arg);
        if (name.isEmpty()) {
            o.rest << arg;
            if (arg.startsWith('-')) {
                other = true;
                repeat = repeat || arg == QLatin1String("--repeat") ||
                         arg.startsWith(QLatin1String("--repeat="));
            }
            continue;
        }
        if (kFlags.contains(name)) {
            if (arg.contains('='))
                fail(QStringLiteral("--%1 takes no value").arg(name));
            o.stopOnFail = true;
            continue;
        }
        QString value;
        if (arg.contains('='))
            value = arg.section('=', 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else {
            fail(QStringLiteral("--%1 needs a value").arg(name));
            continue;
        }
        if (name == QLatin1String("plan")) {
            o.planFile = value;
        } else if (name == QLatin1String("duration")) {
            o.durationSeconds = StationOptions::parseDuration(value);
            if (o.durationSeconds <= 0)
                fail(QStringLiteral("invalid value '%1' for --duration: expected a time such as "
                                    "30s, 10m or 8h, up to 31 days")
                         .arg(value));
        } else if (name == QLatin1String("report")) {
            o.reportFile = value;
        } else if (name == QLatin1String("report-from")) {
            o.reportFrom = value;
        } else if (value == QLatin1String("text")) {
            o.format = StationOptions::Format::Text;
        } else if (value == QLatin1String("json")) {
            o.format = StationOptions::Format::Json;
        } else if (value == QLatin1String("jsonl")) {
            o.format = StationOptions::Format::JsonLines;
        } else {
            fail(QStringLiteral("invalid value '%1' for --format: expected text, json or jsonl")
                     .arg(value));
        }
        if (value.isEmpty())
            fail(QStringLiteral("invalid value '' for --%1: expected a file name").arg(name));
    }
    if (!r.ok)
        return r;
    if (!o.reportFrom.isEmpty()) {
        if (o.reportFile.isEmpty())
            fail(QStringLiteral("--report-from needs --report FILE.html to write to"));
        else if (other || !o.planFile.isEmpty() || o.durationSeconds > 0 || o.stopOnFail)
            fail(QStringLiteral("--report-from goes only with --report: the run is over"));
    }
    if (o.durationSeconds > 0 && repeat)
        fail(QStringLiteral("give --duration or --repeat, not both"));
    return r;
}

} // namespace kelvo
