/*
 * Reads a stream of records and writes the report of each until the input ends, a layer count of 0
 * is read or a fault occurs. processRecord tells run through RecordEnd whether to go on, while
 * malformed input and failed reads or writes arrive as exceptions that run turns into a message
 * and an exit status. The polytype count lives in run and is passed by reference, since each
 * record gets a working state of its own.
 */
#include "cli/run.h"

#include <limits>
#include <memory>
#include <span>

#include "cli/closure.h"
#include "cli/input_reader.h"
#include "cli/output_file.h"
#include "report/report.h"

namespace kerv {

namespace {

enum class RecordEnd { Next, Stop, TooManyLayers };

RecordEnd processRecord(InputReader& reader, const std::string& title, Report& report, int& NPOLY,
                        RecordObserver* observer, std::ostream& err) {
    static const Layout tooManyLayers(
        "(/,/,20X,'****** WARNING ******',/,/,6X,'THE NUMBER OF LAYERS IN',' INPUT IS GREATER THAN 99.',/,"
        "'  YOU NEED TO CHANGE CORRESPONDENT',' VALUE IN THE \"DIMENSION\"',/,6X,'AND RELATED STATEMENTS "
        "WITHIN ','THE SOURCE FILE.')");
    static const Layout banner(
        "(/,/,/,'*********** KERV98 (mica polytypes PID computation) ','**********')");
    static const Layout titleLine("(/,2X,A72)");
    static const Layout recordLine("(/,/,12X,'Polytype No. ',I7,7X,'number of layers :',I3)");

    // A fresh working state: every record starts from the cleared state.
    auto s = std::make_unique<RecordState>();
    s->TITLE = title;
    reader.readIntegers(std::span(&s->N, 1), "the number of layers");
    // A layer count of 0 ends the input in the normal way: nothing is reported for it and the
    // status stays EXIT_OK.
    if (s->N == 0) return RecordEnd::Stop;
    // Checked before any symbol is read, because RTW is filled for N layers. The warning goes into
    // the report as well as to err, and the run ends with EXIT_INPUT_FAULT.
    if (s->N > MAXLAY) {
        report.write(tooManyLayers);
        err << "kerv: " << reader.location() << "number of layers " << s->N
            << " is greater than 99; the run stops\n";
        return RecordEnd::TooManyLayers;
    }
    if (s->N < 0) {
        throw InputError(reader.location() + "number of layers " + std::to_string(s->N) +
                         " must be between 1 and 99");
    }
    report.write(banner);
    report.write(titleLine, {s->TITLE.view()});
    analyseN(*s);
    // The symbols are stored from index 1, so element 0 is skipped and layer i has RTW[i].
    reader.readIntegers(std::span(s->RTW).subspan(1, static_cast<std::size_t>(s->N)), "RTW symbol");

    const bool closes = closureCheck(*s, report);
    // The count stops at the largest int; the report shows any number past 9999999 as *******.
    if (closes && NPOLY < std::numeric_limits<int>::max()) ++NPOLY;
    // The observer is told of a record that does not close too, with number 0, before that record
    // is left without a polytype line.
    if (observer != nullptr) observer->recordRead(*s, closes, closes ? NPOLY : 0);
    if (!closes) return RecordEnd::Next;
    report.write(recordLine, {NPOLY, s->N});
    reportPolytype(*s, report, observer);
    return RecordEnd::Next;
}

}  // namespace

int run(std::istream& in, std::ostream& out, std::ostream& err, const Stamp& stamp, const RunFiles& files,
        RecordObserver* observer) {
    static const Layout stampLines("(50X,A9,/,50X,A10,3X,A5,/,/)");
    Report report(out);
    InputReader reader(in, files.input);
    int status = EXIT_OK;
    try {
        report.write(stampLines, {stamp.CDATE, stamp.CTIME});
        int NPOLY = 0;
        while (const auto title = reader.readTitle()) {
            const RecordEnd end = processRecord(reader, *title, report, NPOLY, observer, err);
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
        // No return here or after an input fault: the report written so far is still flushed
        // below, and the status kept is returned after that.
        err << "kerv: " << e.what() << '\n';
        status = EXIT_FILE_FAULT;
    } catch (const WriteError& e) {
        err << "kerv: " << e.what() << '\n';
        // The report itself cannot be written, so flushing it again is pointless and the run
        // returns at once.
        return EXIT_FILE_FAULT;
    } catch (const ReportError&) {
        err << "kerv: cannot write " << files.output << '\n';
        return EXIT_FILE_FAULT;
    }
    // Buffered output may fail only now, so a failed flush is reported like a failed write and
    // replaces any earlier status.
    try {
        report.flush();
    } catch (const WriteError& e) {
        err << "kerv: " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    } catch (const ReportError&) {
        err << "kerv: cannot write " << files.output << '\n';
        return EXIT_FILE_FAULT;
    }
    return status;
}

}  // namespace kerv
