// TVirtualCursor: the dataset's cursor over one table, either in physical
// order (TDbfCursor) or in the order of an index tag (TIndexCursor).
//
// Positions are record numbers (physical) or ordinal positions (the rank in
// the cursor's order). 0 is the position before the first record.
#pragma once

#include <cstdint>

namespace dbf {

class TPagedFile;

class TVirtualCursor {
public:
    explicit TVirtualCursor(TPagedFile* file) : file_(file) {}
    virtual ~TVirtualCursor() = default;
    TVirtualCursor(const TVirtualCursor&) = delete;
    TVirtualCursor& operator=(const TVirtualCursor&) = delete;

    // The nine operations, in slot order.
    virtual int32_t CurrentRecNo() = 0;
    virtual int32_t OrdinalPosition() = 0;
    virtual int32_t OrdinalCount() = 0;
    virtual void GotoRecNo(int32_t recNo) = 0;
    virtual void GotoOrdinal(int32_t position) = 0;
    // Both answer whether the cursor stands on a record afterwards.
    virtual bool Next() = 0;
    virtual bool Prior() = 0;
    // Before the first record / after the last one.
    virtual void First() = 0;
    virtual void Last() = 0;

    TPagedFile* File() const { return file_; }

private:
    TPagedFile* file_;
};

}  // namespace dbf
