// kerv --svg DIR, end to end: the built binary in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the program is started. An existing file is truncated.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every file under `dir` by its path relative to it, with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // This test follows symbolic links: a link to a regular file is listed with the bytes of
        // its target, while folders, devices and FIFOs are left out.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    }
    return files;
}

// Gives each test a new folder of its own and removes it afterwards with all it holds, so no test
// sees the files of another.
class SvgOption : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/kerv-svg-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs kerv in the folder with the given shell words; returns its exit status.
    int run(const std::string& args) {
        // The cd makes relative names in `args` refer to the test folder. The arguments are not
        // quoted, so the shell splits them into words. Both output files land in the same folder
        // and count among its files.
        const std::string command =
            "cd '" + dir.string() + "' && '" KERV_BINARY "' " + args + " >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not the exit code. A program ended by a signal gives
        // -1 here, which no expected status equals.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string errors() const { return readFile(dir / "stderr.txt"); }

    fs::path dir;
};

TEST_F(SvgOption, APictureOfEveryOrientationAndTheOverviewTheSameBytesEveryRun) {
    // The symbols 1 1 add up to 2 and do not close, so that record gets no picture and uses up no
    // number: class b, after it, is 0007. It is reported in three passes, the first without a
    // suffix in its file name.
    writeFile(dir / "KERV.IN", readFile(KERV_SOURCE_DIR "/examples/KERV.IN") + "open\n2\n1 1\nclass b\n3\n2 4 0\n");
    ASSERT_EQ(run("--svg out/pictures"), 0);  // missing folders are made
    EXPECT_EQ(errors(), "");
    const auto first = filesUnder(dir / "out/pictures");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : first) names.push_back(name);
    // The order is that of the map's keys; "-pass2" sorts before ".svg" because the hyphen comes
    // before the full stop.
    EXPECT_EQ(names, (std::vector<std::string>{"0001-1M.svg", "0002-2M1.svg", "0003-2M2.svg", "0004-2Or.svg",
                                               "0005-3T.svg", "0006-6H.svg", "0007-class-b-pass2.svg",
                                               "0007-class-b-pass3.svg", "0007-class-b.svg", "index.html"}));
    for (const auto& [name, bytes] : first) {
        if (name == "index.html") continue;
        EXPECT_NE(first.at("index.html").find("src=\"" + name + '"'), std::string::npos) << name;
    }

    ASSERT_EQ(run("--svg out/pictures"), 0);
    // The second run writes over the pictures of the first; equal maps mean the same names and the
    // same bytes.
    EXPECT_EQ(filesUnder(dir / "out/pictures"), first);
}

TEST_F(SvgOption, FolderThatCannotHoldPicturesIsAFileFault) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n");
    writeFile(dir / "KERV.OUT", "earlier report");
    writeFile(dir / "pictures", "a file");
    // The message ends the folder's name with a slash whether or not the option had one. The last
    // three cases are misuse of the option and fail with the same status.
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--svg pictures", "kerv: cannot create pictures/: Not a directory\n"},
        {"--svg=pictures/", "kerv: cannot create pictures/: Not a directory\n"},
        {"--svg pictures/more", "kerv: cannot create pictures/more/: Not a directory\n"},
        {"--svg", "kerv: option '--svg' needs a DIR; try 'kerv --help'\n"},
        {"--svg=", "kerv: option '--svg' needs a DIR; try 'kerv --help'\n"},
        {"--svg -", "kerv: option '--svg' needs a DIR; pictures cannot go to standard output; try 'kerv --help'\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args;
        EXPECT_EQ(errors().substr(0, c.message.size()), c.message) << c.args;
        // KERV.OUT is where the report goes when no name is given; the earlier one must survive
        // each of these faults.
        EXPECT_EQ(readFile(dir / "KERV.OUT"), "earlier report") << c.args;
    }
}

TEST_F(SvgOption, InputFaultKeepsThePicturesOfTheRecordsBeforeIt) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n2M1\n2\n2 4\nbad\n1x\n");
    EXPECT_EQ(run("--svg pictures"), 1);
    EXPECT_EQ(errors(), "kerv: KERV.IN:8: malformed integer \"1x\" where the number of layers was expected\n");
    const auto files = filesUnder(dir / "pictures");
    // Two pictures and the overview page, which is still written after the fault and lists what
    // was drawn.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.contains("0001-1M.svg"));
    EXPECT_NE(files.at("index.html").find("src=\"0002-2M1.svg\""), std::string::npos);
}

TEST_F(SvgOption, PicturesNeverReplaceTheInputOrTheReport) {
    fs::create_directory(dir / "pictures");
    const std::string input = "1M\n1\n0\n";
    // The input lies under the very name the overview page would take, so writing the page would
    // destroy it.
    writeFile(dir / "pictures/index.html", input);
    EXPECT_EQ(run("--svg pictures pictures/index.html"), 2);
    EXPECT_EQ(errors(), "kerv: pictures/index.html is the input; writing it would overwrite the input\n");
    EXPECT_EQ(readFile(dir / "pictures/index.html"), input);

    writeFile(dir / "KERV.IN", input);
    fs::remove(dir / "pictures/0001-1M.svg");  // the report is to take the place of a picture not yet written
    EXPECT_EQ(run("--svg pictures KERV.IN pictures/0001-1M.svg"), 2);
    EXPECT_EQ(errors(), "kerv: pictures/0001-1M.svg is the report; writing it would overwrite the report\n");
    // The run ends with status 2, so the report is not put in place either.
    EXPECT_FALSE(fs::exists(dir / "pictures/0001-1M.svg"));
}

TEST_F(SvgOption, CollisionsAreRefusedBeforeAnythingIsMade) {
    const std::string input = "1M\n1\n0\n";
    writeFile(dir / "KERV.IN", input);
    fs::create_directory(dir / "pictures");
    // Each clash must be found from the names alone. The input has one record, yet 0009-x.svg is
    // refused too: a name in the form of a picture is enough, whether or not this run would draw
    // it.
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        // The report, a bare name yet to be made, is where the overview page goes.
        {"--svg . KERV.IN index.html", "kerv: ./index.html is the report; writing it would overwrite the report\n"},
        {"--svg pictures --json pictures/index.html",
         "kerv: pictures/index.html is the JSON Lines; writing it would overwrite the JSON Lines\n"},
        {"--svg pictures --json pictures/0009-x.svg",
         "kerv: pictures/0009-x.svg is the JSON Lines; writing it would overwrite the JSON Lines\n"},
        // The picture folder would be made where the report goes, or inside it.
        {"--svg out.txt KERV.IN out.txt", "kerv: the picture folder out.txt/ would take the place of the report\n"},
        {"--svg out.txt/more KERV.IN out.txt",
         "kerv: the picture folder out.txt/more/ would take the place of the report\n"},
        {"--svg KERV.IN", "kerv: the picture folder KERV.IN/ would take the place of the input\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.args;
        EXPECT_EQ(errors(), c.message) << c.args;
        // Apart from the input, only the two files made by the shell's redirection may exist.
        // Folders do not show in this map, so the picture folder is checked after the loop.
        EXPECT_EQ(filesUnder(dir), (std::map<std::string, std::string>{{"KERV.IN", input},
                                                                         {"stderr.txt", c.message},
                                                                         {"stdout.txt", ""}}))
            << c.args;
    }
    EXPECT_TRUE(fs::is_empty(dir / "pictures"));
}

TEST_F(SvgOption, PicturesReplaceLinksInTheFolderAndNothingButRegularFiles) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n2M1\n2\n2 4\n");
    fs::create_directories(dir / "pictures");
    fs::create_directory(dir / "elsewhere");
    writeFile(dir / "elsewhere/kept.svg", "kept");
    // Three kinds of link: to a file that exists, to one that does not, and to a device. Writing
    // through the second would create elsewhere/new.html, which the comparison below would show.
    fs::create_symlink("../elsewhere/kept.svg", dir / "pictures/0001-1M.svg");
    fs::create_symlink("../elsewhere/new.html", dir / "pictures/index.html");
    fs::create_symlink("/dev/null", dir / "pictures/0002-2M1.svg");
    ASSERT_EQ(run("--svg pictures"), 0) << errors();
    // The links are replaced by the pictures; what they pointed to is left alone.
    EXPECT_EQ(filesUnder(dir / "elsewhere"), (std::map<std::string, std::string>{{"kept.svg", "kept"}}));
    for (const char* name : {"0001-1M.svg", "0002-2M1.svg", "index.html"}) {
        // symlink_status looks at the name itself; a status that follows links would also accept a
        // link to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "pictures" / name))) << name;
    }
    EXPECT_TRUE(readFile(dir / "pictures/0002-2M1.svg").starts_with("<?xml"));

    // A FIFO in the place of a picture is refused, without waiting for a reader.
    fs::remove(dir / "pictures/0002-2M1.svg");
    ASSERT_EQ(mkfifo((dir / "pictures/0002-2M1.svg").c_str(), 0600), 0);
    // The report gets a new name, since the run above has already left a KERV.OUT; only so can its
    // absence show that the failed run put no report in place.
    EXPECT_EQ(run("--svg pictures KERV.IN r.out"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write pictures/0002-2M1.svg: not a regular file; kerv puts a picture only in "
                        "the place of a regular file or a symbolic link\n");
    EXPECT_TRUE(fs::is_fifo(dir / "pictures/0002-2M1.svg"));
    EXPECT_FALSE(fs::exists(dir / "r.out"));
}

}  // namespace
