// Index tags as other dBase programs make them: dBase IV MDX tags of key
// type 'D' and NDX keys of date expressions hold the Julian day as an
// 8-byte double; NDX headers of other programs carry no key type letter,
// only the numeric flag. Such tags keep their geometry and are maintained
// with keys of their own form.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/index/dbf_idxcur_verify.h"
#include "tests/engine/index/cursor_fixture.h"

using namespace idxtest;

namespace {

class RawFile {
public:
    explicit RawFile(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~RawFile() { close(fd_); }
    std::vector<uint8_t> Read(int64_t at, size_t n) {
        std::vector<uint8_t> b(n);
        EXPECT_EQ(pread(fd_, b.data(), n, at), ssize_t(n));
        return b;
    }
    void Write(int64_t at, const std::vector<uint8_t>& b) { EXPECT_EQ(pwrite(fd_, b.data(), b.size(), at), ssize_t(b.size())); }
    uint32_t Get32(int64_t at) { return dbf::GetLE32(Read(at, 4).data()); }
    uint16_t Get16(int64_t at) { return dbf::GetLE16(Read(at, 2).data()); }
    void Put16(int64_t at, uint16_t v) { Write(at, {uint8_t(v & 0xFF), uint8_t(v >> 8)}); }

private:
    int fd_;
};

struct Dated {
    const char* nom;
    int y, m, d;
};
const Dated kDated[] = {{"B", 2023, 11, 5}, {"A", 1899, 12, 28}, {"E", 1961, 7, 14},
                        {"C", 2000, 2, 29}, {"D", 1800, 6, 15}};

double Julian(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(platform::TryEncodeDate(y, m, d, v));
    return v + 2415019.0;
}

void SetDate(dbf::TDbfFile& t, std::vector<uint8_t>& rec, int y, int m, int d) {
    double v = 0;
    ASSERT_TRUE(platform::TryEncodeDate(y, m, d, v));
    t.SetFieldValue(t.FieldIndex("D"), dbf::ftDate, rec.data(), &v);
}

std::unique_ptr<dbf::TDbfFile> DatedTable(const std::string& path) {
    auto t = CreateTable(path, {{"NOM", 'C', 10, 0}, {"D", 'D', 8, 0}});
    for (const Dated& r : kDated) {
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->BlankRecord(rec.data());
        t->SetFieldValue(t->FieldIndex("NOM"), dbf::ftString, rec.data(), r.nom);
        SetDate(*t, rec, r.y, r.m, r.d);
        t->InsertRecord(rec.data());
    }
    return t;
}

// Record numbers in date order.
std::vector<int32_t> DateOrder(std::vector<std::pair<double, int32_t>> dated) {
    std::sort(dated.begin(), dated.end());
    std::vector<int32_t> out;
    for (const auto& p : dated) out.push_back(p.second);
    return out;
}

// A dBase IV MDX tag of type 'D' on a date field: the header says key
// length 8 (a double) and it stays so; the keys are Julian days; records
// appended and changed go to their place, and verify finds nothing wrong.
TEST(DateTags, MdxDateTagKeepsItsGeometryAndJulianKeys) {
    TempDir dir;
    const std::string path = dir.File("d.dbf");
    {
        auto t = DatedTable(path);
        dbf::OpenIndex(*t, "BYDATE", "NOM", {}, true);  // made 'C', then turned into a dBase IV date tag
        t->CloseTable();
    }
    int64_t tagHeader;
    {
        RawFile f(dir.File("d.mdx"));
        tagHeader = int64_t(f.Get32(544)) * 512;
        f.Write(544 + 20, {'D'});
        f.Write(tagHeader + 8, {0x00, 'D'});  // flags, key type
        f.Put16(tagHeader + 12, 8);
        f.Put16(tagHeader + 14, (1024 - 8) / 12);
        f.Put16(tagHeader + 16, 1);
        f.Put16(tagHeader + 18, 12);
        std::vector<uint8_t> expr(220, 0);
        expr[0] = 'D';
        f.Write(tagHeader + 24, expr);
    }
    auto t = OpenTable(path, dbf::pmExclusiveOpen);
    dbf::TIndexFile* f = Select(*t, "BYDATE");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->KeyType(), 'D');
    EXPECT_EQ(f->KeyLength(), 8);
    dbf::RegenerateIndex(*t, *f, "BYDATE");  // the tag as dBase IV leaves it
    std::vector<std::pair<double, int32_t>> dated;
    for (int32_t i = 0; i < 5; ++i) dated.push_back({Julian(kDated[i].y, kDated[i].m, kDated[i].d), i + 1});
    EXPECT_EQ(Walk(*f), DateOrder(dated));

    // Appended and changed records keep the order; the geometry stays.
    std::vector<uint8_t> rec(size_t(t->RecordSize()));
    t->BlankRecord(rec.data());
    t->SetFieldValue(t->FieldIndex("NOM"), dbf::ftString, rec.data(), "F");
    SetDate(*t, rec, 1950, 1, 1);
    t->InsertRecord(rec.data());
    dated.push_back({Julian(1950, 1, 1), 6});
    t->LockRecordForEdit(2, rec.data());
    SetDate(*t, rec, 2030, 3, 3);
    t->UpdateRecord(2, rec.data());
    dated[1].first = Julian(2030, 3, 3);
    EXPECT_EQ(Walk(*f), DateOrder(dated));
    EXPECT_EQ(Faults(dbf::VerifyIndexFile(*f)), "");

    // A date searched finds its record.
    dbf::TIndexCursor c(f);
    std::vector<uint8_t> key(dbf::kKeyBufferSize, 0);
    double when = 0;
    ASSERT_TRUE(platform::TryEncodeDate(1950, 1, 1, when));
    c.VariantToKey(platform::TVariant::FromDate(when), key.data());
    EXPECT_EQ(dbf::GetLEDouble(key.data()), Julian(1950, 1, 1));
    ASSERT_TRUE(f->SeekKey(key.data(), dbf::smExact));
    EXPECT_EQ(c.CurrentRecNo(), 6);
    t->CloseTable();

    RawFile raw(dir.File("d.mdx"));
    EXPECT_EQ(raw.Get16(tagHeader + 12), 8);
    EXPECT_EQ(raw.Get16(tagHeader + 18), 12);
    // One leaf (six keys): its first entry is the earliest date's Julian day.
    const int64_t root = int64_t(raw.Get32(tagHeader)) * 512;
    EXPECT_EQ(raw.Get32(root), 6u);
    EXPECT_EQ(raw.Get32(root + 8), 5u);
    EXPECT_EQ(dbf::GetLEDouble(raw.Read(root + 12, 8).data()), Julian(1800, 6, 15));
}

// An NDX whose expression is a date (Perl XBase reads such files with
// Julian-day keys), and an NDX without the key type letter other programs
// leave out: both kept in order through appends.
TEST(DateTags, NdxDateKeysAndHeadersWithoutTheLetter) {
    for (bool dateExpression : {true, false}) {
        SCOPED_TRACE(dateExpression ? "date expression" : "character key, no letter");
        TempDir dir;
        const std::string path = dir.File("d.dbf");
        {
            auto t = DatedTable(path);
            dbf::OpenIndex(*t, dir.File("k.ndx"), "NOM", {}, true);
            t->CloseTable();
        }
        {
            RawFile f(dir.File("k.ndx"));
            f.Write(8, {0, 0, 0, 0});  // no letter, no marker: as other programs write it
            if (dateExpression) {
                f.Put16(12, 8);             // key length
                f.Put16(14, (512 - 4) / 16);  // keys per page
                f.Put16(16, 1);             // numeric (or date) keys
                f.Put16(18, 16);            // entry length
                std::vector<uint8_t> expr(220, 0);
                expr[0] = 'D';
                f.Write(24, expr);
            }
        }
        auto t = OpenTable(path, dbf::pmExclusiveOpen);
        dbf::OpenIndex(*t, dir.File("k.ndx"), "", {}, false);
        dbf::TIndexFile* f = Select(*t, dir.File("k.ndx"));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->KeyType(), dateExpression ? 'N' : 'C');
        dbf::RegenerateIndex(*t, *f, "");
        std::vector<uint8_t> rec(size_t(t->RecordSize()));
        t->BlankRecord(rec.data());
        t->SetFieldValue(t->FieldIndex("NOM"), dbf::ftString, rec.data(), "AA");
        SetDate(*t, rec, 1950, 1, 1);
        t->InsertRecord(rec.data());
        std::vector<std::pair<double, int32_t>> order;
        for (int32_t i = 0; i < 5; ++i)
            order.push_back({dateExpression ? Julian(kDated[i].y, kDated[i].m, kDated[i].d) : double(kDated[i].nom[0]),
                             i + 1});
        order.push_back({dateExpression ? Julian(1950, 1, 1) : double('A') + 0.5, 6});
        EXPECT_EQ(Walk(*f), DateOrder(order));
        EXPECT_EQ(Faults(dbf::VerifyIndexFile(*f)), "");
        t->CloseTable();
        RawFile raw(dir.File("k.ndx"));
        EXPECT_EQ(raw.Read(8, 2), (std::vector<uint8_t>{0, 0}));  // the peer's bytes stay
        if (dateExpression) {
            // One leaf: its first key is the earliest date's Julian day.
            const int64_t root = int64_t(raw.Get32(0)) * 512;
            EXPECT_EQ(raw.Get32(root), 6u);
            EXPECT_EQ(raw.Get32(root + 8), 5u);
            EXPECT_EQ(dbf::GetLEDouble(raw.Read(root + 12, 8).data()), Julian(1800, 6, 15));
        }
    }
}

}  // namespace
