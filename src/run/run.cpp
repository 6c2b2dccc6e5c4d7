#include "run/run.h"

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "files/input_reader.h"
#include "run/write_error.h"
#include "report/classic_report.h"
#include "report/report.h"

namespace kerv {

namespace {

enum class RecordEnd { Next, Stop, TooManyLayers };

RecordEnd processRecord(InputReader& reader, std::string_view title, Report& report, int& polytypeCount,
                        const RecordSink& sink, std::ostream& err) {
    std::int32_t layers = 0;
    reader.readIntegers(std::span(&layers, 1), "the number of layers");
    if (layers == 0) return RecordEnd::Stop;
    if (layers > maxLayers) {
        writeTooManyLayers(report);
        err << "kerv: " << reader.location() << "number of layers " << layers
            << " is greater than 99; the run stops\n";
        return RecordEnd::TooManyLayers;
    }
    if (layers < 0) {
        throw InputError(reader.location() + "number of layers " + std::to_string(layers) +
                         " must be between 1 and 99");
    }
    writeRecordHead(report, title);
    std::array<std::int32_t, maxLayers> symbols{};  // symbols the input leaves empty stay 0
    const auto rtw = std::span(symbols).first(static_cast<std::size_t>(layers));
    reader.readIntegers(rtw, "RTW symbol");

    const Analysis analysis = analyse(rtw);
    // The count stops at the largest int; the report shows any number past 9999999 as *******.
    if (analysis.closes && polytypeCount < std::numeric_limits<int>::max()) ++polytypeCount;
    const int number = analysis.closes ? polytypeCount : 0;
    writeAnalysis(report, analysis, number);
    if (sink) sink(title, analysis, number);
    return RecordEnd::Next;
}

}  // namespace

int run(std::istream& in, std::ostream& out, std::ostream& err, const Stamp& stamp, const RunFiles& files,
        const RecordSink& sink) {
    Report report(out);
    InputReader reader(in, files.input);
    int status = EXIT_OK;
    // Reading faults end the records and keep what was written; writing
    // faults, in the records or in the last flush, end the run.
    try {
        try {
            writeStamp(report, stamp.date, stamp.time);
            int polytypeCount = 0;
            while (const auto line = reader.readTitle()) {
                const std::string_view title = std::string_view(*line).substr(0, titleWidth);
                const RecordEnd end = processRecord(reader, title, report, polytypeCount, sink, err);
                if (end == RecordEnd::Stop) break;
                if (end == RecordEnd::TooManyLayers) {
                    status = EXIT_INPUT_FAULT;
                    break;
                }
            }
        } catch (const InputError& e) {
            // Blank lines after the last record are no record.
            if (!reader.endsInBlankLines()) {
                err << "kerv: " << e.what() << '\n';
                status = EXIT_INPUT_FAULT;
            }
        } catch (const InputReadError& e) {
            err << "kerv: " << e.what() << '\n';
            status = EXIT_FILE_FAULT;
        }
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
