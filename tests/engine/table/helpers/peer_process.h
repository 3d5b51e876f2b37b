// The independent peer of the sharing tests (tests/peers/dbf_peer.py, run
// by Debian's /usr/bin/python3): started with its arguments, its stdout read
// line by line, its exit code waited for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_files {

// Offset of the byte a peer started with --pause waits for.
constexpr int64_t kPeerPauseByte = int64_t(1) << 46;

inline std::string PeerScript() { return std::string(LIPIDIA_SOURCE_DIR) + "/tests/peers/dbf_peer.py"; }

inline bool PeerAvailable() { return ::access("/usr/bin/python3", X_OK) == 0; }

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> all = {"/usr/bin/python3", PeerScript()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        in_ = out[0];
    }
    ~PeerProcess() {
        if (!waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        ::close(in_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next line the peer printed, without its newline; "" when it ended
    // or printed nothing within the time.
    std::string ReadLine(std::chrono::milliseconds within = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            struct pollfd p = {in_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return "";
            char buf[256];
            const ssize_t n = ::read(in_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, size_t(n));
        }
    }
    // Every line up to the end of its output.
    std::vector<std::string> ReadAll() {
        std::vector<std::string> lines;
        for (std::string l = ReadLine(); !l.empty(); l = ReadLine()) lines.push_back(l);
        return lines;
    }
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

}  // namespace testing_files
