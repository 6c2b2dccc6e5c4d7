// The reading of measured powder patterns: one measurement in two of the
// formats xylib reads, and the faults of a pattern, as a table.
#include "files/powder_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// One measurement as the diffractometer wrote it (Bruker RAW) and as plain
// text, next to the project; absent from a copy of the project alone.
const fs::path measured = fs::path(KERV_SOURCE_DIR) / ".." / "shared" / "data" / "powder-raw";

fs::path written(const std::string& name, const std::string& text) {
    const fs::path dir = fs::temp_directory_path() / ("kerv_powder_file_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(PowderFile, OneMeasurementReadsAlikeFromTheDiffractometersFileAndFromText) {
    if (!fs::exists(measured / "D5000_1.RAW")) GTEST_SKIP() << measured << " is absent";
    const kerv::PowderPattern raw = kerv::readPowderPattern((measured / "D5000_1.RAW").string());
    const kerv::PowderPattern text = kerv::readPowderPattern((measured / "D5000_1.xy").string());
    ASSERT_GT(text.twoTheta.size(), 1000u);
    ASSERT_LE(text.twoTheta.size(), raw.twoTheta.size());
    // The text may lack points at the ends: find its first angle in the RAW.
    std::size_t offset = 0;
    while (offset < raw.twoTheta.size() && raw.twoTheta[offset] < text.twoTheta.front() - 1e-6) ++offset;
    ASSERT_LE(offset + text.twoTheta.size(), raw.twoTheta.size());
    for (std::size_t i = 0; i < text.twoTheta.size(); ++i) {
        ASSERT_NEAR(raw.twoTheta[offset + i], text.twoTheta[i], 1e-4) << "point " << i;
        ASSERT_EQ(raw.counts[offset + i], text.counts[i]) << "point " << i;
    }
    EXPECT_TRUE(raw.sigma.empty());
    // The RAW states its tube: Co Kα.
    ASSERT_TRUE(raw.radiation);
    EXPECT_DOUBLE_EQ(raw.radiation->alpha1, 1.78897);
    EXPECT_DOUBLE_EQ(raw.radiation->alpha2, 1.79285);
    EXPECT_DOUBLE_EQ(raw.radiation->ratio, 0.5);
    EXPECT_FALSE(text.radiation);
}

TEST(PowderFile, AThirdColumnOfTextIsTheStandardUncertainty) {
    const kerv::PowderPattern pattern =
        kerv::readPowderPattern(written("three.xye", "# 2theta counts sigma\n10 100 10\n10.02 121 11\n").string());
    EXPECT_EQ(pattern.twoTheta, (std::vector<double>{10, 10.02}));
    EXPECT_EQ(pattern.counts, (std::vector<double>{100, 121}));
    EXPECT_EQ(pattern.sigma, (std::vector<double>{10, 11}));
}

TEST(PowderFile, FaultsNameTheFileAndThePoint) {
    struct Case {
        const char* name;
        const char* text;
        const char* problem;  // part of the message, after the file's name
    };
    const Case cases[] = {
        {"empty.xy", "", "empty"},
        {"words.xy", "two theta and counts\n", "data not found"},
        {"back.xy", "10 1\n10.02 2\n10.01 3\n", "point 3: 2θ 10.01 does not increase from 10.02"},
        {"same.xy", "10 1\n10 2\n", "point 2: 2θ 10 does not increase from 10"},
        {"nan.xy", "10 1\n10.02 nan\n", "point 2: the count is not a finite number"},
        {"sigma.xye", "10 1 1\n10.02 2 0\n", "point 2: the standard uncertainty is not a finite number above 0"},
    };
    for (const Case& c : cases) {
        const fs::path path = written(c.name, c.text);
        try {
            kerv::readPowderPattern(path.string());
            ADD_FAILURE() << c.name << " was read";
        } catch (const kerv::PowderFileFault& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << c.name << ": " << message;
        }
    }
}

TEST(PowderFile, AFileThatCannotBeOpenedIsUnreadable) {
    const fs::path dir = written("x.xy", "").parent_path();
    EXPECT_THROW(kerv::readPowderPattern((dir / "absent.xy").string()), kerv::PowderFileUnreadable);
    EXPECT_THROW(kerv::readPowderPattern(dir.string()), kerv::PowderFileUnreadable);
}

}  // namespace
