// The engine's messages, exact texts (English). Formatted with
// platform::Format where they carry %s / %d / %x.
#pragma once

namespace dbf {

inline constexpr const char* STRING_FILE_NOT_FOUND = "Open: file not found: \"%s\".";
inline constexpr const char* STRING_RECORD_LOCKED = "Record locked.";
// An edit of a record shown live that another program deleted since it
// was read; nothing was written.
inline constexpr const char* STRING_RECORD_DELETED = "Record deleted by another program.";
// A lock or a read that another program's lock still kept out once the
// lock wait limit had passed; nothing was written.
inline constexpr const char* STRING_FILE_LOCKED = "File locked by another program: \"%s\".";
inline constexpr const char* STRING_WRITE_ERROR = "Error while writing occurred. (Disk full?)";
inline constexpr const char* STRING_WRITE_INDEX_ERROR =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr const char* STRING_KEY_VIOLATION =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
inline constexpr const char* STRING_INVALID_DBF_FILE = "Invalid DBF file.";
inline constexpr const char* STRING_INVALID_FIELD_COUNT = "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr const char* STRING_INVALID_FIELD_TYPE =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
inline constexpr const char* STRING_INDEX_BASED_ON_UNKNOWN_FIELD = "Index based on unknown field \"%s\".";
inline constexpr const char* STRING_INDEX_BASED_ON_INVALID_FIELD =
    "Field \"%s\" is an invalid field type to base index on.";
inline constexpr const char* STRING_INDEX_EXPRESSION_TOO_LONG =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr const char* STRING_INVALID_INDEX_TYPE = "Invalid index type: can only be string or float.";
inline constexpr const char* STRING_TOO_MANY_INDEXES = "Can not create index: too many indexes in file.";
inline constexpr const char* STRING_INDEX_NOT_EXIST = "Index \"%s\" does not exist.";
inline constexpr const char* STRING_NEED_EXCLUSIVE_ACCESS = "Exclusive access is required for this operation.";
inline constexpr const char* STRING_HEADER_TOO_LARGE =
    "Cannot create table: header size %d exceeds the maximum of 65535 bytes (too many fields).";
inline constexpr const char* STRING_RECORD_TOO_LARGE =
    "Cannot create table: record size %d exceeds the maximum of 65535 bytes.";
inline constexpr const char* STRING_MEMO_NOT_STORED = "Memo file missing: the memo value cannot be stored.";
// An index file whose collation cannot be had (the reason is one of the
// STRING_LOCALE_ texts): left closed, or opened read-only when the
// application asked so; either way the table's records may not change.
inline constexpr const char* STRING_INDEX_DECLINED = "Index file \"%s\" not opened: %s. The table can not be modified.";
inline constexpr const char* STRING_INDEX_READ_ONLY = "Index file \"%s\" is read-only: %s. The table can not be modified.";
inline constexpr const char* STRING_LOCALE_UNKNOWN = "unknown language driver (0x%02X)";
inline constexpr const char* STRING_LOCALE_MISMATCH = "its language driver (0x%02X) differs from the table's (0x%02X)";
inline constexpr const char* STRING_LOCALE_NOT_INSTALLED = "no collation installed for its locale (0x%X)";
// The reason of STRING_INDEX_DECLINED for a table opened without index support.
inline constexpr const char* STRING_NO_INDEX_SUPPORT = "the table was opened without index support";
// A declined production index that cannot be made again here (the reason
// is one of the two texts below).
inline constexpr const char* STRING_INDEX_NOT_REBUILT = "Index file \"%s\" can not be rebuilt here: %s.";
inline constexpr const char* STRING_INDEX_TAGS_UNREADABLE = "its tags can not be read (%s)";
inline constexpr const char* STRING_TABLE_COLLATION_MISSING = "the table's own language driver gives no collation here (%s)";
// A tag whose header gives no key length and whose expression cannot give it.
inline constexpr const char* STRING_TAG_KEYS_UNKNOWN =
    "Index tag \"%s\" can not be rebuilt: its header does not describe its keys (%s).";
inline constexpr const char* STRING_VALUE_DOES_NOT_FIT =
    "Value %s does not fit in field \"%s\" (width %d, %d decimals).";

}  // namespace dbf
