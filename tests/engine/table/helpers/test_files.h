// Small helpers for tests that need files: a fresh temporary directory
// removed at the end, whole-file reads and writes, a shell command's
// output, little-endian numbers in the bytes read, and a forked child
// process that runs a function and reports back through a pipe.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include "tests/test_dir.h"

namespace testing_files {

class TempDir {
public:
    TempDir() {
        path_ = testing_dir::MakeFolder("lipidia");
        if (path_.empty()) std::abort();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What a shell command printed on stdout, and its exit code (-1 when it
// could not run or a signal ended it).
struct TCommandResult {
    int ExitCode = -1;
    std::string Output;
};

inline TCommandResult RunCommand(const std::string& command) {
    TCommandResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
    const int status = ::pclose(p);
    r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Little-endian numbers in a file's bytes.
inline uint32_t LE32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
inline uint16_t LE16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A child process forked to act as "another program". The child runs
// body(channel) and exits with its answer (0-255); it talks to the parent
// with one-byte messages through two pipes. Opens made in the child are its
// own (new open file descriptions), so its locks conflict with the parent's.
class Child {
public:
    class Channel {
    public:
        Channel(int in, int out) : in_(in), out_(out) {}
        void Send(char c) const { (void)!::write(out_, &c, 1); }
        // The next byte from the other side; 0 when it has gone.
        char Receive() const {
            char c = 0;
            return ::read(in_, &c, 1) == 1 ? c : 0;
        }

    private:
        int in_, out_;
    };

    explicit Child(const std::function<int(const Channel&)>& body) {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            int rc = body(Channel(toChild[0], toParent[1]));
            ::_exit(rc);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        channel_ = Channel(toParent[0], toChild[1]);
        in_ = toParent[0];
        out_ = toChild[1];
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(in_);
        ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Send(char c) const { channel_.Send(c); }
    char Receive() const { return channel_.Receive(); }
    void Kill() const { ::kill(pid_, SIGKILL); }
    // The child's exit code; -1 when a signal ended it.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    Channel channel_{-1, -1};
    int in_ = -1, out_ = -1;
};

}  // namespace testing_files
