// The benchmarks' register: a table shaped like the program's (the demo
// register's fields), its rows, a scratch folder, and running the Python
// reference.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/register_file.h"

namespace dbf {
class TDbfFile;
}

namespace bench {

// The register's fields, the program's own.
using FieldSpec = lipidia::TRegisterColumn;
inline std::span<const lipidia::TRegisterColumn> RegisterFields() { return lipidia::RegisterColumns(); }

// One examination: texts in the table's code page for the C fields, numbers
// for the N fields, in the order of RegisterFields (the memo field has no
// value).
struct Row {
    std::vector<std::string> Text;  // per field; empty for N and M
    std::vector<double> Number;     // per field; 0 for C and M
};
// n rows, the same on every call.
const std::vector<Row>& Rows(int32_t n);
// The register's record holding row (blank first).
void FillRecord(dbf::TDbfFile& table, const Row& row, uint8_t* record);

constexpr int32_t kRecords = 100000;

// A fresh folder under testing_dir::Root(), removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// Creates an empty register at path with our engine (dBase IV, memo file
// with 512-byte blocks).
void CreateRegister(const std::string& path);
// The register at path with kRecords rows, made once per run.
const std::string& FilledRegister();

// Runs script with /usr/bin/python3 and the given arguments; answers what
// it prints on stdout, or "" when it fails.
std::string RunPython(const std::string& script, const std::vector<std::string>& args);

}  // namespace bench
