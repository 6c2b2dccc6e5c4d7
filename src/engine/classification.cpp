#include "engine/classification.h"

namespace kerv {

void writeClassification(const RecordState& s, Report& report) {
    static const Layout orthogonal("(/,2X,'Orthogonal ',A23)");
    static const Layout classA("(/,2X,'Class a ',A23)");
    static const Layout classB("(/,2X,'Class b ',A23)");
    // Written with three values: the line ends with ")" before the A23.
    static const Layout series("(2X,'Series: ',I2,' Subclass: ',I1,2X,'(K = ',I2,')',3X,A23)");

    if (s.ICLASS == 0) {
        report.write(orthogonal, {s.SUBFAM.view()});
        return;
    }
    report.write(s.ICLASS == 1 ? classA : classB, {s.SUBFAM.view()});
    report.write(series, {s.KMOD3, s.NMOD3, s.K});
}

}  // namespace kerv
