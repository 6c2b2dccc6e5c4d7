#include "run/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kerv {

namespace {

// The words of a small file of the kernel's, or nothing when it cannot be read.
std::optional<std::vector<std::string>> wordsOfFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::vector<std::string> words;
    for (std::string word; file >> word;) words.push_back(std::move(word));
    return words;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// CPUs from a quota of `quota` per `period` (the same unit): rounded up,
// since a quota of 1.5 CPUs keeps two threads busy part of the time.
std::optional<int> cpusOf(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    const std::int64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<int>(std::clamp<std::int64_t>(cpus, 1, std::numeric_limits<int>::max()));
}

// cgroup v2: "max 100000" (no quota) or "200000 100000".
std::optional<int> cpusOfCpuMax(const std::filesystem::path& folder) {
    const auto words = wordsOfFile(folder / "cpu.max");
    if (!words || words->size() != 2) return std::nullopt;
    const auto quota = wholeNumber((*words)[0]);
    const auto period = wholeNumber((*words)[1]);
    if (!quota || !period) return std::nullopt;
    return cpusOf(*quota, *period);
}

// cgroup v1: a quota of -1 is none.
std::optional<int> cpusOfCfsQuota(const std::filesystem::path& folder) {
    const auto quotaWords = wordsOfFile(folder / "cpu.cfs_quota_us");
    const auto periodWords = wordsOfFile(folder / "cpu.cfs_period_us");
    if (!quotaWords || !periodWords || quotaWords->size() != 1 || periodWords->size() != 1) return std::nullopt;
    const auto quota = wholeNumber(quotaWords->front());
    const auto period = wholeNumber(periodWords->front());
    if (!quota || !period) return std::nullopt;
    return cpusOf(*quota, *period);
}

std::optional<int> tighter(std::optional<int> a, std::optional<int> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The tightest quota of a cgroup and those above it, up to the mount's
// root. Inside a container the cgroup named may be the host's path, with
// the container's own cgroup mounted as the root: the root is read too.
template <typename QuotaOf>
std::optional<int> tightestUpFrom(const std::filesystem::path& mount, std::string_view cgroup, QuotaOf quotaOf) {
    std::optional<int> cpus;
    std::filesystem::path relative = std::filesystem::path(cgroup).relative_path();
    while (true) {
        cpus = tighter(cpus, quotaOf(mount / relative));
        if (relative.empty()) return cpus;
        relative = relative.parent_path();
    }
}

bool namesCpuController(std::string_view controllers) {
    while (!controllers.empty()) {
        const std::size_t comma = std::min(controllers.find(','), controllers.size());
        if (controllers.substr(0, comma) == "cpu") return true;
        controllers.remove_prefix(std::min(comma + 1, controllers.size()));
    }
    return false;
}

}  // namespace

std::optional<int> cpusOfQuota(const CgroupPlaces& places) {
    std::ifstream membership(places.membership);
    std::optional<int> cpus;
    // Lines "hierarchy:controllers:path"; "0::path" is the v2 hierarchy.
    for (std::string line; std::getline(membership, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view text(line);
        const std::string_view hierarchy = text.substr(0, first);
        const std::string_view controllers = text.substr(first + 1, second - first - 1);
        const std::string_view path = text.substr(second + 1);
        if (hierarchy == "0" && controllers.empty()) {
            cpus = tighter(cpus, tightestUpFrom(places.mounts, path, cpusOfCpuMax));
        } else if (namesCpuController(controllers)) {
            // Mounted under the list of its controllers ("cpu,cpuacct"),
            // and often also as "cpu".
            std::optional<int> v1 = tightestUpFrom(places.mounts / std::string(controllers), path, cpusOfCfsQuota);
            if (!v1) v1 = tightestUpFrom(places.mounts / "cpu", path, cpusOfCfsQuota);
            cpus = tighter(cpus, v1);
        }
    }
    return cpus;
}

std::optional<int> cpusOfAffinity() {
    // A mask as large as the kernel's: grown until it holds every CPU.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* mask = CPU_ALLOC(size);
        if (mask == nullptr) return std::nullopt;
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> owned(mask, [](cpu_set_t* m) { CPU_FREE(m); });
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        if (sched_getaffinity(0, bytes, mask) == 0) {
            const int cpus = CPU_COUNT_S(bytes, mask);
            return cpus > 0 ? std::optional(cpus) : std::nullopt;
        }
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

int usableCpus(const CgroupPlaces& places) {
    // Without a mask to read (not on Linux), every CPU of the machine.
    const int machine = static_cast<int>(std::thread::hardware_concurrency());
    const int cpus = tighter(cpusOfAffinity().value_or(machine), cpusOfQuota(places)).value_or(1);
    return std::max(cpus, 1);
}

}  // namespace kerv
