// The storage layer's failure reasons: every sentence the reader, the writer
// and the editor give, with its reason code and status, in one table
// (reasons.cpp), the storage code space's as kStatusSentences is the
// statuses'.  A failure is one statement:
//     return failBecause(StorageReason::kNoRootEntry);
#ifndef KUVET_STORAGE_REASONS_H
#define KUVET_STORAGE_REASONS_H

#include <cstdint>

namespace kv::storage {

enum class StorageReason : uint8_t {
    // memory
    kNoRoomForChain,
    kNoRoomForStreamChain,
    // handles and names
    kNotAnOpenedStorage,
    kNeitherContainerNorStorage,
    kNoStreamNamed,
    kNoStorageNamed,
    kEntryIsNoStream,
    kEntryIsNoStorage,
    kTypeIsNoEntryType,
    kNameLengthIsNoName,
    kNoEntryOfThatName,
    // the header
    kShorterThanHeader,
    kNoSignature,
    kByteOrder,
    kSectorShiftSized,
    kSectorShift,
    kLargeSectorVersion,
    kMiniSectorShiftSized,
    kMiniSectorShift,
    kCutoff,
    kNoFatSector,
    kFatCount,
    kMiniFatCount,
    kDifatCount,
    // tables, the directory, chains
    kFirstFatSectorUnreadable,
    kDirectoryNotInFat,
    kNoRootEntry,
    kNoMiniFat,
    kChainStartsOutside,
    kChainLoops,
    kChainEndsEarly,
    kChainLeaves,
    kMiniSectorBeyond,
    kSectorBeyond,
    kInterfaceLimit,
    // property sets
    kPropertySet,
    kPropertySetSection,
    kPropertySetSectionStart,
    // writing
    kNoFarWrites,
    // the editor
    kNotOpenedForUpdate,
    kOnlyClosingLeft,
    kNoSuchEntry,
    kRefused,
    kNotARegularFile,
    kCannotOpenForUpdate,
    kOpenForUpdateElsewhere,
    kCannotLock,
    kNotWrittenToDisk,
    kVersion3Past2GB,
    kNotWritten,
    kNewDataUnreadable,
    kCannotBeEdited,
    kEditNoSignature,
    kEditSectorShift,
    kEditShorterThanHeader,
    kNotAnEntryName,
    kNoStorageOnTheWay,
};

// Sets the thread's reason (unless one is set already, as kv::setReason
// does) to the row of `why`, its sentence's fields filled from the
// arguments, and returns false.
bool failBecause(StorageReason why, ...);
// As failBecause, with the errno `error` in place of the row's own.
bool failBecauseErrno(StorageReason why, int error, ...);

} // namespace kv::storage

#endif
