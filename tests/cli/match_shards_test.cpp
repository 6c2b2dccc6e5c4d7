// kerv match --shard and --merge: the command line, the shard files read
// back and refused when malformed, and the merge's refusal of shards that do
// not make up one run. (tests/shard_merge.sh compares merges with whole runs.)
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/match.h"
#include "files/input_reader.h"
#include "files/shard_file.h"
#include "program_fixture.h"

namespace kerv {
namespace {

TEST(MatchShardsCommandLine, PartsFromOneAndTheirMisuse) {
    // Parts count from 1 on the command line and from 0 in EnumerationPart, so "2/5" becomes {1,
    // 5}.
    const MatchCommandLine shard =
        parseMatchCommandLine(std::vector<const char*>{"--shard", "2/5", "--exact-groups", "obs.txt"});
    ASSERT_EQ(shard.action, MatchCommandLine::Action::Run) << shard.misuse;
    EXPECT_EQ(shard.request.shard, (EnumerationPart{1, 5}));
    EXPECT_TRUE(shard.request.exactGroups);
    const MatchCommandLine merge =
        parseMatchCommandLine(std::vector<const char*>{"--merge", "obs.txt", "a.jsonl", "b.jsonl", "--json"});
    ASSERT_EQ(merge.action, MatchCommandLine::Action::Run) << merge.misuse;
    EXPECT_EQ(merge.request.observed, "obs.txt");
    EXPECT_EQ(merge.request.merge, (std::vector<std::string>{"a.jsonl", "b.jsonl"}));

    const std::string parts = ": part K of M as K/M, whole numbers with 1 <= K <= M <= 1000000";
    const std::vector<std::pair<std::vector<const char*>, std::string>> misuses = {
        {{"--shard", "0/3", "a.txt"}, "--shard '0/3'" + parts},
        {{"--shard", "4/3", "a.txt"}, "--shard '4/3'" + parts},
        {{"--shard", "1/2000000", "a.txt"}, "--shard '1/2000000'" + parts},
        {{"--shard", "1-3", "a.txt"}, "--shard '1-3'" + parts},
        {{"--shard", "1/2", "--candidates", "c.in", "a.txt"},
         "--shard writes the ranking of a part as a shard file; not with --candidates (give it to --merge)"},
        {{"--shard", "1/2", "--json", "a.txt"},
         "--shard writes the ranking of a part as a shard file; not with --json (give it to --merge)"},
        {{"--exact-groups", "a.txt"}, "--exact-groups is for --shard"},
        {{"--merge", "a.txt"}, "--merge needs OBSERVED and then the shard files"},
        {{"--merge", "--shard", "1/2", "a.txt", "s.jsonl"},
         "--shard ranks a part and --merge puts parts together; give one of them"},
        {{"--merge", "a.txt", "-"}, "--merge reads shard files, not standard input"},
    };
    for (const auto& [args, message] : misuses) {
        const MatchCommandLine misuse = parseMatchCommandLine(args);
        EXPECT_EQ(misuse.action, MatchCommandLine::Action::Misuse) << message;
        EXPECT_EQ(misuse.misuse, message);
    }
}

// A shard of two layers ranked with: groups whose R1 needs every digit,
// members of several RTW digits, a member that stands for its mirror image
// too, fingerprints in two lines.
ShardFile smallShard() {
    ShardFile shard;
    // Four layers make each member four digits. Both limits are 2, one on the groups kept and one
    // on the members listed, which is why the malformed cases below speak of 0 to 2 and of 1 to 2.
    shard.run = {4, "auto", "xray", "fit", 0.1, 2, 2, "0123456789abcdef"};
    shard.part = {1, 3};
    Ranking together;
    together.mirrorImagesMerged = true;
    // The counts have to agree with each other for the reader to take the file: 1600 placed are
    // enough for the 5 + 2 candidates of the groups kept, and 1500 groups need 1500 fingerprints.
    together.candidates = 2000;
    together.placed = 1600;
    together.placingEvery = 1200;
    together.groups = 1500;
    together.fingerprints.emplace();
    // Gives 1499 fingerprints in increasing order; the factor stays below 2^11 and the step below
    // 2^45, so the products fit 64 bits. The one added after the loop is larger than these and
    // makes 1500, which the file splits into lines of 1024 and 476.
    for (std::uint64_t f = 1; f < 1500; ++f) together.fingerprints->push_back(f * 0x100000000001u);
    together.fingerprints->push_back(0xfedcba9876543210u);
    RankedGroup group;
    group.r1 = 0.1 + 0.2;  // 0.30000000000000004
    group.fingerprint = 0xfedcba9876543210u;
    group.candidates = 5;  // more than the 3 listed: the list is cut at the limit of 2
    // The digits of each member add up to 6, a multiple of 6 as closure needs. 0024 counts as one
    // candidate and 0132 as two, with its mirror image.
    group.scoredMembers = {{0, 0, 2, 4}, {0, 1, 3, 2}};
    group.members = group.scoredMembers;
    RankedGroup second;
    second.r1 = 0.5;
    second.fingerprint = 0x100000000001u;
    second.candidates = 2;  // 1 1 1 3 and its mirror image 3 5 5 5
    second.scoredMembers = second.members = {{1, 1, 1, 3}};
    together.best = {group, second};
    // A copy that keeps the counts; the next two lines turn it into a ranking with mirror images
    // apart and without fingerprints, which the file gives as null.
    Ranking apart = together;
    apart.mirrorImagesMerged = false;
    apart.fingerprints.reset();
    // The group is reused: together.best already holds its own copy, so these changes reach the
    // second ranking alone. 1e-300 tries a very small exponent, and it still comes before
    // 0.30000000000000004 in the increasing order of R1 that the file must keep.
    group.r1 = 1e-300;
    group.candidates = 1;
    group.scoredMembers = group.members = {{0, 2, 5, 5}};
    apart.best = {group, together.best.front()};
    shard.rankings = {{"dioctahedral", together}, {"trioctahedral", apart}};
    return shard;
}

std::string textOf(const ShardFile& shard) {
    std::ostringstream out;
    writeShardFile(out, shard);
    return out.str();
}

TEST(ShardFile, ReadsBackWhatItWritesToTheLastBit) {
    const ShardFile shard = smallShard();
    const std::string text = textOf(shard);
    EXPECT_TRUE(text.starts_with("{\"format\":\"kerv match shard\",\"version\":3,\"layers\":4,\"part\":2,\"parts\":3,"))
        << text.substr(0, 200);
    std::istringstream in(text);
    const ShardFile read = readShardFile(in, "s.jsonl");
    EXPECT_EQ(read.run, shard.run);
    EXPECT_EQ(read.part, shard.part);
    ASSERT_EQ(read.rankings.size(), 2u);
    for (std::size_t m = 0; m < 2; ++m) {
        const Ranking& a = read.rankings[m].second;
        const Ranking& b = shard.rankings[m].second;
        EXPECT_EQ(read.rankings[m].first, shard.rankings[m].first);
        EXPECT_EQ(a.mirrorImagesMerged, b.mirrorImagesMerged);
        EXPECT_EQ(a.candidates, b.candidates);
        EXPECT_EQ(a.placed, b.placed);
        EXPECT_EQ(a.placingEvery, b.placingEvery);
        EXPECT_EQ(a.groups, b.groups);
        EXPECT_EQ(a.fingerprints, b.fingerprints);
        ASSERT_EQ(a.best.size(), b.best.size());
        for (std::size_t g = 0; g < a.best.size(); ++g) {
            // Compared exactly, without a tolerance: 0.1 + 0.2 differs from 0.3 in the last bits,
            // so the writer has to print 17 significant digits to bring it back.
            EXPECT_EQ(a.best[g].r1, b.best[g].r1);
            EXPECT_EQ(a.best[g].fingerprint, b.best[g].fingerprint);
            EXPECT_EQ(a.best[g].candidates, b.best[g].candidates);
            EXPECT_EQ(a.best[g].scoredMembers, b.best[g].scoredMembers);
        }
    }
    // Writing the shard just read gives the same bytes, which also covers what is written but not
    // compared above.
    EXPECT_EQ(textOf(read), text);
}

// Each fault, made by replacing text in a good file, is named with its line:
// the form of a line, then what the lines of a ranking must hold together.
TEST(ShardFile, AMalformedFileNamesItsLine) {
    const std::string good = textOf(smallShard());
    struct Case {
        std::string from, to, message;
    };
    // The base64 cases in numbers: 1024 fingerprints are 8192 bytes and end in one "=", 476 are
    // 3808 bytes and end in two. "EA==" holds the last byte, 0x10; "EB==" holds the same byte with
    // a stray bit set after it, and is refused. Without "EA==" 3807 bytes are left, not a multiple
    // of 8. "/AAQ" is well-formed base64, but it makes the first byte 0xFC, which puts the first
    // fingerprint above the second.
    const std::vector<Case> cases = {
        {"\"format\":\"kerv match shard\"", "\"format\":\"other\"",
         "s:1: not a shard of kerv match (its first line names the format \"kerv match shard\")"},
        {"\"version\":3", "\"version\":4", "s:1: a shard of format version 4; this kerv reads version 3"},
        {"\"part\":2", "\"part\":4", "s:1: \"part\" is not a whole number from 0 to 3"},
        {"\"layers\":4", "\"layers\":-4", "s:1: \"layers\" is not a whole number from 0 to 99"},
        {"\"tolerance\":0.1", "\"tolerance\":\"x\"", "s:1: \"tolerance\" is not a finite number of at least 0"},
        {"\"kept\":2", "\"kept\":3", "s:2: \"kept\" is not a whole number from 0 to 2"},
        {"\"r1\":0.30000000000000004", "\"r1\":-1", "s:3: \"r1\" is not a finite number of at least 0"},
        {"fedcba9876543210", "fedcba987654321g", "s:3: a fingerprint is 16 hexadecimal digits"},
        {"\"0024\",\"0132\"", "\"0132\",\"0024\"", "s:3: the members are not in increasing order"},
        {"\"0024\"", "\"0026\"", "s:3: a member is 4 RTW digits from 0 to 5"},
        {"\"members\":[\"0024\",\"0132\"]", "\"members\":[]",
         "s:3: \"members\" is not a list of 1 to 2 members, and no more than the group's candidates"},
        {"{\"r1\":0.30000000000000004", "[\"r1\":0.30000000000000004", "s:3: not a JSON object where a group was expected"},
        {"\"mirror_images_merged\":true", "\"mirror_images_merged\":1", "s:2: \"mirror_images_merged\" is not true or false"},
        {"\"fingerprints\":1500", "\"fingerprints\":1499", "s:2: \"fingerprints\" is null or the number of groups"},
        // The lines of fingerprints: one base64 string of whole fingerprints
        // (the first 0000100000000001, "AAAQAAAAAAE", the last ending "EA==").
        {"{\"fingerprints\":\"AAAQ", "{\"fingerprints\":[\"AAAQ",
         "s:5: not a line of fingerprints ({\"fingerprints\":\"BASE64\"}) where one was expected"},
        {"{\"fingerprints\":\"AAAQ", "{\"fingerprints\":\"AA*Q",
         "s:5: \"fingerprints\" is not the base64 of 1 to 1024 fingerprints of 8 bytes"},
        {"{\"fingerprints\":\"AAAQ", "{\"fingerprints\":\"AAQ",
         "s:5: \"fingerprints\" is not the base64 of 1 to 1024 fingerprints of 8 bytes"},
        {"EA==\"}", "EB==\"}", "s:6: \"fingerprints\" is not the base64 of 1 to 476 fingerprints of 8 bytes"},
        {"EA==\"}", "\"}", "s:6: \"fingerprints\" is not the base64 of 1 to 476 fingerprints of 8 bytes"},
        {"{\"fingerprints\":\"AAAQ", "{\"fingerprints\":\"/AAQ", "s:5: the fingerprints are not in increasing order"},
        // Members that are no polytype of the part.
        {"\"0024\"", "\"0025\"", "s:3: the member 0025 does not close (its RTW symbols add up to 7, not a multiple of 6)"},
        {"\"0132\"", "\"2424\"", "s:3: the member 2424 repeats a shorter polytype"},
        {"\"0132\"", "\"1320\"", "s:3: the member 1320 is not in its canonical form, 0132"},
        {"\"0132\"", "\"0435\"",
         "s:3: the member 0435 is the larger of a mirror-image pair; with mirror images scored together a ranking "
         "lists the smaller, 0132"},
        {"\"1113\"", "\"0024\"", "s:4: the member 0024 is in another group as well"},
        // Counts that do not hold together.
        {"\"groups\":1500", "\"groups\":0", "s:2: \"groups\" is 0 when \"placed\" is, and only then"},
        {"\"kept\":2", "\"kept\":1", "s:2: \"kept\" is 1, but a part keeps 2 groups, or all its \"groups\" when it has fewer"},
        {"\"candidates\":5,", "\"candidates\":2,",
         "s:3: \"candidates\" is 2, but the members listed are 3 candidates (a member with another mirror image "
         "counts twice)"},
        {"\"candidates\":2,", "\"candidates\":3,",
         "s:4: \"candidates\" is 3, but the members listed are 2 candidates, and all of the group's (a member with "
         "another mirror image counts twice)"},
        {"\"candidates\":5,", "\"candidates\":1599,", "s:4: the groups kept have more candidates than the 1600 placed"},
        {"\"r1\":0.5,", "\"r1\":0.25,", "s:4: the groups are not in increasing order of R1"},
        {"{\"r1\":0.5,\"fingerprint\":\"0000100000000001\"", "{\"r1\":0.30000000000000004,\"fingerprint\":\"fedcba9876543210\"",
         "s:4: a group again: the R1 and fingerprint of an earlier group"},
        {"\"fingerprint\":\"0000100000000001\"", "\"fingerprint\":\"0000100000000002\"",
         "s:4: the group's fingerprint is not among the fingerprints of the ranking"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        // A case whose text is no longer in the fixture would test nothing, and replace would
        // throw on npos.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        std::istringstream in(text);
        try {
            readShardFile(in, "s");
            ADD_FAILURE() << "read despite " << c.to;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Cut short, or with more than announced.
    const std::size_t lastLine = good.rfind('\n', good.size() - 2) + 1;
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {good.substr(0, lastLine), "s:9: the file ends where a group was expected; is it cut short?"},
             {"", "s:1: the file ends where the header was expected; is it cut short?"},
             {good + "{}\n", "s:10: more than the header announces"}}) {
        std::istringstream in(text);
        try {
            readShardFile(in, "s");
            ADD_FAILURE() << message;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Version 1 scored R1 without the observations off a candidate's lattice,
// and named a layer file by its path; version 2 left unranked the
// candidates that place only some observations: none of their shards
// merges with version 3, of a built-in layer or of a file.
TEST(ShardFile, RefusesEarlierVersions) {
    struct Case {
        const char* version;
        const char* message;
    };
    const Case cases[] = {
        {"\"version\":1",
         "s:1: a shard of format version 1, made by an earlier kerv whose R1 left out the observations off a "
         "candidate's lattice and which named a layer file by its path; rank this part again"},
        {"\"version\":2",
         "s:1: a shard of format version 2, made by an earlier kerv that left unranked the candidates whose "
         "reflections leave some observations unplaced; rank this part again"},
    };
    for (const Case& c : cases) {
        for (const char* layer : {"auto", "L.cif"}) {
            std::string text = textOf(smallShard());
            // 11 and 14 are the lengths of the texts searched for. The closing quote in "layer":
            // keeps the search from stopping at "layers":, which stands earlier in the header.
            text.replace(text.find("\"version\":3"), 11, c.version);
            text.replace(text.find("\"layer\":\"auto\""), 14, std::string("\"layer\":\"") + layer + "\"");
            std::istringstream in(text);
            try {
                readShardFile(in, "s");
                ADD_FAILURE() << "read a shard of " << c.version << " of the layer " << layer;
            } catch (const InputError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(ShardFile, RunsThatDifferTellTheirNumbersApart) {
    ShardRun a = smallShard().run;
    ShardRun b = a;
    b.tolerance = 0.1000001;
    // The first run's value comes first. At six significant digits both would read 0.1, so the
    // message has to print more; equal runs give an empty text.
    EXPECT_EQ(shardRunDifference(a, b), "tolerance 0.1, not 0.1000001");
    EXPECT_EQ(shardRunDifference(a, a), "");
}

using kerv_test::Program;

// Runs the program by its command line, with shard files named relative to the directory it runs
// in. The third argument of run holds shell commands that prepare files before kerv reads them.
class MatchMerge : public Program {
protected:
    // The single quotes keep a source path with spaces one argument in the shell command.
    // KERV_SOURCE_DIR has to be a string literal for the pieces to join.
    const std::string observed = "'" KERV_SOURCE_DIR "/examples/observed-4layer.txt'";

    // Writes part K/M (K and M of one digit) to KofM.jsonl, or to `file`.
    void shard(const std::string& part, const std::string& options = "--layer points", std::string file = {}) {
        if (file.empty()) file = part.substr(0, 1) + "of" + part.substr(2) + ".jsonl";
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(run("match " + options + " --shard " + part + " " + observed + " > " + file), 0) << errors();
    }
};

TEST_F(MatchMerge, RefusesShardsOfAnotherRunAndMissingOrRepeatedParts) {
    for (const char* part : {"1/3", "2/3", "3/3"}) shard(part);
    shard("1/2");
    // Part 2 of 3 once more but with another --top, under its own name so that the good 2of3.jsonl
    // stays.
    shard("2/3", "--layer points --top 3", "top3.jsonl");
    // The three good parts merge first, so the refusals below come from the changed lists of
    // files.
    ASSERT_EQ(run("match --layer points --merge " + observed + " 1of3.jsonl 2of3.jsonl 3of3.jsonl"), 0) << errors();
    // The lists hold, in turn, a missing part, a part given twice, a part of another division, and
    // a part ranked with another --top. The 10 in the last message is what this merge uses when
    // --top is not given.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"1of3.jsonl 3of3.jsonl", "kerv: the shards are 2 of 3 parts; missing: part 2\n"},
        {"1of3.jsonl 2of3.jsonl 3of3.jsonl 2of3.jsonl", "kerv: 2of3.jsonl:1: part 2 of 3 again, as in 2of3.jsonl\n"},
        {"1of3.jsonl 2of3.jsonl 1of2.jsonl", "kerv: 1of2.jsonl:1: part 1 of 2, but 1of3.jsonl is a part of 3\n"},
        {"1of3.jsonl top3.jsonl 3of3.jsonl",
         "kerv: top3.jsonl:1: a shard of another ranking: groups ranked 3, not 10 as this merge's OBSERVED and "
         "options give\n"},
    };
    for (const auto& [shards, message] : refusals) {
        EXPECT_NE(run("match --layer points --merge " + observed + " " + shards), 0) << shards;
        EXPECT_EQ(errors(), message);
        EXPECT_EQ(output(), "");
    }
    // Another layer, a file cut short, a file that is not there.
    EXPECT_EQ(run("match --merge " + observed + " 1of3.jsonl 2of3.jsonl 3of3.jsonl"), 1);
    EXPECT_EQ(errors(), "kerv: 1of3.jsonl:1: a shard of another ranking: layer \"points\", not \"auto\" as this "
                        "merge's OBSERVED and options give\n");
    // Status 2 marks a file that cannot be opened; a shard that is read and refused gives 1.
    EXPECT_EQ(run("match --layer points --merge " + observed + " 1of3.jsonl 2of3.jsonl missing.jsonl"), 2);
    EXPECT_EQ(errors(), "kerv: cannot open missing.jsonl: No such file or directory\n");
    EXPECT_EQ(run("match --layer points --merge " + observed + " 1of3.jsonl 2of3.jsonl cut.jsonl", "",
                  "head -c 300 3of3.jsonl > cut.jsonl;"),
              1);
    EXPECT_TRUE(errors().starts_with("kerv: cut.jsonl:2: ")) << errors();
}

// A layer file is named by the layer read from it: another path to it, or
// another layout of the same numbers, merges; a number changed since does not.
TEST_F(MatchMerge, NamesALayerFileByTheLayerReadFromIt) {
    // --version is run for the sake of the shell commands: a copy of the layer file is needed
    // because the last step edits it, and d gives the second path.
    ASSERT_EQ(run("--version", "", "cp '" KERV_SOURCE_DIR "/tests/files/mica_1m.cif' L.cif; mkdir d;"), 0);
    for (const char* part : {"1/2", "2/2"}) shard(part, "--layer L.cif");
    const std::string shards = " 1of2.jsonl 2of2.jsonl";
    EXPECT_EQ(run("match --layer ./L.cif --merge " + observed + shards), 0) << errors();
    // The sed step writes 0 as 0.0 and 0.5 as 0.50, and a comment line is added: the text differs,
    // the numbers do not.
    EXPECT_EQ(run("match --layer d/M.cif --merge " + observed + shards, "",
                  "sed 's/^Mg1 Mg  0      0.5 /Mg1 Mg 0.0 0.50/' L.cif > d/M.cif; echo '# moved' >> d/M.cif;"),
              0)
        << errors();
    // This has to come last: sed -i changes L.cif itself, from 0.575 to 0.576 in the Si1 line,
    // after both shards were ranked with the old number.
    EXPECT_EQ(run("match --layer L.cif --merge " + observed + shards, "", "sed -i 's/^Si1 Si  0.575/Si1 Si  0.576/' L.cif;"),
              1);
    EXPECT_TRUE(errors().starts_with("kerv: 1of2.jsonl:1: a shard of another ranking: layer \"cif:")) << errors();
    EXPECT_TRUE(errors().ends_with("\" as this merge's OBSERVED and options give\n")) << errors();
}

TEST_F(MatchMerge, RefusesShardsWhoseCountsDoNotMakeEveryPolytype) {
    for (const char* part : {"1/2", "2/2"}) shard(part);
    // Puts a 1 before the count, so that 12 would become 112. The pattern needs "placed" right
    // after the count, which leaves the counts of the groups alone. Each file can still be read by
    // itself, so the fault shows only in the sum over the shards, which has to be 37 for four
    // layers.
    EXPECT_EQ(run("match --layer points --merge " + observed + " 1of2.jsonl 2of2.jsonl", "",
                  "sed -i 's/\"candidates\":\\([0-9]*\\),\"placed\"/\"candidates\":1\\1,\"placed\"/' 2of2.jsonl;"),
              1);
    EXPECT_TRUE(errors().starts_with("kerv: the shards rank ")) << errors();
    EXPECT_TRUE(errors().ends_with(" candidates in all, but the polytypes of 4 layers are 37; were the counts of a shard "
                                   "changed?\n"))
        << errors();
}

}  // namespace
}  // namespace kerv
