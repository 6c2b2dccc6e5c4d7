// The CPUs a cgroup's quota allows, read from a tree of files made to look
// like /proc/self/cgroup and /sys/fs/cgroup; and the affinity mask as the
// kernel tells it.
#include "run/usable_cpus.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kerv {
namespace {

namespace fs = std::filesystem;

struct QuotaCase {
    const char* what;
    const char* membership;                  // the lines of /proc/self/cgroup
    // An empty map leaves even the mount directory unmade.
    std::map<std::string, std::string> files;  // under the mount, path → content
    // Empty when no quota applies.
    std::optional<int> cpus;
};

TEST(UsableCpus, TheQuotaOfTheProcesssCgroupAndThoseAboveIt) {
    // The count is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2, and 20000 /
    // 100000 = 0.2 gives 1. Along the path the smallest count wins, so 8 above and 4 below give 4.
    // "max" and -1 set no limit.
    const QuotaCase cases[] = {
        {"v2, two CPUs", "0::/job\n", {{"job/cpu.max", "200000 100000\n"}}, 2},
        {"v2, a part of a CPU rounded up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"v2, less than one CPU", "0::/job\n", {{"job/cpu.max", "20000 100000\n"}}, 1},
        {"v2, no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, std::nullopt},
        {"v2, the parent's tighter quota",
         "0::/slice/job\n",
         {{"slice/cpu.max", "300000 100000\n"}, {"slice/job/cpu.max", "max 100000\n"}},
         3},
        {"v2, the own quota tighter than the parent's",
         "0::/slice/job\n",
         {{"slice/cpu.max", "800000 100000\n"}, {"slice/job/cpu.max", "400000 100000\n"}},
         4},
        {"v2, a malformed file", "0::/job\n", {{"job/cpu.max", "lots\n"}}, std::nullopt},
        {"v1, cpu and cpuacct mounted together",
         "12:memory:/job\n4:cpu,cpuacct:/job\n3:cpuset:/job\n",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1, no quota",
         "4:cpu,cpuacct:/job\n",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"v1, a container: the host's path named, its own cgroup the mount's root",
         "4:cpu:/docker/0123abcd\n",
         {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         1},
        {"a quota on cpuacct alone is no CPU quota",
         "4:cpuacct:/job\n",
         {{"cpuacct/job/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"no cgroups at all", "", {}, std::nullopt},
    };
    for (const QuotaCase& c : cases) {
        // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the
        // X's.
        char name[] = "/tmp/kerv-cgroup-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        const fs::path root = name;
        // The unnamed stream is closed at the end of the statement, so the text is on file before
        // cpusOfQuota reads it.
        std::ofstream(root / "cgroup") << c.membership;
        for (const auto& [path, content] : c.files) {
            // Opening a file for writing makes no directories, so they come first.
            fs::create_directories((root / "mounts" / path).parent_path());
            std::ofstream(root / "mounts" / path) << content;
        }
        EXPECT_EQ(cpusOfQuota({.membership = root / "cgroup", .mounts = root / "mounts"}), c.cpus) << c.what;
        fs::remove_all(root);
    }
    // Files that do not exist mean no quota, not an error.
    EXPECT_EQ(cpusOfQuota({.membership = "/nonexistent/cgroup", .mounts = "/nonexistent"}), std::nullopt);
}

TEST(UsableCpus, TheAffinityMaskBoundsTheCount) {
    cpu_set_t mask;
    // 0 asks for the calling thread. The mask has no value until this succeeds, so a failure ends
    // the test.
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(cpusOfAffinity(), CPU_COUNT(&mask));
    EXPECT_GE(usableCpus(), 1);
    // An upper bound and not an equality: a cgroup quota on the machine running the test may allow
    // fewer CPUs than the mask.
    EXPECT_LE(usableCpus(), CPU_COUNT(&mask));
}

}  // namespace
}  // namespace kerv
