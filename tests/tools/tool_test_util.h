// Helpers of the dbftool and interop tests: a temporary folder, running a
// command with its output captured, reading files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_dir.h"
namespace tooltest {

struct RunResult {
    // Stays distinct from a real exit status, which lies in 0 to 255: -1 means the shell did not
    // end by exiting, for example because a signal killed it.
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes and line ends as stored.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Single-quotes an argument for /bin/sh.
inline std::string Quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        // Nothing can be escaped between single quotes, so a quote in the argument closes the
        // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing_dir::MakeFolder("lipidia-tools");
        // The fatal assertion keeps the test body from running without a folder; with dir_ empty,
        // Path("t.dbf") would name /t.dbf at the root.
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell command line; stdout and stderr are captured apart.
    RunResult Sh(const std::string& command) const {
        const std::string out = Path(".out"), err = Path(".err");
        // The redirections follow the command text, so in a list such as "a; b" they apply to b
        // alone. Each call overwrites the same two files, hence the copies in the result.
        int status = std::system((command + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null").c_str());
        RunResult r;
        r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Out = ReadFile(out);
        r.Err = ReadFile(err);
        return r;
    }

    // Runs dbftool with the given arguments (each quoted).
    template <typename... A>
    RunResult Tool(const A&... args) const {
        std::string cmd = Quote(LIPIDIA_DBFTOOL);
        ((cmd += " " + Quote(std::string(args))), ...);
        return Sh(cmd);
    }

    std::string dir_;
};

}  // namespace tooltest

namespace tooltest {

// RFC 4180 records (quoted fields, doubled quotes, CRLF or LF line ends).
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Tested before the lone quote, or the first of a pair would end the field: "a""b"
            // reads as a"b. Commas and line ends inside quotes are plain data.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\r' || c == '\n') {
            // Takes CRLF as one line end; otherwise its LF would add a row holding one empty
            // field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            row.push_back(field);
            rows.push_back(row);
            row.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last record that has no line end. After a final line end both are empty, so no extra
    // row appears.
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace tooltest
