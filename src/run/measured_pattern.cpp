/*
 * Loads a powder pattern and turns the reader's two exceptions into an exit status plus one line
 * on the error stream.
 */
#include "run/measured_pattern.h"

#include "files/powder_file.h"
#include "run/run.h"

namespace kerv {

int readMeasuredPattern(const std::string& path, PowderPattern& pattern, std::ostream& err) {
    try {
        // Assigned only once reading succeeds, so after a fault the caller's pattern keeps its
        // earlier contents.
        pattern = readPowderPattern(path);
    } catch (const PowderFileUnreadable& e) {
        err << "kerv: cannot read " << e.what() << '\n';
        return EXIT_FILE_FAULT;
    } catch (const PowderFileFault& e) {
        err << "kerv: " << e.what() << '\n';
        return EXIT_INPUT_FAULT;
    }
    return EXIT_OK;
}

}  // namespace kerv
