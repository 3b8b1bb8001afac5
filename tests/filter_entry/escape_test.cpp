// xEscapeSetup's option codes and the generic EscapeSetup.
#include "loaded_filter.h"

#include <vector>

namespace {

// Drives a setup block's options area through the escape entry with one shared table of cases, and
// compares whole-block byte snapshots so that a stray write anywhere in the block shows up. The
// same table is then run against handle 0 and against a block without the signature, where nothing
// may change. The entry returns 0 in each of these situations, so the return value never tells
// whether an option was taken; only the bytes do. The function here serves for its address alone,
// as a value to store.
intptr_t someProcedure(intptr_t, int32_t, intptr_t, intptr_t) {
    return 0;
}
const intptr_t kProcedure = reinterpret_cast<intptr_t>(&someProcedure);
// Codes 82 and 83 take the address of a 32-bit value, where 81 takes the value in data itself, so
// these two numbers need storage that lasts through the calls.
const uint32_t kSeven = 7, kOne = 1;
const intptr_t kAddressOfSeven = reinterpret_cast<intptr_t>(&kSeven);
const intptr_t kAddressOfOne = reinterpret_cast<intptr_t>(&kOne);

struct EscapeCase {
    const char *what;
    int32_t code, length;
    intptr_t data;
    // The options area afterwards; every other byte of the block is unchanged.
    intptr_t hostIO;
    uint32_t hostIOParam, extendedFormats;
};

// Each row starts from a cleared options area, so its last three columns are the complete expected
// result. Code 82 with length 4 and the address of 7 gives 0, 7, 0; the same call with length 2
// gives three zeros.
const EscapeCase kCases[] = {
    {"81 sets the I/O procedure to data itself", 81, 4, kProcedure, kProcedure, 0, 0},
    {"81 with another length does nothing", 81, 8, kProcedure, 0, 0, 0},
    {"81 with length 0 does nothing", 81, 0, kProcedure, 0, 0, 0},
    {"82 stores the value at data", 82, 4, kAddressOfSeven, 0, 7, 0},
    {"82 with another length does nothing", 82, 2, kAddressOfSeven, 0, 0, 0},
    {"82 with a null address does nothing", 82, 4, 0, 0, 0, 0},
    {"83 stores the extended-formats switch", 83, 4, kAddressOfOne, 0, 0, 1},
    {"83 with another length does nothing", 83, 8, kAddressOfOne, 0, 0, 0},
    {"83 with a null address does nothing", 83, 4, 0, 0, 0, 0},
    {"an unknown code goes to EscapeSetup", 99, 4, kAddressOfSeven, 0, 0, 0},
    {"the store code 42 goes to EscapeSetup", 42, 24, kAddressOfSeven, 0, 0, 0},
    {"a negative code goes to EscapeSetup", -81, 4, kProcedure, 0, 0, 0},
};

class EscapeSetup : public SetupFixture {
  protected:
    std::vector<uint8_t> snapshot() {
        const auto *bytes = static_cast<const uint8_t *>(lock(setup));
        return {bytes, bytes + sizeof(SETUPBLOCK)};
    }
};

TEST_F(EscapeSetup, EveryOptionCase) {
    for (const EscapeCase &c : kCases) {
        SCOPED_TRACE(c.what);
        SETUPBLOCK *b = block(setup);
        std::memset(&b->options, 0, sizeof b->options);
        std::vector<uint8_t> expected = snapshot();
        FILTEROPTIONS wanted = {};
        wanted.pfnHostIO = reinterpret_cast<QELIOPROC>(c.hostIO);
        wanted.dwHostIOParam = c.hostIOParam;
        wanted.dwExtendedFormats = c.extendedFormats;
        // Patching only the options inside the earlier copy makes one comparison prove both the
        // new values and that the rest of the block held still.
        std::memcpy(expected.data() + offsetof(SETUPBLOCK, options), &wanted, sizeof wanted);

        EXPECT_EQ(host.EscapeSetup(setup, c.code, c.length, c.data, 11, 12), 0);
        EXPECT_EQ(snapshot(), expected);
    }
}

TEST_F(EscapeSetup, OptionsHoldUntilChangedAndEightyOneWithZeroClears) {
    EXPECT_EQ(host.EscapeSetup(setup, 81, 4, kProcedure, 0, 0), 0);
    EXPECT_EQ(host.EscapeSetup(setup, 82, 4, kAddressOfSeven, 0, 0), 0);
    EXPECT_EQ(host.EscapeSetup(setup, 83, 4, kAddressOfOne, 0, 0), 0);
    EXPECT_EQ(host.EscapeSetup(setup, 99, 4, 0, 0, 0), 0);
    const FILTEROPTIONS &options = block(setup)->options;
    EXPECT_EQ(reinterpret_cast<intptr_t>(options.pfnHostIO), kProcedure);
    EXPECT_EQ(options.dwHostIOParam, 7u);
    EXPECT_EQ(options.dwExtendedFormats, 1u);
    // A zero is stored under code 81 because data is the value itself; under 82 and 83 a zero is a
    // null address and is ignored.
    EXPECT_EQ(host.EscapeSetup(setup, 81, 4, 0, 0, 0), 0);
    EXPECT_EQ(options.pfnHostIO, nullptr);
    EXPECT_EQ(options.dwHostIOParam, 7u);
}

TEST_F(EscapeSetup, HandleZeroAndForeignBlocksChangeNothing) {
    for (const EscapeCase &c : kCases)
        EXPECT_EQ(host.EscapeSetup(0, c.code, c.length, c.data, 0, 0), 0) << c.what;

    // A block without the signature: its own bytes are never touched.
    const uintptr_t foreign = alloc(sizeof(SETUPBLOCK));
    auto *bytes = static_cast<uint8_t *>(lock(foreign));
    std::memset(bytes, 0x5A, sizeof(SETUPBLOCK));
    for (const EscapeCase &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.EscapeSetup(foreign, c.code, c.length, c.data, 0, 0), 0);
        for (size_t i = 0; i < sizeof(SETUPBLOCK); ++i)
            ASSERT_EQ(bytes[i], 0x5A) << "byte " << i;
    }
    release(foreign);

    // A block too small to hold the options is not a setup block either.
    const uintptr_t small = alloc(8);
    auto *word = static_cast<uint32_t *>(lock(small));
    // The signature is right, so the refusal has to come from the block's size.
    word[0] = KUVET_SETUP_SIGNATURE;
    word[1] = 0;
    EXPECT_EQ(host.EscapeSetup(small, 82, 4, kAddressOfSeven, 0, 0), 0);
    EXPECT_EQ(word[1], 0u);
    release(small);
}

TEST_F(EscapeSetup, GenericEscapeDoesNothing) {
    auto generic =
        symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("EscapeSetup");
    // Code 82 with these arguments stores 7 through host.EscapeSetup; the function found by symbol
    // is a different one and must leave the block as it was.
    const std::vector<uint8_t> before = snapshot();
    for (int32_t code : {42, 43, 81, 82, 83, 99})
        EXPECT_EQ(generic(setup, code, 4, kAddressOfSeven, 0, 0), 0) << code;
    EXPECT_EQ(snapshot(), before);
}

} // namespace
