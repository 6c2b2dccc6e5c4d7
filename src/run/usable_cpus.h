// How many CPUs this process may use: those of its affinity mask (taskset,
// a Slurm task, a cpuset), fewer where a cgroup's CPU quota gives it less
// time than that (a container started with --cpus, a systemd CPUQuota).
// std::thread::hardware_concurrency counts every CPU of the machine, which
// starts many more threads than a small share of a large node can run.
#pragma once

#include <filesystem>
#include <optional>

namespace kerv {

// Where the process's own cgroup is named and where cgroups are mounted;
// other places only for tests, on a tree of files made to look like them.
struct CgroupPlaces {
    std::filesystem::path membership = "/proc/self/cgroup";
    std::filesystem::path mounts = "/sys/fs/cgroup";
};

// The CPUs a cgroup CPU quota allows, quota over period rounded up and at
// least 1: the tightest of the process's cgroup and the cgroups above it,
// in cgroup v2 (cpu.max) or v1 (cpu.cfs_quota_us over cpu.cfs_period_us).
// Nothing where no quota is set or none can be read.
std::optional<int> cpusOfQuota(const CgroupPlaces& places = {});

// The CPUs of the process's affinity mask; nothing if it cannot be read.
std::optional<int> cpusOfAffinity();

// The number of threads worth starting for work that keeps a CPU busy: the
// CPUs of the affinity mask, at most the quota allows; at least 1.
int usableCpus(const CgroupPlaces& places = {});

}  // namespace kerv
