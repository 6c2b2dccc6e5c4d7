/*
 * Reads polytype records one by one, analyses each and writes it to the report until a record or a
 * fault ends the loop. run writes the stamp and then calls processRecord, whose answer says
 * whether to go on. The running polytype number belongs to run and is passed by reference, so it
 * carries over from record to record.
 */
#include "run/run.h"

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "files/input_reader.h"
#include "files/polytype_records.h"
#include "run/write_error.h"
#include "report/classic_report.h"
#include "report/report.h"

namespace kerv {

namespace {

enum class RecordEnd { Next, Stop, TooManyLayers };

RecordEnd processRecord(PolytypeRecordReader& records, Report& report, int& polytypeCount, const RecordSink& sink,
                        std::ostream& err) {
    std::optional<RecordHead> head;
    try {
        head = records.nextHead();
    } catch (const LayerCountError& e) {
        // Only a count above maxLayers is handled here, with its own lines in the report; the rest
        // goes on to the handlers in run.
        if (e.layers() <= maxLayers) throw;  // fewer than 0
        writeTooManyLayers(report);
        err << "kerv: " << records.location() << "number of layers " << e.layers()
            << " is greater than 99; the run stops\n";
        return RecordEnd::TooManyLayers;
    }
    if (!head) return RecordEnd::Stop;
    // A view into head, which ends with this call: a sink that keeps the title must copy it.
    const std::string_view title = std::string_view(head->title).substr(0, titleWidth);
    // Written before the symbols are read, so a fault among them still leaves the record's head in
    // the report.
    writeRecordHead(report, title);
    const std::span<const std::int32_t> rtw = records.readSymbols();

    const Analysis analysis = analyse(rtw);
    // The count stops at the largest int; the report shows any number past 9999999 as *******.
    if (analysis.closes && polytypeCount < std::numeric_limits<int>::max()) ++polytypeCount;
    // Records that do not close take no number: closing, not closing, closing gives 1, 0, 2.
    const int number = analysis.closes ? polytypeCount : 0;
    writeAnalysis(report, analysis, number);
    if (sink) sink(title, analysis, number);
    return RecordEnd::Next;
}

}  // namespace

int run(std::istream& in, std::ostream& out, std::ostream& err, const Stamp& stamp, const RunFiles& files,
        const RecordSink& sink) {
    Report report(out);
    PolytypeRecordReader records(in, files.input);
    int status = EXIT_OK;
    // Reading faults end the records and keep what was written; writing
    // faults, in the records or in the last flush, end the run.
    try {
        try {
            writeStamp(report, stamp.date, stamp.time);
            int polytypeCount = 0;
            for (;;) {
                const RecordEnd end = processRecord(records, report, polytypeCount, sink, err);
                if (end == RecordEnd::Stop) break;
                if (end == RecordEnd::TooManyLayers) {
                    status = EXIT_INPUT_FAULT;
                    break;
                }
            }
        } catch (const InputError& e) {
            err << "kerv: " << e.what() << '\n';
            status = EXIT_INPUT_FAULT;
        } catch (const InputReadError& e) {
            err << "kerv: " << e.what() << '\n';
            status = EXIT_FILE_FAULT;
        }
        // Reached after a reading fault as well, so the records before it are still delivered. If
        // this flush fails, the status for the writing fault replaces the earlier one.
        report.flush();
    } catch (const WriteError& e) {
        if (e.error() == EPIPE) throw;  // the reader has closed the pipe: for the caller to end quietly
        err << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    } catch (const ReportError&) {
        err << "kerv: cannot write " << files.output << '\n';
        return EXIT_FILE_FAULT;
    }
    return status;
}

}  // namespace kerv
