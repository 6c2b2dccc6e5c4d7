// End-to-end runs of the built kerv binary in a temporary folder: by the
// shell, or as a child process that a test can feed and signal.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kerv_test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The report without its two stamp lines.
inline std::string afterStamp(const std::string& report) {
    std::size_t at = 0;
    for (int line = 0; line < 2 && at != std::string::npos; ++line) {
        at = report.find("\r\n", at);
        if (at != std::string::npos) at += 2;
    }
    return at == std::string::npos ? "<no stamp>" : report.substr(at);
}

// How a child process ended.
struct Ended {
    int status = -1;  // the exit status, or -1
    int signal = 0;   // the signal that ended it, or 0
    long maxResidentKb = 0;
};

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kerv-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs kerv in the folder with the given shell words after the program
    // name (and before it, e.g. an environment setting); returns its exit
    // status. Standard output goes to stdout.txt and standard error to
    // stderr.txt, unless `args` redirects them. `before` is run by the same
    // shell first, e.g. "ulimit -f 8;".
    int run(const std::string& args = "", const std::string& environment = "", const std::string& before = "") {
        const std::string command = "cd '" + dir.string() + "' && { " + before + " env -u SOURCE_DATE_EPOCH " +
                                    environment + " '" KERV_BINARY "' " + args + "; } >stdout.txt 2>stderr.txt";
        const int raw = std::system(command.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string report() const { return readFile(dir / "KERV.OUT"); }
    std::string output() const { return readFile(dir / "stdout.txt"); }
    std::string errors() const { return readFile(dir / "stderr.txt"); }

    // Starts kerv in the folder with SOURCE_DATE_EPOCH=0, every signal at its
    // default, standard input from `input` (a descriptor, or -1 for
    // /dev/null) and standard output and error to NAME.stdout and
    // NAME.stderr; returns its process id.
    pid_t start(const std::vector<std::string>& args, const std::string& name = "kerv", int input = -1) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
        const int out = open((name + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((name + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        close_range(3, ~0U, 0);  // e.g. the test's end of a pipe, which would keep the input from ending
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("SOURCE_DATE_EPOCH", "0", 1);
        std::vector<char*> argv = {const_cast<char*>(KERV_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(KERV_BINARY, argv.data());
        _exit(127);
    }

    static Ended wait(pid_t pid) {
        int raw = 0;
        rusage usage{};
        Ended ended;
        if (wait4(pid, &raw, 0, &usage) != pid) return ended;
        if (WIFEXITED(raw)) ended.status = WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) ended.signal = WTERMSIG(raw);
        ended.maxResidentKb = usage.ru_maxrss;
        return ended;
    }

    // The names in the folder, but for the files of the standard streams
    // that run() and start() write.
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdout.txt" && name != "stderr.txt" && !name.ends_with(".stdout") &&
                !name.ends_with(".stderr")) {
                all.insert(name);
            }
        }
        return all;
    }

    // Waits up to ten seconds until the folder holds `count` hidden files
    // (the temporary files of the outputs).
    bool waitForHiddenFiles(std::size_t count) const {
        for (int tries = 0; tries < 1000; ++tries) {
            std::size_t hidden = 0;
            for (const std::string& name : names()) hidden += name.starts_with('.');
            if (hidden >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fs::path dir;
};

}  // namespace kerv_test
