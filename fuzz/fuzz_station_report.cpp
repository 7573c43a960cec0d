// A test station's JSON Lines, as --report-from reads them: any bytes make a log, and from it
// a text report and an HTML report that is well-formed XML whatever the names, reasons and
// figures hold; and every record, once read, writes what it reads again.

#include "station/html_report.h"
#include "station/log.h"
#include "station/record.h"
#include "station/text_report.h"
#include "tests/record_round_trip.h"

#include <QJsonDocument>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace kelvo;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const StationLog log = StationLog::parse(bytes);
    (void)StationReport::text(log);
    const QString html = HtmlReport::render(log);
    QXmlStreamReader xml(html);
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        fprintf(stderr, "fuzz_station_report: the report is not XML: %s at line %lld\n",
                qPrintable(xml.errorString()), qlonglong(xml.lineNumber()));
        abort();
    }
    for (const QByteArray &line : bytes.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QJsonObject first = kelvo::writtenAgain(o);
        if (kelvo::writtenAgain(first) != first) {
            fprintf(stderr, "fuzz_station_report: a record does not read back what it wrote: %s\n",
                    QJsonDocument(first).toJson(QJsonDocument::Compact).constData());
            abort();
        }
    }
    return 0;
}
