/*
 * Turns a failure code and printf-style arguments into a reason code, a status, an errno and a
 * finished sentence, and hands these to kv::setReason. Both public functions gather their variable
 * arguments and pass them to setFrom, which uses the enum value as an index into one constant
 * table; they differ only in where the errno comes from. No search is made, so the table must
 * follow the enum's order, and two static_asserts stop the build when it does not.
 */
#include "storage/reasons.h"

#include "port/last_reason.h"

#include <kuvet/status.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace kv::storage {

namespace {

struct ReasonRow {
    StorageReason why;
    int32_t reason; // KUVET_REASON_*
    int32_t status; // KUVET_STATUS_*
    int32_t error;  // errno, unless the caller gives one
    // A printf format whose conversions fix the number, order and types of the arguments: %llu
    // needs an unsigned long long, %zu a size_t, and %.*s an int length before the pointer.
    const char *sentence;
};

using R = StorageReason;
// The first three are statuses, the rest reason codes, all of one type, so a swap in a row still
// compiles. kNotOpened is the status and kNoInput the reason for input that was not opened;
// kWriteFailed is only a status, its reason being spelled out in the rows.
constexpr int32_t kFailed = KUVET_STATUS_FAILED;
constexpr int32_t kNotOpened = KUVET_STATUS_INPUT_NOT_OPENED;
constexpr int32_t kWriteFailed = KUVET_STATUS_WRITE_FAILED;
constexpr int32_t kNotDocument = KUVET_REASON_STORAGE_NOT_DOCUMENT;
constexpr int32_t kUnsupported = KUVET_REASON_STORAGE_UNSUPPORTED;
constexpr int32_t kDamaged = KUVET_REASON_STORAGE_DAMAGED;
constexpr int32_t kNotFound = KUVET_REASON_STORAGE_NOT_FOUND;
constexpr int32_t kBadArgument = KUVET_REASON_BAD_ARGUMENT;
constexpr int32_t kNoInput = KUVET_REASON_INPUT_NOT_OPENED;

// A new reason needs its enumerator and its row at the same position. One reason code can go with
// different statuses: kNoSignature and kEditNoSignature both give kNotDocument, but the first has
// status kFailed and the second kNotOpened. When a sentence's conversions change, the calls that
// pass its reason must change too.
constexpr ReasonRow kStorageSentences[] = {
    {R::kNoRoomForChain, KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM,
     "out of memory: no room for a chain of sectors"},
    {R::kNoRoomForStreamChain, KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM,
     "out of memory: no room for a stream's chain"},
    {R::kNotAnOpenedStorage, kBadArgument, kFailed, 0, "the handle is not an opened storage"},
    {R::kNeitherContainerNorStorage, kBadArgument, kFailed, 0,
     "the handle is neither a container nor an opened storage"},
    {R::kNoStreamNamed, kNotFound, kFailed, 0, "no stream named %s"},
    {R::kNoStorageNamed, kNotFound, kFailed, 0, "no storage named %s"},
    {R::kEntryIsNoStream, kNotFound, kFailed, 0, "entry #%u is no stream of this storage"},
    {R::kEntryIsNoStorage, kNotFound, kFailed, 0, "entry #%u is no storage of this storage"},
    {R::kTypeIsNoEntryType, kBadArgument, kFailed, 0, "type %d is neither a storage nor a stream"},
    {R::kNameLengthIsNoName, kBadArgument, kFailed, 0,
     "a name of %u UTF-16 units is no entry name"},
    {R::kNoEntryOfThatName, kNotFound, kFailed, 0, "no %s of that name in this storage"},
    {R::kShorterThanHeader, kNotDocument, kFailed, 0,
     "not a compound document: the file is shorter than its header"},
    {R::kNoSignature, kNotDocument, kFailed, 0,
     "not a compound document: the file does not start with D0 CF 11 E0 A1 B1 1A E1"},
    {R::kByteOrder, kUnsupported, kFailed, 0, "byte order mark 0x%04X is not 0xFFFE"},
    {R::kSectorShiftSized, kUnsupported, kFailed, 0, "sector shift %u: %llu-byte sectors"},
    {R::kSectorShift, kUnsupported, kFailed, 0, "sector shift %u"},
    {R::kLargeSectorVersion, kUnsupported, kFailed, 0,
     "4096-byte sectors in a document of major version %u, not 4"},
    {R::kMiniSectorShiftSized, kUnsupported, kFailed, 0,
     "mini sector shift %u: %llu-byte mini sectors"},
    {R::kMiniSectorShift, kUnsupported, kFailed, 0, "mini sector shift %u"},
    {R::kCutoff, kUnsupported, kFailed, 0, "mini stream cutoff %u is not 4096"},
    {R::kNoFatSector, kDamaged, kFailed, 0, "the header counts no FAT sector"},
    {R::kFatCount, kDamaged, kFailed, 0,
     "the header counts %u FAT sectors in a file of %llu sectors"},
    {R::kMiniFatCount, kDamaged, kFailed, 0,
     "the header counts %u MiniFAT sectors in a file of %llu sectors"},
    {R::kDifatCount, kDamaged, kFailed, 0,
     "the header counts %u DIFAT sectors in a file of %llu sectors"},
    {R::kFirstFatSectorUnreadable, kDamaged, kFailed, 0,
     "the first FAT sector, %u, cannot be read"},
    {R::kDirectoryNotInFat, kDamaged, kFailed, 0,
     "the directory's first sector, %u, is not in the FAT"},
    {R::kNoRootEntry, kDamaged, kFailed, 0, "the directory holds no root entry"},
    {R::kNoMiniFat, kDamaged, kFailed, 0,
     "stream %s lies in the mini stream, but the document has no MiniFAT"},
    {R::kChainStartsOutside, kDamaged, kFailed, 0,
     "the %s chain of stream %s starts at sector %u, outside the %s"},
    {R::kChainLoops, kDamaged, kFailed, 0, "the %s chain of stream %s loops at sector %u"},
    {R::kChainEndsEarly, kDamaged, kFailed, 0,
     "the %s chain of stream %s ends after %zu of its %llu sectors"},
    {R::kChainLeaves, kDamaged, kFailed, 0,
     "the %s chain of stream %s leaves the %s at sector %u (next 0x%08X)"},
    {R::kMiniSectorBeyond, kDamaged, kFailed, 0,
     "stream %s ends at its byte %llu: its mini sector lies beyond the mini stream"},
    {R::kSectorBeyond, kDamaged, kFailed, 0,
     "stream %s ends at its byte %llu: its sector lies beyond the end of the file"},
    {R::kInterfaceLimit, kUnsupported, kFailed, 0,
     "stream %s holds %llu bytes; the interface's calls read only its first %llu "
     "(qelOpenEntry64 reads it whole)"},
    {R::kPropertySet, kDamaged, kFailed, 0, "property set: %s"},
    {R::kPropertySetSection, kDamaged, kFailed, 0,
     "property set: section %u: %s (at byte %zu of the section)"},
    {R::kPropertySetSectionStart, kDamaged, kFailed, 0,
     "property set: section %u starts at %u, past the stream's %u bytes"},
    {R::kNoFarWrites, KUVET_REASON_WRITE_FAILED, kWriteFailed, 0,
     "the container's I/O procedure cannot write past 2^31 - 1 bytes: it does not take "
     "QEL_IO_WRITE_AT"},
    {R::kNotOpenedForUpdate, kBadArgument, kNotOpened, 0, "not a document opened for update"},
    {R::kOnlyClosingLeft, kBadArgument, kNotOpened, 0,
     "a commit of this document failed: only closing is left"},
    {R::kNoSuchEntry, kNotFound, kNotOpened, 0, "%s: no such entry"},
    {R::kRefused, kBadArgument, kNotOpened, 0, "%s: %s"},
    {R::kNotARegularFile, kNoInput, kNotOpened, EINVAL,
     "%s is not a regular file: only files are changed in place"},
    {R::kCannotOpenForUpdate, kNoInput, kNotOpened, 0, "%s cannot be opened for update: %s"},
    {R::kOpenForUpdateElsewhere, kNoInput, kNotOpened, 0,
     "%s is open for update in another process"},
    {R::kCannotLock, kNoInput, kNotOpened, 0, "%s cannot be locked"},
    {R::kNotWrittenToDisk, KUVET_REASON_WRITE_FAILED, kWriteFailed, 0,
     "the document could not be written to the disk: %s"},
    {R::kVersion3Past2GB, kUnsupported, kWriteFailed, EFBIG,
     "a document of 512-byte sectors (version 3) cannot pass 2 GB"},
    {R::kNotWritten, KUVET_REASON_WRITE_FAILED, kWriteFailed, 0,
     "the document could not be written: %s"},
    {R::kNewDataUnreadable, kNoInput, kNotOpened, 0, "the stream's new data could not be read"},
    {R::kCannotBeEdited, kDamaged, kNotOpened, 0, "the document cannot be edited: %s"},
    {R::kEditNoSignature, kNotDocument, kNotOpened, 0, "not a compound document (no signature)"},
    {R::kEditSectorShift, kUnsupported, kNotOpened, 0,
     "sector shift %u or mini sector layout that cannot be edited"},
    {R::kEditShorterThanHeader, kNotDocument, kNotOpened, 0,
     "not a compound document (shorter than its header)"},
    {R::kNotAnEntryName, kBadArgument, kNotOpened, 0,
     "\"%.*s\" is not an entry name (1 to 31 UTF-16 units of UTF-8, no '/')"},
    {R::kNoStorageOnTheWay, kNotFound, kNotOpened, 0, "%s: no storage on the way to this entry"},
};

// Each row stands at its reason's place.
constexpr bool rowsInOrder() {
    // A row missing in the middle shifts the later ones and is found here: without the row for
    // kNotAnOpenedStorage (2), index 2 would hold kNeitherContainerNorStorage (3). Rows missing at
    // the end go unnoticed, as the loop stops with the table.
    for (size_t i = 0; i < std::size(kStorageSentences); ++i)
        if (static_cast<size_t>(kStorageSentences[i].why) != i)
            return false;
    return true;
}
static_assert(rowsInOrder(), "kStorageSentences: one row per StorageReason, in its order");
// Catches rows missing at the end. It takes kNoStorageOnTheWay as the last enumerator, so a new
// reason goes before it, or this line must name the new last one.
static_assert(std::size(kStorageSentences) == static_cast<size_t>(R::kNoStorageOnTheWay) + 1,
              "kStorageSentences: a row for every StorageReason");

// `args` is used up by the one vsnprintf call and must not be read again; starting and ending it
// stays with the caller.
bool setFrom(StorageReason why, int error, va_list args) {
    // The index is not checked at run time: `why` must be a named enumerator, for which the
    // asserts above guarantee a row.
    const ReasonRow &row = kStorageSentences[static_cast<size_t>(why)];
    // A longer sentence, say one with a long path, is cut to KUVET_REASON_TEXT - 1 characters and
    // still ends in a zero.
    char text[KUVET_REASON_TEXT];
    // The table's sentences are the formats; each caller passes its row's fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::vsnprintf(text, sizeof text, row.sentence, args);
#pragma GCC diagnostic pop
    // The text goes through "%s" because a name in it may contain a percent sign, which would
    // otherwise be read as a conversion. An error of 0 selects the row's errno, so
    // kNotARegularFile then gives EINVAL.
    kv::setReason(row.reason, row.status, error != 0 ? error : row.error, "%s", text);
    return false;
}

} // namespace

bool failBecause(StorageReason why, ...) {
    va_list args;
    va_start(args, why);
    // The 0 leaves the errno to the row, such as ENOMEM for kNoRoomForChain. The result is not
    // returned directly because va_end must run first.
    setFrom(why, 0, args);
    va_end(args);
    return false;
}

bool failBecauseErrno(StorageReason why, int error, ...) {
    va_list args;
    // va_start must name the last parameter before the dots, here `error`, so the sentence's
    // fields are the arguments after it.
    va_start(args, error);
    setFrom(why, error, args);
    va_end(args);
    return false;
}

} // namespace kv::storage
