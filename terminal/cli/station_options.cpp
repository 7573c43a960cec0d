#include "cli/station_options.h"

#include "cli/command_line.h"

#include <QRegularExpression>

namespace kelvo {

namespace {

constexpr double kMaxDuration = 31 * 24 * 3600.0;

// "--name value", "--name=value" or "--name" (flags): the station's row it names, if any.
const OptionRow *stationRow(const QString &arg)
{
    if (!arg.startsWith(QLatin1String("--")))
        return nullptr;
    const OptionRow *row = optionRow(arg.mid(2).section('=', 0, 0));
    return row && (row->scope & kStation) ? row : nullptr;
}

} // namespace

bool StationOptions::wanted(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const OptionRow *row = stationRow(arguments[i]);
        if (!row)
            continue;
        // --format is a single run's too, but for its station word.
        if (row->scope & kSingleRun) {
            const QString value =
                arguments[i].contains('=') ? arguments[i].section('=', 1) : arguments.value(i + 1);
            CommandLineValues v;
            if (!row->apply(value, v) && v.station.format == OutputFormat::JsonLines)
                return true;
            continue;
        }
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
    CommandLineValues values;
    const auto fail = [&r](const UsageError &e) {
        if (r.ok) {
            r.ok = false;
            r.error = e.message();
        }
    };
    QStringList rest{arguments.value(0)};
    bool repeat = false;
    bool other = false; // an option of a single run
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const OptionRow *row = stationRow(arg);
        if (!row) {
            rest << arg;
            if (arg.startsWith('-')) {
                other = true;
                repeat = repeat || arg == QLatin1String("--repeat") ||
                         arg.startsWith(QLatin1String("--repeat="));
            }
            continue;
        }
        QString value;
        if (row->valueName.isEmpty()) {
            if (arg.contains('='))
                fail(UsageError::other(QStringLiteral("--%1 takes no value").arg(row->name)));
        } else if (arg.contains('=')) {
            value = arg.section('=', 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            fail({UsageError::Kind::MissingValue, arg, {}, {}, {}});
            continue;
        }
        values.given.insert(row->name);
        if (const std::optional<QString> e = row->apply(value, values))
            fail(row->refused(value, *e));
        // Several stations' files, as a shell gives a folder's: every plain word that follows.
        if (row->name == QLatin1String("report-from")) {
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith('-'))
                row->apply(arguments[++i], values);
        }
    }
    StationOptions &o = r.options;
    o = values.station;
    o.rest = rest;
    if (!r.ok)
        return r;
    if (!o.reportFrom.isEmpty()) {
        if (o.reportFile.isEmpty())
            fail(UsageError::other(QStringLiteral("--report-from needs --report FILE.html to "
                                                  "write to")));
        else if (other || !o.planFile.isEmpty() || o.settings.durationSeconds > 0 ||
                 o.settings.stopOnFail)
            fail(UsageError::other(
                QStringLiteral("--report-from goes only with --report: the run is over")));
        // A file name left after --report's value would otherwise be passed over unread.
        else if (o.rest.size() > 1)
            fail(UsageError::other(QStringLiteral("unexpected argument '%1': the files to "
                                                  "report go after --report-from")
                                       .arg(o.rest[1])));
    }
    if (o.settings.durationSeconds > 0 && repeat)
        fail(UsageError::other(QStringLiteral("give --duration or --repeat, not both")));
    return r;
}

} // namespace kelvo
