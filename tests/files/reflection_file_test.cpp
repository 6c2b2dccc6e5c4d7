// Reflection files: the same 2M1 reflections as SHELX HKLF 4, CSV and
// reflection CIF on the crystal's cell, and as kerv's own frame file, give
// the same observations; XDS_ASCII; the CSV's many spellings; the format
// told from the file; and the faults, literal input to literal message.
#include "files/reflection_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files/observed_file.h"

namespace kerv {
namespace {

namespace fs = std::filesystem;

// Runs reflection texts and fixture files through the readers and compares rows, positions,
// intensities, sigmas, counters and fault messages with expected values. A position is held as ζ
// N, with N the number of layers: indices H K L reach it through the crystal's cell, a zeta column
// through multiplication by N. Tests on files call readReflections, those on literal texts
// parseReflections, and both give a ReflectionData whose observations can go on to ObservedPattern
// and rankPolytypes. Faults arrive as ReflectionFileError with a kind and a message, and the tests
// compare both.
const fs::path fixtures = fs::path(KERV_SOURCE_DIR) / "tests" / "files";

// The cell of the twomone files (2M1 with c cos β = −a/3: ζ N = L + H/3).
const CrystalCell twomoneCell = {5.3, 9.18, 20.0, 90, 95.07, 90};

// Only l gets a tolerance, as it may be computed from a cell; rows, intensities and sigmas are
// read from the text and must be equal. A tolerance of 0 asks for equal l as well. The label and
// the index name the failing observation.
void expectSameObservations(const std::vector<Observation>& got, const std::vector<Observation>& expected,
                            double lTolerance, const std::string& what) {
    // A difference in size ends this helper before the loop can index past the shorter list, but
    // the calling test goes on, since ASSERT returns only from the function it stands in.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].row, expected[i].row) << what << " " << i;
        EXPECT_NEAR(got[i].l, expected[i].l, lTolerance) << what << " " << i;
        EXPECT_EQ(got[i].intensity, expected[i].intensity) << what << " " << i;
        EXPECT_EQ(got[i].sigma, expected[i].sigma) << what << " " << i;
    }
}

TEST(ReflectionFiles, EveryFormatOfTheSameReflectionsGivesTheFrameFilesObservations) {
    std::ifstream frameText(fixtures / "twomone.txt");
    ObservedFile frame = readObserved(frameText, "twomone.txt", false);
    ASSERT_EQ(frame.layers, 2);
    // The frame file gives ζ itself, while ReflectionData holds ζ N. With the two layers asserted
    // above, a ζ of 0.5 becomes 1 and the two can be compared.
    for (Observation& o : frame.observations) o.l *= 2;

    const ReflectionData hkl = readReflections((fixtures / "twomone.hkl").string(), ReflectionFormat::Hklf4, twomoneCell, 2);
    const ReflectionData csv = readReflections((fixtures / "twomone.csv").string(), ReflectionFormat::Table, twomoneCell, 2);
    // No cell is given here, so the positions rest on the cell in the CIF itself. The HKLF 4 and
    // CSV files are read with the same cell as an argument.
    const ReflectionData cif = readReflections((fixtures / "twomone.cif").string(), ReflectionFormat::Cif, std::nullopt, 2);
    // β = 95.07 is −a/3 to 1e-4 a; zeta in the frame file has four decimals.
    expectSameObservations(hkl.observations, frame.observations, 1e-3, "hklf4");
    // The three files hold the same whole indices on the same cell, so their positions agree to
    // rounding. The wider 1e-3 above is needed only against the decimals of the frame file.
    expectSameObservations(csv.observations, hkl.observations, 1e-12, "csv");
    expectSameObservations(cif.observations, hkl.observations, 1e-12, "cif");

    EXPECT_EQ(hkl.reflections, frame.observations.size());
    EXPECT_EQ(hkl.rejected, 0u);
    EXPECT_EQ(hkl.skippedLines, 1u);  // the end line
    EXPECT_EQ(hkl.cellUsed, twomoneCell);
    // fileCell is what the file states and cellUsed what the positions were computed with. HKLF 4
    // has no place for a cell, so the first stays empty while the second is the argument.
    EXPECT_FALSE(hkl.fileCell);
    EXPECT_EQ(cif.fileCell, twomoneCell);
    EXPECT_EQ(cif.cellUsed, twomoneCell);
    EXPECT_EQ(cellFromCif((fixtures / "twomone.cif").string()), twomoneCell);

    // And so the same ranking: 2M1 first, alike to the last digit.
    RankingOptions options;
    options.threads = 1;
    // The two patterns may differ in l by up to 1e-3, as compared above, yet R1 is compared with
    // EXPECT_EQ. The ranking must therefore not let such small offsets in position reach its
    // result.
    const Ranking fromFrame = rankPolytypes(ObservedPattern(2, frame.observations), options);
    const Ranking fromHkl = rankPolytypes(ObservedPattern(2, hkl.observations), options);
    ASSERT_FALSE(fromHkl.best.empty());
    // The first entry of the ranking has one member, the symbols 2 4. The ASSERT before it keeps
    // best[0] from being read in an empty ranking.
    EXPECT_EQ(fromHkl.best[0].members, (std::vector<std::vector<int>>{{2, 4}}));
    EXPECT_EQ(fromHkl.best[0].r1, fromFrame.best[0].r1);
    EXPECT_EQ(fromHkl.placed, fromFrame.placed);

    // A cell given wins over the file's.
    const CrystalCell orthogonal = {5.3, 9.18, 20.0, 90, 90, 90};
    // The file states β = 95.07 and the argument β = 90, so the result shows which cell was taken.
    // On the file's own cell the reflection 1 1 -4 would lie at -4 + 1/3 = -3.667; on the given
    // one it stays at -4.
    const ReflectionData given = readReflections((fixtures / "twomone.cif").string(), ReflectionFormat::Cif, orthogonal, 2);
    EXPECT_EQ(given.cellUsed, orthogonal);
    EXPECT_EQ(given.observations[9].l, -4);  // 1 1 -4, with no H term
}

// Binary mode keeps the bytes as they are, line ends included, so that the caller can cut the text
// at a byte offset. A file that cannot be opened gives an empty string.
std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReflectionFiles, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
    // The three bytes are the UTF-8 form of U+FEFF, which some editors put before the text.
    const std::string bom = "\xEF\xBB\xBF";
    for (const auto& [file, format] : {std::pair{"twomone.hkl", ReflectionFormat::Hklf4},
                                       std::pair{"twomone.csv", ReflectionFormat::Table},
                                       std::pair{"twomone.cif", ReflectionFormat::Cif}}) {
        const std::string text = contentsOf(fixtures / file);
        const ReflectionData plain = parseReflections(text, file, format, twomoneCell, 2);
        // The mark in the stream, and in the head that told the format.
        const ReflectionData marked = parseReflections(bom + text, file, format, twomoneCell, 2);
        // The stream starts at byte 10 of the file and the head carries the mark and the ten bytes
        // before it. The reader has to join the two without losing or repeating a byte, even where
        // the cut falls inside a line.
        std::istringstream rest(text.substr(10));
        const ReflectionData headed = readReflections(rest, bom + text.substr(0, 10), file, format, twomoneCell, 2);
        // All three readings see the same characters after the mark, so no tolerance is allowed.
        expectSameObservations(marked.observations, plain.observations, 0, file);
        expectSameObservations(headed.observations, plain.observations, 0, file);
        // The name "obs" has no ending to go by, so the content must tell the format, and a mark
        // in front must not hide the first line.
        EXPECT_EQ(detectFormat("obs", bom + text), detectFormat("obs", text)) << file;
    }
    // XDS_ASCII and kerv's own format have no fixture in the loop above, so short literal texts
    // stand in for them. Here the head is empty and the mark comes through the stream.
    std::istringstream xds(bom + "!FORMAT=XDS_ASCII    MERGE=FALSE\n!UNIT_CELL_CONSTANTS= 5.3 9.18 20 90 90 90\n"
                                 "0 2 1 10 1\n!END_OF_DATA\n");
    EXPECT_EQ(readReflections(xds, {}, "x", ReflectionFormat::XdsAscii).observations.size(), 1u);
    std::istringstream own(bom + "N 2\n0 2 0.5 10\n");
    const ObservedFile table = readObserved(own, "obs.txt", false);
    EXPECT_EQ(table.layers, 2);
    EXPECT_EQ(table.observations.size(), 1u);
    // Only at the start: elsewhere it is the line's own text.
    EXPECT_THROW(parseReflections("h,k,l,I\n" + bom + "0,2,1,10\n", "x.csv", ReflectionFormat::Table),
                 ReflectionFileError);
}

TEST(ReflectionFiles, Hklf4ReadsFixedColumnsToTheEndLine) {
    // All angles are 90, so c is normal to the layers and the positions equal the index L exactly.
    // No number of layers is given: positions from H K L do not need one.
    const CrystalCell cell = {5.3, 9.2, 10.0, 90, 90, 90};
    // The fields go by column: three indices of four characters, the intensity in columns 13-20
    // and sigma in 21-28. That is why -100-100 reads as two indices with no blank between them. In
    // the fourth line the carriage return falls in column 28, inside the sigma field, and must not
    // spoil the 2.5.
    const ReflectionData data = parseReflections(
        "   0   2   1  100.00    5.00   1\n"
        "-100-100   3   12.50    1.25\n"   // indices that fill their columns
        "   1   1   2    5.00   -1.00\n"    // rejected
        "   1  -1   4   12345    2.5\r\n"   // implied decimals: 123.45; CR LF
        "   0   0   0    0.00    0.00\n"
        "   1   1   1  999.00    1.00\n",   // after the end
        "x.hkl", ReflectionFormat::Hklf4, cell);
    ASSERT_EQ(data.observations.size(), 3u);
    EXPECT_EQ(data.observations[0].row, (ReciprocalRow{0, 2}));
    EXPECT_EQ(data.observations[0].l, 1);
    EXPECT_EQ(data.observations[0].sigma, 5);
    EXPECT_EQ(data.observations[1].row, (ReciprocalRow{-100, -100}));
    // A number without a point has its last two digits taken as decimals: 12345 gives 123.45. The
    // sigma beside it has its own point and stays 2.5.
    EXPECT_DOUBLE_EQ(data.observations[2].intensity, 123.45);
    EXPECT_EQ(data.observations[2].sigma, 2.5);
    // Rejected reflections count as read: three kept and one with a negative sigma make 4. The two
    // skipped lines are the 0 0 0 line that ends the data and the one after it.
    EXPECT_EQ(data.reflections, 4u);
    EXPECT_EQ(data.rejected, 1u);
    EXPECT_EQ(data.skippedLines, 2u);
}

TEST(ReflectionFiles, XdsAsciiTakesItsCellFromTheHeader) {
    const std::string header =
        "!FORMAT=XDS_ASCII    MERGE=FALSE    FRIEDEL'S_LAW=TRUE\n"
        "!SPACE_GROUP_NUMBER=   15\n"
        "!UNIT_CELL_CONSTANTS=     5.300     9.180    20.000  90.000  95.070  90.000\n"
        "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=8\n"
        "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_IOBS=4\n!ITEM_SIGMA(IOBS)=5\n!ITEM_XD=6\n!ITEM_YD=7\n!ITEM_ZD=8\n"
        "!END_OF_HEADER\n";
    // The second record has a negative sigma and is rejected, so observations[1] is the third
    // record, -1 1 2. The columns after sigma are detector positions and do not enter the result.
    const ReflectionData data = parseReflections(header +
                                                     "     1     1    -4  4.479E+02  2.440E+01  1000.0  1010.0  12.5\n"
                                                     "     0     2     0  2.659E+02 -1.000E+00  1100.0  1020.0  13.5\n"
                                                     "    -1     1     2  3.000E+02  2.000E+01  1200.0  1030.0  14.5\n"
                                                     "!END_OF_DATA\n",
                                                 "XDS_ASCII.HKL", ReflectionFormat::XdsAscii, std::nullopt, 2);
    EXPECT_EQ(data.fileCell, twomoneCell);
    ASSERT_EQ(data.observations.size(), 2u);
    EXPECT_EQ(data.observations[0].row, (ReciprocalRow{1, 1}));
    // With ζ N = L + H/3 the record 1 1 -4 lies at -3.667 and -1 1 2 at 1.667. The cell gives the
    // third only nearly, hence the tolerance.
    EXPECT_NEAR(data.observations[0].l, -4 + 1.0 / 3, 1e-3);
    EXPECT_EQ(data.observations[0].intensity, 447.9);
    EXPECT_NEAR(data.observations[1].l, 2 - 1.0 / 3, 1e-3);
    EXPECT_EQ(data.rejected, 1u);

    // A fault names the line it is on.
    try {
        parseReflections(header + "     1     1    -4  4.0E+02  2.0E+01  1.0  1.0  1.0\n  1001  1  1  4.0E+02  2.0E+01  1.0  1.0  1.0\n!END_OF_DATA\n",
                         "XDS_ASCII.HKL", ReflectionFormat::XdsAscii);
        ADD_FAILURE() << "index 1001 accepted";
    } catch (const ReflectionFileError& e) {
        EXPECT_STREQ(e.what(), "XDS_ASCII.HKL:15: the index H \"1001\" is beyond 1000 in magnitude");
    }
}

TEST(ReflectionFiles, XdsAsciiReadsTheColumnsItsHeaderNamesAndPassesOverTheOthers) {
    // IOBS and SIGMA(IOBS) after the detector positions, a data set number
    // far beyond the records' columns, and header lines of data sets.
    const ReflectionData data = parseReflections(
        "!FORMAT=XDS_ASCII    MERGE=FALSE\n"
        "!ITEM_ISET=999999999\n"
        "! ISET= 1 INPUT_FILE=a.HKL\n"
        "!UNIT_CELL_CONSTANTS= 5.3 9.18 20 90 95.07 90\n"
        "!NUMBER_OF_ITEMS_IN_EACH_DATA_RECORD=7\n"
        "!ITEM_H=1\n!ITEM_K=2\n!ITEM_L=3\n!ITEM_XD=4\n!ITEM_YD=5\n!ITEM_IOBS=6\n!ITEM_SIGMA(IOBS)=7\n"
        "!END_OF_HEADER\n"
        "  1  1 -4  1000.0  1010.0  447.9  24.4\n"
        "\n"
        "  0  2  0  1100.0  1020.0  265.9  -1\n"
        "!END_OF_DATA\n"
        "   9  9  9 after the end\n",
        "XDS_ASCII.HKL", ReflectionFormat::XdsAscii, std::nullopt, 2);
    ASSERT_EQ(data.observations.size(), 1u);
    EXPECT_EQ(data.observations[0].row, (ReciprocalRow{1, 1}));
    EXPECT_EQ(data.observations[0].intensity, 447.9);
    EXPECT_EQ(data.observations[0].sigma, 24.4);
    EXPECT_EQ(data.reflections, 2u);
    EXPECT_EQ(data.rejected, 1u);
    // Of the 18 lines two are records. The others are 13 header lines, the blank one, the end line
    // and the line after it: 16.
    EXPECT_EQ(data.skippedLines, 16u);  // the header, a blank line, the end and the line after it
}

TEST(ReflectionFiles, TablesNameTheirColumnsAnyWay) {
    // Two reflections in the standard frame, N = 2: (0 2) at ζ N = 1, (1 1) at ζ N = −2/3.
    const std::vector<std::string> tables = {
        "h,k,zeta,I,sigma\n0,2,0.5,10,1\n1,1,-1/3,20,2\n",
        "# comment\n\n\"H\"\t\"K\"\t\"Zeta\"\t\"Intensity\"\t\"SigI\"\r\n0\t2\t0.5\t10\t1\r\n1\t1\t-1/3\t20\t2\r\n",
        "zeta;sigma;I;k;h;batch\n0.5;1;10;2;0;7\n-1/3;2;20;1;1;7\n",
    };
    for (const std::string& text : tables) {
        const ReflectionData data = parseReflections(text, "t.csv", ReflectionFormat::Table, std::nullopt, 2);
        ASSERT_EQ(data.observations.size(), 2u) << text;
        EXPECT_EQ(data.observations[0].row, (ReciprocalRow{0, 2}));
        // Multiplied by N = 2, the zeta 0.5 gives 1 and -1/3 gives -2/3.
        EXPECT_NEAR(data.observations[0].l, 1, 1e-12);
        EXPECT_EQ(data.observations[0].intensity, 10);
        EXPECT_EQ(data.observations[1].row, (ReciprocalRow{1, 1}));
        EXPECT_NEAR(data.observations[1].l, -2.0 / 3, 1e-12);
        EXPECT_EQ(data.observations[1].sigma, 2);
        // The zeta column already states the position along the layer normal, so no cell is needed
        // and none is reported as used.
        EXPECT_FALSE(data.cellUsed);
    }
    // l is on the crystal's cell, here one whose c is normal to the layers.
    const CrystalCell normal = {5.3, 9.2, 20.0, 90, 90, 90};
    // Blanks separate fields too, with leading blanks and a comment after the values allowed. The
    // second text uses iobs and su as other names for the intensity and its sigma. Both have to
    // give the same two observations.
    for (const std::string& text : {std::string("h k l I sigma   # on the cell\n0 2 1 10 1\n  1  1  -2  20  2  # inline\n"),
                                    std::string("h,k,l,iobs,su\n0,2,1,10,1\n# a line left out\n1,1,-2,20,2\n")}) {
        const ReflectionData data = parseReflections(text, "t.csv", ReflectionFormat::Table, normal, 2);
        ASSERT_EQ(data.observations.size(), 2u) << text;
        EXPECT_EQ(data.observations[0].l, 1);
        EXPECT_EQ(data.observations[1].l, -2);
        EXPECT_EQ(data.observations[1].sigma, 2);
        EXPECT_EQ(data.cellUsed, normal);
    }
    // A cell does not touch zeta.
    const CrystalCell oneM = {5.3, 9.2, 10.2, 90, 100, 90};
    const ReflectionData onCell = parseReflections("h,k,l,I\n1,1,2,10\n", "c.csv", ReflectionFormat::Table, oneM, 1);
    // The position is L - H c cos β / a. Here c cos β = 10.2 × -0.173648 = -1.771211, and divided
    // by 5.3 that is -0.334191, so H = 1 and L = 2 give 2.334191.
    EXPECT_NEAR(onCell.observations[0].l, 2.334191, 1e-6);
    // A table without a sigma column is accepted and its observations carry sigma 0. A 0 written
    // in a sigma field is a fault instead, as the HKLF 4 and CIF cases below show.
    EXPECT_EQ(onCell.observations[0].sigma, 0);
    const ReflectionData byZeta = parseReflections("h,k,zeta,I\n1,1,2,10\n", "z.csv", ReflectionFormat::Table, oneM, 1);
    // The same cell is passed as for the table above, but zeta times one layer stays exactly 2 and
    // cellUsed stays empty.
    EXPECT_EQ(byZeta.observations[0].l, 2);
    EXPECT_FALSE(byZeta.cellUsed);
}

TEST(ReflectionFiles, FaultsNameTheFileTheLineAndTheText) {
    // A cell that fits: b/a = 9.2/5.3 = 1.736, near the 1.732 (the square root of 3) that the
    // messages ask for with gamma 90.
    const CrystalCell mica = {5.3, 9.2, 10.0, 90, 90, 90};
    // An empty cell means that the caller gives none. The message is compared whole, so a change
    // of wording in a reader has to be made here too.
    struct Case {
        ReflectionFormat format;
        std::string text;
        std::optional<CrystalCell> cell;
        std::string message;
    };
    const std::string xds = "!FORMAT=XDS_ASCII    MERGE=FALSE\n";
    const std::string xdsCell = "!UNIT_CELL_CONSTANTS= 5.3 9.2 10 90 90 90\n";
    // The first line, data_x and its line end, is seven characters long. The case with an
    // incomplete cell drops it with substr(7) to put cell tags of its own between the block name
    // and the loop.
    const std::string cifLoop = "data_x\nloop_\n_refln_index_h\n_refln_index_k\n_refln_index_l\n";
    // The large numbers guard the range checks: 4294967296 is 2^32 and would become 0 in 32 bits,
    // and 4294967300 would become the valid column 4. A number too long for 64 bits, or 1e999 for
    // a double, is malformed rather than out of range. The zeta limit grows with N: 1000.5 × 2 =
    // 2001 is beyond 1000 × 2. CIF faults in a value name the line of loop_ and the reflection's
    // place in the loop.
    const std::vector<Case> cases = {
        // HKLF 4
        {ReflectionFormat::Hklf4, "   0   2   1  100.00    5.00\n", std::nullopt,
         "f: an HKLF 4 file is indexed on the crystal's cell, which it does not give; give the cell (a b c alpha beta gamma)"},
        {ReflectionFormat::Hklf4, "   0   2   1  100.00    5.00\n1 2 3 4.0 5.0\n", mica,
         "f:2: malformed integer \"1 2 \" where the index h was expected"},
        {ReflectionFormat::Hklf4, "   0   2   1  1x0.00    5.00\n", mica,
         "f:1: malformed number \"  1x0.00\" where the intensity (columns 13-20) was expected"},
        {ReflectionFormat::Hklf4, "   0   2   1     nan    5.00\n", mica,
         "f:1: malformed number \"     nan\" where the intensity (columns 13-20) was expected"},
        {ReflectionFormat::Hklf4, "   0   2   1  100.00    -inf\n", mica,
         "f:1: malformed number \"    -inf\" where sigma (columns 21-28) was expected"},
        {ReflectionFormat::Hklf4, "   0   2   1  100.00    0.00\n", mica,
         "f:1: sigma \"0.00\" is zero; a measured intensity has a positive sigma (a negative one rejects the reflection)"},
        {ReflectionFormat::Hklf4, "   1   2   1  100.00    5.00\n", mica,
         "f:1: the row (1 2) has h + k odd: no row of the C-centred layer net; is the cell the one the data were indexed on?"},
        {ReflectionFormat::Hklf4, "   02001   1  100.00    5.00\n", mica,
         "f:1: the index k \"2001\" is beyond 1000 in magnitude"},
        {ReflectionFormat::Hklf4, "   0   2   1  100.00    5.00\n", CrystalCell{5.3, 6.36, 10, 90, 90, 90},
         "the cell's a and b do not span a mica layer net: b/a = 1.20, gamma = 90.0; kerv expects b/a near 1.732 with "
         "gamma 90, or a = b with gamma 120"},
        // CSV and TSV
        {ReflectionFormat::Table, "# only\n", std::nullopt,
         "f: no header line naming the columns (h k l I sigma, or h k zeta I sigma)"},
        {ReflectionFormat::Table, "h,l,I\n", std::nullopt,
         "f:1: no column k in \"h,l,I\"; the header names h, k, l or zeta, I and optionally sigma"},
        {ReflectionFormat::Table, "h,k,zeta,l,I\n", std::nullopt,
         "f:1: both columns l and zeta in \"h,k,zeta,l,I\"; the header names h, k, l or zeta, I and optionally sigma"},
        {ReflectionFormat::Table, "h,k,I\n", std::nullopt,
         "f:1: neither a column l nor zeta in \"h,k,I\"; the header names h, k, l or zeta, I and optionally sigma"},
        {ReflectionFormat::Table, "h,k,l,I,i\n", std::nullopt, "f:1: the column \"i\" is named twice"},
        {ReflectionFormat::Table, "h\tk\tl\tI\n0\t2\t1\n", mica, "f:2: 3 fields where the header names 4"},
        {ReflectionFormat::Table, "h,k,l,I\n0,2,1,1e\n", mica, "f:2: malformed number \"1e\" in the column I"},
        {ReflectionFormat::Table, "h,k,l,I\n0,2.0,1,1\n", mica, "f:2: malformed integer \"2.0\" in the column k"},
        {ReflectionFormat::Table, "h,k,l,I\n0,2,1.5,1\n", mica, "f:2: malformed integer \"1.5\" in the column l"},
        {ReflectionFormat::Table, "h,k,zeta,I\n0,2,1/0,1\n", std::nullopt, "f:2: malformed number \"1/0\" in the column zeta"},
        {ReflectionFormat::Table, "h,k,l,I\n0,2,1,1\n", std::nullopt,
         "f:1: the column l is indexed on the crystal's cell, which the table does not give; give the cell (a b c "
         "alpha beta gamma), or the positions as a column zeta"},
        {ReflectionFormat::Table, "h;k;l;I;sigma\n0;2;1;1;\n", mica, "f:2: malformed number \"\" in the column sigma"},
        {ReflectionFormat::Table, "h k l I sigma\n0 2 1 inf 1\n", mica, "f:2: malformed number \"inf\" in the column I"},
        {ReflectionFormat::Table, "h k l I\n1 2 1 1\n", mica,
         "f:2: the row (1 2) has h + k odd: no row of the C-centred layer net; is the cell the one the data were "
         "indexed on?"},
        {ReflectionFormat::Table, "h k zeta I\n0 2 1000.5 1\n", std::nullopt,
         "f:2: the position zeta N = 2001 is beyond 2000 (1000 N) in magnitude"},
        // XDS_ASCII
        {ReflectionFormat::XdsAscii, "!FORMAT=XDS_ASCII    MERGE=TRUE\n", std::nullopt,
         "f:1: not an unmerged XDS_ASCII file: f"},
        {ReflectionFormat::XdsAscii, xds + "!END_OF_HEADER\n!END_OF_DATA\n", std::nullopt,
         "f: the XDS_ASCII header has no !UNIT_CELL_CONSTANTS=; give the cell (a b c alpha beta gamma)"},
        {ReflectionFormat::XdsAscii, xds + "!UNIT_CELL_CONSTANTS= 5.3 9.2 10 90 90 90\n 1 1 1 x\n!END_OF_DATA\n",
         std::nullopt, "f:3: 4 fields where a data record has 5 (H K L IOBS SIGMA(IOBS) ...)"},
        {ReflectionFormat::XdsAscii, xds + "!UNIT_CELL_CONSTANTS= 5.3 9.2 10 90 90 90\n", std::nullopt,
         "f:2: the file ends before !END_OF_DATA"},
        {ReflectionFormat::XdsAscii, xds + "!UNIT_CELL_CONSTANTS= 5.3 5.3 10 90 90 90\n!END_OF_DATA\n", std::nullopt,
         "f: !UNIT_CELL_CONSTANTS=: the cell's a and b do not span a mica layer net: b/a = 1.00, gamma = 90.0; kerv "
         "expects b/a near 1.732 with gamma 90, or a = b with gamma 120"},
        {ReflectionFormat::XdsAscii, xds + xdsCell + "4294967296 0 1 10 1\n", std::nullopt,
         "f:3: the index H \"4294967296\" is beyond 1000 in magnitude"},
        {ReflectionFormat::XdsAscii, xds + xdsCell + "0 2 99999999999999999999 10 1\n", std::nullopt,
         "f:3: malformed integer \"99999999999999999999\" where the index L was expected"},
        {ReflectionFormat::XdsAscii, xds + xdsCell + "0 2 1 nan 1\n", std::nullopt,
         "f:3: malformed number \"nan\" where IOBS was expected"},
        {ReflectionFormat::XdsAscii, xds + xdsCell + "0 2 1 10 1e999\n", std::nullopt,
         "f:3: malformed number \"1e999\" where SIGMA(IOBS) was expected"},
        {ReflectionFormat::XdsAscii, xds + "!UNIT_CELL_CONSTANTS= 5.3 9.2 10 90 x 90\n", std::nullopt,
         "f:2: malformed cell \"5.3 9.2 10 90 x 90\" in !UNIT_CELL_CONSTANTS=; six numbers (a b c alpha beta gamma) "
         "were expected"},
        {ReflectionFormat::XdsAscii, xds + "!ITEM_IOBS=4294967300\n", std::nullopt,
         "f:2: malformed column number \"4294967300\" in !ITEM_IOBS=; a number from 1 to 100 was expected"},
        // Reflection CIF
        {ReflectionFormat::Cif, "data_x\n_cell_length_a 5.3\n", mica,
         "f: no loop of reflections (_refln_index_h, _k, _l) in any data block"},
        {ReflectionFormat::Cif, cifLoop + "_refln_F_squared_meas\n0 2 1 10\n", std::nullopt,
         "f: the reflections are indexed on the crystal's cell, which the CIF does not give; give the cell (a b c "
         "alpha beta gamma)"},
        {ReflectionFormat::Cif, cifLoop + "_refln_F_squared_sigma\n0 2 1 10\n", mica,
         "f:2: the loop of reflections has neither _refln_F_squared_meas nor _refln_intensity_meas"},
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n0 2 1 10\n1 1 x 10\n", mica,
         "f:2: reflection 2 of the loop: malformed integer \"x\" in _refln_index_l"},
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n0 2 1 10(\n", mica,
         "f:2: reflection 1 of the loop: malformed number \"10(\" in _refln_intensity_meas"},
        {ReflectionFormat::Cif, "data_x\n_cell_length_a 5.3\n_cell_length_b 9.2\n" + cifLoop.substr(7) +
                                    "_refln_intensity_meas\n0 2 1 10\n",
         std::nullopt, "f:2: the cell lacks _cell_length_c"},
        {ReflectionFormat::Cif, cifLoop + "0 2 1 10\n", mica, "f:2:1: Wrong number of values in the loop"},
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n0 2 1 1e999\n", mica,
         "f:2: reflection 1 of the loop: malformed number \"1e999\" in _refln_intensity_meas"},
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n0 2 1 10\n0 4294967296 1 10\n", mica,
         "f:2: reflection 2 of the loop: the index _refln_index_k \"4294967296\" is beyond 1000 in magnitude"},
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n_refln_intensity_sigma\n0 2 1 10 1\n0 2 2 10 0.000\n", mica,
         "f:2: reflection 2 of the loop: sigma \"0.000\" is zero; a measured intensity has a positive sigma (a "
         "negative one rejects the reflection)"},
        // A reflection's fault comes after what the whole loop lacks.
        {ReflectionFormat::Cif, cifLoop + "_refln_intensity_meas\n0 2 x 10\n", std::nullopt,
         "f: the reflections are indexed on the crystal's cell, which the CIF does not give; give the cell (a b c "
         "alpha beta gamma)"},
        {ReflectionFormat::Cif, "data_x\n_cell_length_a 5.3\n_Cell_Length_A 5.3\n", mica, "f:3: duplicate tag _cell_length_a"},
        {ReflectionFormat::Cif, "data_x\n_cell_length_a\n_cell_length_b 5.3\n", mica, "f:2: _cell_length_a has no value"},
        {ReflectionFormat::Cif, "data_x\n_a 1\ndata_X\n", mica, "f:3: duplicate block name: X"},
    };
    for (const Case& c : cases) {
        try {
            // Two layers for all cases, though only the zeta limit of 2000 depends on them. The
            // file name "f" is the start of the messages that name a file.
            parseReflections(c.text, "f", c.format, c.cell, 2);
            ADD_FAILURE() << "no fault in " << c.text;
        } catch (const ReflectionFileError& e) {
            EXPECT_EQ(e.what(), c.message) << c.text;
            // Only the table's missing cell is of the kind NotGiven; the same lack in HKLF 4,
            // XDS_ASCII or CIF is Malformed. Kind Cell belongs to the given cell: its message
            // starts with "the cell's" and names no file. A bad cell from an XDS_ASCII header
            // names the file first and is Malformed.
            const bool notGiven = c.message.find("which the table does not give") != std::string::npos;
            EXPECT_EQ(e.kind(), c.message.starts_with("the cell's") ? ReflectionFileError::Kind::Cell
                                : notGiven                          ? ReflectionFileError::Kind::NotGiven
                                                                    : ReflectionFileError::Kind::Malformed);
        }
    }
    try {
        // The path overload opens the file itself, so an absent one comes as the same exception
        // type with a kind of its own.
        readReflections((fixtures / "absent.hkl").string(), ReflectionFormat::Hklf4, mica);
        ADD_FAILURE() << "an absent file read";
    } catch (const ReflectionFileError& e) {
        EXPECT_EQ(e.kind(), ReflectionFileError::Kind::Unreadable);
    }
    // A zeta column without a number of layers is refused, because ζ N cannot be formed without N.
    EXPECT_THROW(parseReflections("h,k,zeta,I\n0,2,1,1\n", "f", ReflectionFormat::Table), ReflectionFileError);
}

// Lines are kept to their first 64 KiB: what HKLF 4 reads stands before, a
// comment may go on, blanks are blanks; a CSV line with more is refused.
TEST(ReflectionFiles, LongLinesAreReadInBoundedMemory) {
    const CrystalCell mica = {5.3, 9.2, 10.0, 90, 90, 90};
    // 70000 characters are more than the 65536 that are kept of a line, so each text built with a
    // tail or with blanks goes past the limit.
    const std::string tail(70000, 'x');
    const std::string blanks(70000, ' ');
    // Sigma ends in column 28 and the tail starts in column 29, so cutting the line loses nothing
    // that is read. The second record shows that the rest of the long line is dropped, not taken
    // for a new line.
    const ReflectionData hkl = parseReflections("   0   2   1  100.00    5.00" + tail + "\n   1   1   2    5.00    1.00\n",
                                                "x.hkl", ReflectionFormat::Hklf4, mica);
    EXPECT_EQ(hkl.observations.size(), 2u);
    // What is cut off here is the rest of a comment or blanks, so the four fields are complete.
    // The comment line before the header is over the limit too.
    for (const std::string& line : {"0,2,1,10 #" + tail, "0,2,1,10" + blanks}) {
        const ReflectionData csv =
            parseReflections("# " + tail + "\nh,k,l,I\n" + line + "\n1,1,2,5\n", "x.csv", ReflectionFormat::Table, mica);
        EXPECT_EQ(csv.observations.size(), 2u) << line.substr(0, 12);
        // The last observation comes from the line after the long one, so the reader has found the
        // next line's start again.
        EXPECT_EQ(csv.observations.back().l, 2);
    }
    for (const std::string& text : {"h,k,l,I\n0,2,1,10\n0,2,1,1" + tail + "\n", "h,k,l" + tail + "\n"}) {
        try {
            parseReflections(text, "x.csv", ReflectionFormat::Table, mica);
            ADD_FAILURE() << "a long line read";
        } catch (const ReflectionFileError& e) {
            EXPECT_EQ(e.kind(), ReflectionFileError::Kind::Malformed);
            EXPECT_EQ(e.what(), (text.starts_with("h,k,l,I") ? "x.csv:3: " : "x.csv:1: ") +
                                    std::string("the line is longer than 65536 bytes; a reflection takes a few dozen "
                                                "(a longer comment after '#' is allowed)"));
        }
    }
}

TEST(ReflectionFiles, TheFormatIsToldByContentThenByName) {
    // Names that contradict the content show which comes first: refl.hkl is read as a CIF or a
    // table when its text says so. Text in comments does not count, whether data_ or column names.
    // The ending decides when the content does not, in either case of letters, and it is taken
    // from the file name, not from a directory such as dir.hkl. With neither, the format is kerv's
    // own.
    const std::vector<std::tuple<std::string, std::string, ReflectionFormat>> cases = {
        {"XDS_ASCII.HKL", "!FORMAT=XDS_ASCII    MERGE=FALSE\n", ReflectionFormat::XdsAscii},
        {"refl.hkl", "# made by hand\n\ndata_refl\n_cell_length_a 5.3\n", ReflectionFormat::Cif},
        {"refl.hkl", "h,k,l,I,sigma\n0,2,1,1,1\n", ReflectionFormat::Table},
        {"obs.txt", "# reflections\n\"H\";\"K\";\"ZETA\";\"I\"\n", ReflectionFormat::Table},
        {"obs.txt", "h k zeta I sigma\n", ReflectionFormat::Table},
        {"DATA.HKL", "   0   2   1  100.00    5.00\n", ReflectionFormat::Hklf4},
        {"data/m.cif", "# no data_ yet\n", ReflectionFormat::Cif},
        {"m.fcf", "", ReflectionFormat::Cif},
        {"m.tsv", "", ReflectionFormat::Table},
        {"obs.txt", "# h k zeta I sigma\nN 2\n0 2 0.5 10\n", ReflectionFormat::Kerv},
        {"dir.hkl/obs", "0 2 0.5 10\n", ReflectionFormat::Kerv},
    };
    for (const auto& [path, bytes, format] : cases) {
        EXPECT_EQ(detectFormat(path, bytes), format) << path << ": " << bytes;
    }
    // The name of each format has to lead back to it. A new format belongs in this list as well,
    // as nothing here would notice its absence.
    for (const ReflectionFormat f : {ReflectionFormat::Hklf4, ReflectionFormat::XdsAscii, ReflectionFormat::Cif,
                                     ReflectionFormat::Table, ReflectionFormat::Kerv}) {
        EXPECT_EQ(formatNamed(formatName(f)), f);
    }
    // A name that is not known gives an empty result, not an exception or a default format.
    EXPECT_FALSE(formatNamed("shelx"));
}

}  // namespace
}  // namespace kerv
