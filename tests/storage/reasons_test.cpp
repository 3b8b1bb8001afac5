// The storage layer's reasons from its one table: a row's code, status and
// errno with its sentence filled in, a caller's errno in place of the row's,
// and the first reason of a call kept.
#include "port/last_reason.h"
#include "storage/reasons.h"

#include <kuvet/filter.h>
#include <kuvet/status.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using kv::storage::failBecause;
using kv::storage::failBecauseErrno;
using kv::storage::StorageReason;

// Returns a copy of the reason now in force, so it has to be called before the scope that holds it
// ends.
KUVETREASON Reason() {
    KUVETREASON reason{};
    GetLastReason(&reason);
    return reason;
}

TEST(StorageReasons, ARowGivesItsCodeStatusErrnoAndSentence) {
    // The fail member is a plain function pointer, so each lambda must carry its arguments inside
    // it and capture nothing.
    struct Case {
        const char *name;
        bool (*fail)();
        int32_t reason, status, error;
        const char *sentence;
    };
    // The errno is 0 where neither the row nor the caller gives one. In the last case the width 3
    // goes before the string and cuts "abcdef" to "abc".
    const Case cases[] = {
        {"fields filled", [] { return failBecause(StorageReason::kFatCount, 7u, 3ull); },
         KUVET_REASON_STORAGE_DAMAGED, KUVET_STATUS_FAILED, 0,
         "the header counts 7 FAT sectors in a file of 3 sectors"},
        {"the row's errno", [] { return failBecause(StorageReason::kNoRoomForChain); },
         KUVET_REASON_NO_MEMORY, KUVET_STATUS_NO_MEMORY, ENOMEM,
         "out of memory: no room for a chain of sectors"},
        {"the caller's errno",
         [] { return failBecauseErrno(StorageReason::kCannotLock, EWOULDBLOCK + 1, "d.cfb"); },
         KUVET_REASON_INPUT_NOT_OPENED, KUVET_STATUS_INPUT_NOT_OPENED, EWOULDBLOCK + 1,
         "d.cfb cannot be locked"},
        {"a field of given width",
         [] { return failBecause(StorageReason::kNotAnEntryName, 3, "abcdef"); },
         KUVET_REASON_BAD_ARGUMENT, KUVET_STATUS_INPUT_NOT_OPENED, 0,
         "\"abc\" is not an entry name (1 to 31 UTF-16 units of UTF-8, no '/')"},
    };
    for (const Case &c : cases) {
        // A new scope for each case, since the first reason of a call is the one kept: without it,
        // later cases would still read the first case's sentence.
        kv::ReasonScope scope;
        // Failing always returns false here, which lets a caller return the failure directly.
        EXPECT_FALSE(c.fail()) << c.name;
        EXPECT_EQ(Reason().nReason, c.reason) << c.name;
        EXPECT_EQ(Reason().nStatus, c.status) << c.name;
        EXPECT_EQ(Reason().nErrno, c.error) << c.name;
        EXPECT_STREQ(Reason().szText, c.sentence) << c.name;
    }
}

TEST(StorageReasons, TheFirstReasonOfACallStays) {
    kv::ReasonScope scope;
    failBecause(StorageReason::kNoRootEntry);
    // This second failure comes within the same scope, so its sentence must not replace the one
    // before.
    failBecause(StorageReason::kNoStorageNamed, "S");
    EXPECT_STREQ(Reason().szText, "the directory holds no root entry");
}

} // namespace
