/*
 * Builds the extension module _kerv when Python imports it. The body first fills in the docstring
 * and the version, then passes the one module object to a bind function per part, and those add
 * their functions and record types to it. The docstring options are set before the bind calls,
 * because pybind11 consults them as each function is defined.
 */
#include "bindings.h"

// The compiled part of the package kerv (python/kerv/__init__.py), which
// names everything here as kerv.NAME.
PYBIND11_MODULE(_kerv, module) {
    // The examples use symbol lists that close, 2 + 4 = 6 and 2 + 2 + 2 = 6; a changed example has
    // to keep its sum a multiple of 6.
    module.doc() =
        "Mica polytypes: symmetry, stacking symbols and periodic intensity distribution (PID).\n"
        "\n"
        "A polytype of N layers (1 to 99) is given by its N RTW symbols: symbol i is the\n"
        "rotation, in steps of 60 degrees, from layer i to layer i + 1, and the symbols\n"
        "close when they add up to a multiple of 6.\n"
        "\n"
        "    analyse(rtw)         the analysis of one polytype: space group, class,\n"
        "                         subfamily, setting, stacking symbols and the PID\n"
        "                         rows as numpy arrays\n"
        "    enumerate(layers)    every distinct polytype of N layers, one by one,\n"
        "                         with the filters of `kerv enumerate`\n"
        "    count(layers)        how many polytypes of N layers there are, exactly\n"
        "    match(observations, layers)\n"
        "                         every polytype of N layers ranked against\n"
        "                         intensities measured along reflection rows\n"
        "    read_reflections(path)\n"
        "                         the reflections of a diffractometer's file in the\n"
        "                         standard frame, as `kerv match` reads them\n"
        "    report(records)      the classic report of (title, rtw) records\n"
        "    structure(rtw)       the structure of a polytype built from a real layer:\n"
        "                         the cell for spglib and a CIF ready to refine\n"
        "    powder(polytype)     the powder pattern of an ordered polytype\n"
        "    read_pattern(path)   a measured powder pattern, read with xylib\n"
        "    quantify(path, components)\n"
        "                         the shares of polytypes in a measured powder\n"
        "                         pattern, with uncertainties (a Quantification)\n"
        "    rows(chain, rows)    the intensity per layer along rows of a faulted or\n"
        "                         disordered stacking (a Chain)\n"
        "\n"
        ">>> import kerv\n"
        ">>> a = kerv.analyse([2, 4])\n"
        ">>> a.space_group, a.polytype_class, a.subfamily\n"
        "('C2/c', 'a', 'A')\n"
        ">>> a.passes[0].row_labels[0], a.passes[0].pid[0]\n"
        "(' 0 2 L', array([1.0000001, 1.7320504], dtype=float32))\n"
        ">>> next(kerv.enumerate(3, space_group='P3(1)12'))\n"
        "(2, 2, 2)\n"
        ">>> kerv.count(30)\n"
        "Counts(non_congruent=614094221603210239059, non_equivalent=307047110883891894106)\n";
    // The same constant is passed to runQuantify in bindQuantify, so the module and the fit state
    // one version.
    module.attr("__version__") = KERV_VERSION;
    // Every docstring opens with the signature in the words of kerv/__init__.pyi.
    pybind11::options options;
    // The setting lasts as long as the object `options`, whose destructor restores the previous
    // one. It therefore has to stay in scope across the bind calls; otherwise pybind11 would put a
    // generated signature above the handwritten one.
    options.disable_function_signatures();
    // An exception that leaves one of these calls makes the import fail with ImportError.
    kerv::python::bindAnalysis(module);
    kerv::python::bindEnumeration(module);
    kerv::python::bindMatch(module);
    kerv::python::bindReflections(module);
    kerv::python::bindReport(module);
    kerv::python::bindStructure(module);
    kerv::python::bindPowder(module);
    kerv::python::bindRows(module);
    kerv::python::bindQuantify(module);
}
