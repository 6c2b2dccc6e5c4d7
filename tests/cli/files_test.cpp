// The files of a run, end to end: which outputs may be written, what an
// unreadable input, a failed write or a signal leaves behind, and the memory
// a run takes for long lines.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kerv_test {
namespace {

const std::string kExamples = readFile(fs::path(KERV_SOURCE_DIR) / "examples" / "KERV.IN");

struct Case {
    std::string args;
    int status;
    std::string errors;  // all of standard error
};

TEST_F(Program, OutputsThatWouldOverwriteTheInputOrEachOtherAreRefused) {
    writeFile(dir / "KERV.IN", kExamples);
    fs::create_symlink("tgt", dir / "lnk");         // to a file not yet created
    fs::create_symlink("KERV.IN", dir / "in.lnk");  // to the input
    const std::string both = "; give each output a file of its own\n";
    const std::string input = "; an output may not replace an input\n";
    const Case cases[] = {
        {"KERV.IN out --json ./out", 2, "kerv: the JSON Lines './out' is also the report 'out'" + both},
        {"KERV.IN tgt --json lnk", 2, "kerv: the JSON Lines 'lnk' is also the report 'tgt'" + both},
        {"KERV.IN f --json - >f", 2, "kerv: standard output is also the report 'f'" + both},
        {"KERV.IN - --json /dev/stdout >f", 2, "kerv: the JSON Lines '/dev/stdout' is also standard output" + both},
        {"KERV.IN in.lnk", 2, "kerv: the report 'in.lnk' is the input 'KERV.IN'" + input},
        {"- out <KERV.IN --json in.lnk", 2, "kerv: the JSON Lines 'in.lnk' is the input on standard input" + input},
        {"KERV.IN - 1<>KERV.IN", 2, "kerv: standard output is the input 'KERV.IN'" + input},
        {"- - <KERV.IN 1<>KERV.IN", 2, "kerv: standard output is the input on standard input" + input},
        {"KERV.IN out --json - 1>>KERV.IN", 2, "kerv: standard output is the input 'KERV.IN'" + input},
        // Devices never count as the same file.
        {"- /dev/null </dev/null", 0, ""},
        {"KERV.IN /dev/null --json /dev/null", 0, ""},
    };
    const std::set<std::string> before = names();
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_EQ(errors(), c.errors) << c.args;
        EXPECT_EQ(readFile(dir / "KERV.IN"), kExamples) << c.args;
        std::set<std::string> after = names();
        after.erase("f");  // created by the shell, and left empty
        EXPECT_EQ(after, before) << c.args;
        EXPECT_EQ(readFile(dir / "f"), "") << c.args;
    }
}

// No output of structure or match replaces an input or another output,
// whatever the path it is given by: a hard link, a symbolic link, "./x", or
// standard output opened on the file. Every input and output is named by
// its role; the folder is left as it was.
TEST_F(Program, NoOutputOfACommandReplacesAnInputOrAnotherOutput) {
    const fs::path source(KERV_SOURCE_DIR);
    fs::copy_file(source / "tests/files/mica_1m.cif", dir / "L.cif");
    fs::copy_file(source / "examples/observed-1M-2M1.txt", dir / "OBS");
    writeFile(dir / "K.IN", "2M1\n2\n2 4\n");
    writeFile(dir / "p1", "shard 1\n");  // the check comes before the shards are read
    writeFile(dir / "p2", "shard 2\n");
    writeFile(dir / "notes.txt", "h k zeta I\n");
    writeFile(dir / "out.svg", "");
    fs::create_hard_link(dir / "K.IN", dir / "hard.in");
    fs::create_symlink("OBS", dir / "obs.lnk");
    // Every file in the folder with its content.
    const auto contents = [&] {
        std::map<std::string, std::string> all;
        for (const std::string& name : names()) all[name] = readFile(dir / name);
        return all;
    };
    const std::string input = "; an output may not replace an input\n";
    const std::string own = "; give each output a file of its own\n";
    const Case cases[] = {
        {"structure --layer L.cif -o L.cif 2 4", 2, "kerv: the CIF 'L.cif' is the layer CIF" + input},
        {"structure --layer L.cif:1 --svg ./L.cif 2 4", 2, "kerv: the picture './L.cif' is the layer CIF 'L.cif'" + input},
        {"structure --input K.IN -o hard.in", 2, "kerv: the CIF 'hard.in' is the input 'K.IN'" + input},
        {"structure --input K.IN 1<>K.IN", 2, "kerv: standard output is the input 'K.IN'" + input},
        {"structure --input - -o hard.in <K.IN", 2, "kerv: the CIF 'hard.in' is the input on standard input" + input},
        {"structure -o out.svg --svg ./out.svg 2 4", 2, "kerv: the picture './out.svg' is also the CIF 'out.svg'" + own},
        {"structure --svg out.svg 2 4 1<>out.svg", 2, "kerv: the picture 'out.svg' is also standard output" + own},
        {"match --layer L.cif --svg L.cif OBS", 2, "kerv: the picture 'L.cif' is the layer CIF" + input},
        {"match --svg obs.lnk OBS", 2, "kerv: the picture 'obs.lnk' is OBSERVED 'OBS'" + input},
        {"match --cell-from L.cif --svg L.cif OBS", 2, "kerv: the picture 'L.cif' is the cell's CIF" + input},
        {"match --candidates K.IN --svg hard.in OBS", 2, "kerv: the picture 'hard.in' is the candidates 'K.IN'" + input},
        {"match --merge OBS p1 p2 --svg p2", 2, "kerv: the picture 'p2' is a shard" + input},
        {"match OBS 1<>OBS", 2, "kerv: standard output is OBSERVED 'OBS'" + input},
        {"match --merge OBS p1 p2 1>>p1", 2, "kerv: standard output is a shard 'p1'" + input},
        {"match - <OBS 1<>OBS", 2, "kerv: standard output is OBSERVED on standard input" + input},
        // OBSERVED taken for the picture's name: a picture replaces only a picture.
        {"match --svg notes.txt OBS", 2,
         "kerv: the picture 'notes.txt' would replace a file that is not a picture; give the picture a name of its own\n"},
    };
    const std::map<std::string, std::string> before = contents();
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_EQ(errors(), c.errors) << c.args;
        EXPECT_EQ(contents(), before) << c.args;
    }
    // An earlier picture, or an empty file, is replaced.
    writeFile(dir / "old.svg", "<?xml version=\"1.0\"?>\n<svg/>\n");
    for (const char* args : {"structure -o new.cif --svg old.svg 2 4", "match --mixtures 3 --svg out.svg OBS"}) {
        EXPECT_EQ(run(args), 0) << args << errors();
    }
    EXPECT_TRUE(readFile(dir / "old.svg").find("</svg>") != std::string::npos);
    EXPECT_TRUE(readFile(dir / "out.svg").find("</svg>") != std::string::npos);
}

TEST_F(Program, UnreadableInputIsAFileFaultAndWritesNothing) {
    fs::create_directory(dir / "folder");
    writeFile(dir / "r.out", "earlier report\r\n");
    const Case cases[] = {
        {"- r.out <folder", 2, "kerv: cannot read standard input: Is a directory\n"},
        {"- r.out <&-", 2, "kerv: cannot read standard input: Bad file descriptor\n"},
        {"folder r.out", 2, "kerv: cannot read folder: Is a directory\n"},
        {"missing.in r.out", 2, "kerv: cannot open missing.in: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_EQ(errors(), c.errors) << c.args;
        EXPECT_EQ(readFile(dir / "r.out"), "earlier report\r\n") << c.args;
    }
}

TEST_F(Program, MemoryStaysFlatForLongLines) {
    // What a run of one short record takes (the sanitizer builds take more).
    writeFile(dir / "short.in", "1M\n1\n0\n");
    const Ended baseline = wait(start({"short.in", "short.out"}, "short"));
    ASSERT_EQ(baseline.status, 0);

    // A sound record, then one with a title line of 64 MB and 64 MB of blanks
    // before its symbols and of surplus symbols after them, fed through a pipe.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t pid = start({"-", "KERV.OUT"}, "kerv", feed[0]);
    close(feed[0]);
    const auto send = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t written = write(feed[1], text.data() + at, text.size() - at);
            ASSERT_GT(written, 0);
            at += static_cast<std::size_t>(written);
        }
    };
    const int megabytes = 64;
    send("1M\n1\n0\n");
    for (int i = 0; i < megabytes; ++i) send(std::string(1 << 20, 'T'));
    send("\n3\n");
    for (int i = 0; i < megabytes; ++i) send(std::string(1 << 20, ' '));
    send("0 2 4");
    std::string surplus;
    for (int i = 0; i < (1 << 19); ++i) surplus += " 1";
    for (int i = 0; i < megabytes; ++i) send(surplus);
    send("\n");
    close(feed[1]);
    const Ended ended = wait(pid);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(readFile(dir / "kerv.stderr"), "");
    const std::string out = report();
    EXPECT_NE(out.find("Polytype No.       2"), std::string::npos);
    EXPECT_NE(out.find("  " + std::string(72, 'T') + "\r\n"), std::string::npos);
    // Not a line is kept: a few MB more than the short run at most.
    EXPECT_LT(ended.maxResidentKb, baseline.maxResidentKb + 16 * 1024);
}

TEST_F(Program, EarlierJsonLinesStayWhenTheReportCannotBeCreated) {
    writeFile(dir / "KERV.IN", kExamples);
    writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
    fs::create_directory(dir / "KERV.OUT");
    EXPECT_EQ(run("--json j.jsonl"), 2);
    EXPECT_EQ(errors(), "kerv: cannot create KERV.OUT: Is a directory\n");
    EXPECT_EQ(readFile(dir / "j.jsonl"), "{\"earlier\": true}\n");
    EXPECT_EQ(names(), (std::set<std::string>{"KERV.IN", "KERV.OUT", "j.jsonl"}));
}

TEST_F(Program, SignalLeavesTheEarlierOutputsAndNoTemporaryFiles) {
    for (const int signal : {SIGINT, SIGTERM}) {
        writeFile(dir / "KERV.OUT", "earlier report\r\n");
        writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        const std::set<std::string> before = names();
        // Held open for reading and writing, the FIFO keeps kerv waiting for
        // more input after the first record.
        const int feed = open((dir / "in.fifo").c_str(), O_RDWR);
        ASSERT_GE(feed, 0);
        const pid_t pid = start({"in.fifo", "--json", "j.jsonl"});
        ASSERT_EQ(write(feed, "1M\n1\n0\n", 7), 7);
        ASSERT_TRUE(waitForHiddenFiles(2)) << "no temporary files";
        kill(pid, signal);
        const Ended ended = wait(pid);
        close(feed);
        EXPECT_EQ(ended.signal, signal);
        EXPECT_EQ(report(), "earlier report\r\n") << signal;
        EXPECT_EQ(readFile(dir / "j.jsonl"), "{\"earlier\": true}\n") << signal;
        EXPECT_EQ(names(), before) << signal;
        fs::remove(dir / "in.fifo");
    }
}

TEST_F(Program, SimultaneousRunsToOneFileLeaveOneWholeReport) {
    writeFile(dir / "a.in", "1M\n1\n0\n");
    writeFile(dir / "b.in", kExamples);
    for (const std::string name : {"a", "b"}) {
        ASSERT_EQ(mkfifo((dir / (name + ".fifo")).c_str(), 0600), 0);
        const pid_t pid = start({name + ".in", name + ".alone"}, name);
        ASSERT_EQ(wait(pid).status, 0);
    }
    // Both runs are under way before either ends; b, with the longer
    // report, ends first.
    const int feedA = open((dir / "a.fifo").c_str(), O_RDWR);
    const int feedB = open((dir / "b.fifo").c_str(), O_RDWR);
    const pid_t a = start({"a.fifo", "out"}, "a");
    const pid_t b = start({"b.fifo", "out"}, "b");
    ASSERT_EQ(write(feedA, "1M\n1\n0\n", 7), 7);
    ASSERT_EQ(write(feedB, kExamples.data(), kExamples.size()), static_cast<ssize_t>(kExamples.size()));
    ASSERT_TRUE(waitForHiddenFiles(2)) << "no temporary files";
    close(feedB);
    EXPECT_EQ(wait(b).status, 0);
    EXPECT_EQ(readFile(dir / "out"), readFile(dir / "b.alone"));
    close(feedA);
    EXPECT_EQ(wait(a).status, 0);
    EXPECT_EQ(readFile(dir / "out"), readFile(dir / "a.alone"));
}

TEST_F(Program, FailedWriteLeavesTheEarlierOutputsAndSaysWhy) {
    writeFile(dir / "KERV.IN", kExamples);
    writeFile(dir / "KERV.OUT", "earlier report\r\n");
    writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
    const std::set<std::string> before = names();
    // The examples' report is 6382 bytes, over a limit of 8 blocks of 512.
    EXPECT_EQ(run("--json j.jsonl", "", "ulimit -f 8;"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write KERV.OUT: File too large\n");
    EXPECT_EQ(report(), "earlier report\r\n");
    EXPECT_EQ(readFile(dir / "j.jsonl"), "{\"earlier\": true}\n");
    EXPECT_EQ(names(), before);
    EXPECT_EQ(run("KERV.IN -", "", "ulimit -f 8;"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write standard output: File too large\n");

    // A full device is noticed at once, not at the end of the run: the
    // malformed number after the first 64 KB of JSON Lines is never read.
    std::string many;
    for (int i = 0; i < 100; ++i) many += "6H\n6\n1 1 1 1 1 1\n";
    writeFile(dir / "many.in", many + "bad\n1x\n");
    EXPECT_EQ(run("many.in --json /dev/full"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(report(), "earlier report\r\n");
    EXPECT_EQ(run("KERV.IN /dev/full"), 2);
    EXPECT_EQ(errors(), "kerv: cannot write /dev/full: No space left on device\n");
    for (const char* args : {"--help >/dev/full", "--version >/dev/full"}) {
        EXPECT_EQ(run(args), 2) << args;
        EXPECT_EQ(errors(), "kerv: cannot write standard output: No space left on device\n") << args;
    }
}

TEST_F(Program, FaultOfTheInputKeepsWhatWasWrittenBeforeIt) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\nbad\n1x\n");
    writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
    EXPECT_EQ(run("--json j.jsonl"), 1);
    EXPECT_NE(report().find("Polytype No.       1"), std::string::npos);
    EXPECT_TRUE(readFile(dir / "j.jsonl").starts_with("{\"polytype\":1,\"title\":\"1M\","));
    EXPECT_EQ(names(), (std::set<std::string>{"KERV.IN", "KERV.OUT", "j.jsonl"}));
}

TEST_F(Program, NewOutputsGetTheUsualPermissionsAndOldOnesKeepTheirs) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n");
    writeFile(dir / "kept.out", "earlier report\r\n");
    fs::permissions(dir / "kept.out", fs::perms(0640));
    ASSERT_EQ(run("KERV.IN new.out", "", "umask 027;"), 0);
    ASSERT_EQ(run("KERV.IN kept.out", "", "umask 077;"), 0);
    EXPECT_EQ(fs::status(dir / "new.out").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir / "kept.out").permissions(), fs::perms(0640));
}

}  // namespace
}  // namespace kerv_test

namespace kerv_test {
namespace {

TEST_F(Program, ReaderThatClosesThePipeEndsTheRunQuietly) {
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "6H\n6\n1 1 1 1 1 1\n";
    writeFile(dir / "many.in", many);
    writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
    const std::set<std::string> before = names();
    for (const char* args : {"many.in -", "many.in - --json j.jsonl", "many.in r.out --json -"}) {
        // The status of kerv, not of head; the outputs are far longer than a pipe holds.
        const std::string command = "cd '" + dir.string() + "' && { '" KERV_BINARY "' " + args +
                                    " 2>stderr.txt; echo $? >status; } | head -c 1 >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << args;
        EXPECT_EQ(readFile(dir / "status"), "0\n") << args;
        EXPECT_EQ(errors(), "") << args;
        fs::remove(dir / "status");
        // The run did not complete: the named outputs keep their earlier content.
        EXPECT_EQ(names(), before) << args;
        EXPECT_EQ(readFile(dir / "j.jsonl"), "{\"earlier\": true}\n") << args;
    }
}

TEST_F(Program, SignalBetweenTheRenamesTakesEffectAfterTheLast) {
    writeFile(dir / "KERV.IN", kExamples);
    writeFile(dir / "KERV.OUT", "earlier report\r\n");
    writeFile(dir / "j.jsonl", "{\"earlier\": true}\n");
    const std::set<std::string> before = names();
    // SIGTERM comes right after the report is renamed into place.
    const int status = run("--json j.jsonl",
                           "LD_PRELOAD='" KERV_SIGNAL_AFTER_RENAME "' ASAN_OPTIONS=verify_asan_link_order=0");
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_NE(report(), "earlier report\r\n");
    EXPECT_TRUE(readFile(dir / "j.jsonl").starts_with("{\"polytype\":1,")) << readFile(dir / "j.jsonl");
    EXPECT_EQ(names(), before);
}

TEST_F(Program, ReplacedFileLosesSetUserAndSetGroupIds) {
    writeFile(dir / "KERV.IN", "1M\n1\n0\n");
    for (const auto mode : {fs::perms(04755), fs::perms(02755), fs::perms(06750)}) {
        writeFile(dir / "tool", "#!/bin/sh\n");
        fs::permissions(dir / "tool", mode);
        ASSERT_EQ(run("KERV.IN tool"), 0) << errors();
        EXPECT_EQ(fs::status(dir / "tool").permissions(), mode & fs::perms(0777)) << static_cast<int>(mode);
    }
}

TEST_F(Program, WritableFileInAFolderThatIsNotSaysWhy) {
    // As root every folder is writable: the run is then made as nobody.
    const bool root = geteuid() == 0;
    fs::create_directory(dir / "locked");
    writeFile(dir / "KERV.IN", "1M\n1\n0\n");
    writeFile(dir / "locked/KERV.OUT", "earlier report\r\n");
    fs::permissions(dir / "locked/KERV.OUT", fs::perms(0666));
    fs::permissions(dir / "locked", fs::perms(0555));
    fs::permissions(dir, fs::perms(0755));
    const std::string asNobody = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    // A build in a folder that nobody may enter (mktemp -d makes it 0700)
    // cannot be run as nobody.
    if (root && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" KERV_BINARY "'") != 0) {
        fs::permissions(dir / "locked", fs::perms(0755));
        GTEST_SKIP() << "nobody cannot run " KERV_BINARY;
    }
    const int status = run("KERV.IN locked/KERV.OUT", "", asNobody);
    fs::permissions(dir / "locked", fs::perms(0755));
    EXPECT_EQ(status, 2);
    EXPECT_EQ(errors(), "kerv: cannot create locked/KERV.OUT: Permission denied to make a file in " +
                            fs::canonical(dir / "locked").string() +
                            "; KERV.OUT is replaced by a new file made beside it\n");
    EXPECT_EQ(readFile(dir / "locked/KERV.OUT"), "earlier report\r\n");
}

TEST_F(Program, AnyFailureEndsWithAMessageAndStatusTwo) {
    fs::copy_file(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-4layer.txt", dir / "obs.txt");
    // A read error in the candidates, taken from a file that cannot be read.
    EXPECT_EQ(run("match --candidates /proc/self/mem obs.txt"), 2);
    EXPECT_EQ(errors(), "kerv: cannot read /proc/self/mem: Input/output error\n");
#if !defined(__SANITIZE_ADDRESS__)
    // No thread can start when its stack (1 GB) would pass the limit of the
    // address space (400 MB): a ranking that cannot do without them ends
    // with a message.
    const int status = run("match obs.txt", "", "ulimit -s 1000000; ulimit -v 400000;");
    EXPECT_TRUE(status == 0 || (status == 2 && errors() == "kerv: cannot go on: Resource temporarily unavailable\n"))
        << status << ": " << errors();
#endif
}

TEST_F(Program, CandidateFileNamedInBytesThatAreNotUtf8KeepsTheJsonLinesValid) {
    fs::copy_file(fs::path(KERV_SOURCE_DIR) / "examples" / "observed-4layer.txt", dir / "obs.txt");
    writeFile(dir / "c\xff.in", "t\n4\n0 0 2 4\n");
    ASSERT_EQ(run("match --json --candidates \"$(printf 'c\\377.in')\" obs.txt"), 0) << errors();
    std::istringstream lines(output());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json summary = nlohmann::json::parse(line);
    EXPECT_EQ(summary["candidate_file"]["name"], "c\uFFFD.in");
    while (std::getline(lines, line)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

}  // namespace
}  // namespace kerv_test
