// TIndexFileBase: an index file as the table file sees it.
//
// The table file keeps every index file of the table in step with each record
// change, but the index layer sits above the table layer. The table therefore
// talks to its index files through this interface, which TIndexFile (in
// engine/index) implements, and opens the production index through the
// TIndexSupport handed to each open (TDbfFile::SetIndexSupport; the index
// layer's is DefaultIndexSupport()).
//
// Record buffers are RecordSize bytes exactly as stored: byte 0 is the
// deletion mark (' ' or '*'), the fields follow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/table/dbf_pgfile.h"

namespace dbf {

class TDbfFile;

class TIndexFileBase : public TPagedFile {
public:
    ~TIndexFileBase() override = default;

    // Record key maintenance, called by the table file.
    virtual void InsertRecordKeys(int32_t recNo, const uint8_t* record) = 0;
    // True when some distinct tag already holds the record's key.
    virtual bool HasKeyViolation(const uint8_t* record) = 0;
    // Raises the key violation found by the last HasKeyViolation.
    [[noreturn]] virtual void RaiseKeyViolation() = 0;
    virtual void DeleteRecordKeys(int32_t recNo, const uint8_t* record) = 0;
    // REQUIRES: record is already marked deleted.
    virtual void DropDistinctKeys(int32_t recNo, const uint8_t* record) = 0;
    // REQUIRES: record is no longer marked deleted. Gives the distinct tags
    // the record's keys again (a key another record holds raises the key
    // violation); other tags kept them.
    virtual void AddDistinctKeys(int32_t, const uint8_t*) {}
    virtual void UpdateRecordKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
    // The tree lock of a shared file, exclusive: held by the table from the
    // distinct-key check of an append through the insertion of its keys, so
    // that no other program adds the same key in between. Nests. Raises
    // EDbfError when another program's lock keeps it out past the lock wait
    // limit. Nothing to lock by default.
    virtual void LockTree() {}
    virtual void UnlockTree() {}
    // The engine's message when this file cannot follow record changes
    // (the table then refuses them), or empty.
    virtual std::string ChangeRefusal() const { return {}; }

    // Life of the file as the table drives it (open at OpenTable step 10,
    // close at CloseTable).
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

// The index layer's part of opening a table; the table file calls it while
// opening, when its open was given one.
class TIndexSupport {
public:
    virtual ~TIndexSupport() = default;
    // Opens the production index of a table whose header has the MDX flag
    // set, or handles its absence (OnIndexMissing, clearing the flag or
    // abandoning the open), registering its tag names with the table.
    virtual void OpenProductionIndex(TDbfFile& table) = 0;
};

}  // namespace dbf
