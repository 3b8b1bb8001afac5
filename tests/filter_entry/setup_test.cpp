// Setup blocks: creation with defaults, destruction, the settings hooks.
#include "loaded_filter.h"

namespace {

using SetupBlock = LoadedFilter;

// The whole struct is zeroed before any field is set, so padding and unused characters after each
// string have known values. That is what lets the test below compare the block byte by byte.
SETUPBLOCK expectedNewBlock() {
    SETUPBLOCK expected;
    std::memset(&expected, 0, sizeof expected);
    expected.context.dwSignature = 0xFFEEDDCCu;
    std::strcpy(expected.context.szSettingsName, "kuvet.0");
    std::strcpy(expected.context.szSettingsSource, "FILE");
    return expected;
}

// The global block's size is checked before the loop, which reads sizeof(SETUPBLOCK) bytes from
// it. The 24 bytes past the context are the options, the same figure GetOptionsSize must return
// further down.
TEST_F(SetupBlock, NewBlockHoldsExactlySignatureDefaultsAndZeros) {
    const uintptr_t setup = host.CreateSetup(1, 2, 3, 4);
    ASSERT_NE(setup, 0u);
    EXPECT_EQ(symbol<uint32_t(uintptr_t)>("GlobalSize")(setup), sizeof(SETUPBLOCK));
    EXPECT_EQ(sizeof(SETUPBLOCK), sizeof(FILTERCONTEXT) + 24);
    const SETUPBLOCK expected = expectedNewBlock();
    const auto *bytes = static_cast<const uint8_t *>(lock(setup));
    const auto *want = reinterpret_cast<const uint8_t *>(&expected);
    // Comparing in a loop rather than with memcmp makes a failure name the offset of the first
    // wrong byte.
    for (size_t i = 0; i < sizeof expected; ++i)
        ASSERT_EQ(bytes[i], want[i]) << "byte " << i;
    EXPECT_EQ(host.DestroySetup(setup), 0);
}

TEST_F(SetupBlock, BlocksAreIndependent) {
    const uintptr_t a = host.CreateSetup(0, 0, 0, 0), b = host.CreateSetup(0, 0, 0, 0);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    const uint32_t nine = 9;
    // The option value travels by address with its size, 4, so nine has to be alive during the
    // call.
    host.EscapeSetup(a, KUVET_OPTION_HOST_IO_PARAM, 4, reinterpret_cast<intptr_t>(&nine), 0, 0);
    EXPECT_EQ(block(a)->options.dwHostIOParam, 9u);
    EXPECT_EQ(block(b)->options.dwHostIOParam, 0u);
    EXPECT_EQ(host.DestroySetup(a), 0);
    EXPECT_EQ(host.DestroySetup(b), 0);
}

TEST_F(SetupBlock, DestroyRefusesOnlyHandlesThatDoNotLock) {
    EXPECT_EQ(host.DestroySetup(0), -7);
    // The signature is not checked: any block that locks is freed.
    const uintptr_t plain = alloc(16);
    // This call also releases the block, so the test needs no other cleanup.
    EXPECT_EQ(host.DestroySetup(plain), 0);
}

TEST_F(SetupBlock, EditSetupHasNothingToEdit) {
    EXPECT_EQ(host.EditSetup(0, 0, 0), 0);
    EXPECT_EQ(host.EditSetup(-1, 12345, INTPTR_MAX), 0);
}

TEST_F(SetupBlock, DefaultsRestoreTheSettingsFieldsOnly) {
    const uintptr_t setup = host.CreateSetup(0, 0, 0, 0);
    ASSERT_NE(setup, 0u);
    // The reference points into the block itself, so it is valid only until DestroySetup at the
    // end.
    FILTERCONTEXT &context = block(setup)->context;
    // Each field starts with a value other than its default, so a reset that skipped one would
    // show. szSettingsText2 is the control that must come through unchanged.
    std::strcpy(context.szSettingsName, "other");
    std::strcpy(context.szSettingsText1, "text");
    std::strcpy(context.szSettingsSource, "PROFILE");
    context.dwImportFlags = 5;
    context.dwSettingsFlags = 6;
    std::strcpy(context.szSettingsText2, "kept");
    EXPECT_EQ(symbol<int32_t(FILTERCONTEXT *)>("xUseDefaultSettings")(&context), 1);
    EXPECT_STREQ(context.szSettingsName, "kuvet.0");
    EXPECT_STREQ(context.szSettingsText1, "");
    EXPECT_STREQ(context.szSettingsSource, "FILE");
    EXPECT_EQ(context.dwImportFlags, 0u);
    EXPECT_EQ(context.dwSettingsFlags, 0u);
    EXPECT_STREQ(context.szSettingsText2, "kept");
    EXPECT_EQ(symbol<int32_t(FILTERCONTEXT *)>("SetOptions")(&context), 1);
    EXPECT_EQ(symbol<uint32_t()>("GetOptionsSize")(), 24u);
    EXPECT_EQ(host.DestroySetup(setup), 0);
}

} // namespace
