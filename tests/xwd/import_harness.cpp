/*
 * Loads the library afresh for each test and calls its entry points by name, as a host would.
 * Bytes to import go either to a work file or to a memory block whose handle sits in the host
 * status, and both ways end in ImportPath, which sets up the driver and clears the host's records
 * before ImportFile runs. The setup block is shared by the imports of one test, so an option set
 * on it stays until changed.
 */
#include "xwd/import_harness.h"

#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv::test {

namespace {

const char kFolder[] = KUVET_TEST_DRIVER_FOLDER;

} // namespace

void ImportHarness::SetUp() {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of an import.
    filter = dlopen((std::string(kFolder) + "/libkuvet.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(filter, nullptr) << dlerror();
    driver = new TestDriver(std::string(kFolder) + "/vordel.flt");
    // xCreateSetup is reached through the export table.
    LIBRECORD record{};
    Symbol<void(LIBRECORD *)>("fltLoadPointers")(&record);
    for (int i = 0; i < record.nExports; ++i)
        if (std::string(record.pExports[i].name) == "CreateSetup")
            setup = reinterpret_cast<uintptr_t (*)(intptr_t, intptr_t, intptr_t, intptr_t)>(
                record.pExports[i].address)(0, 0, 0, 0);
    // Catches both a missing CreateSetup export and a call that returned no block.
    ASSERT_NE(setup, 0u);
    interpret.hSetup = setup;
    // The import sees the host status through this pointer, so ImportMemory can change hFileData
    // without touching interpret.
    interpret.lpHostStatus = &host.status;
    host.lastReason = Symbol<int32_t(KUVETREASON *)>("GetLastReason");
    // Process id and test name keep parallel runs off each other's files.
    workFile = std::string(KUVET_TEST_WORK_DIR) + "/import-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xwd";
}

// GoogleTest calls this even when SetUp stopped early, hence the checks. The block is freed by the
// library's own function, so that must come before dlclose.
void ImportHarness::TearDown() {
    if (setup != 0)
        Symbol<uintptr_t(uintptr_t)>("GlobalFree")(setup);
    delete driver;
    if (filter != nullptr)
        dlclose(filter);
    std::remove(workFile.c_str());
}

void ImportHarness::SetExtended(bool on) {
    const uint32_t value = on ? 1 : 0;
    Symbol<int32_t(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t)>("xEscapeSetup")(
        setup, kExtendedFormatsOption, 4, reinterpret_cast<intptr_t>(&value), 0, 0);
}

int32_t ImportHarness::ImportPath(const std::string &path, const TESTDRIVERCONFIG &config) {
    // Applied on each import, so a failure configured for one case does not carry over.
    driver->configure(config);
    host.calls.clear();
    host.errorReasons.clear();
    using ImportFn = int32_t(intptr_t, const char *, const char *, const char *, INTERPRETSTRUCT *);
    return Symbol<ImportFn>("ImportFile")(0, "ppm", "out.ppm", path.c_str(), &interpret);
}

int32_t ImportHarness::ImportBytes(const std::vector<uint8_t> &file,
                                   const TESTDRIVERCONFIG &config) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // import opens it.
    std::ofstream(workFile, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return ImportPath(workFile, config);
}

int32_t ImportHarness::ImportMemory(const std::vector<uint8_t> &file,
                                    const TESTDRIVERCONFIG &config) {
    // The memory-image form: the bytes, then one end marker.
    const auto size = static_cast<uint32_t>(file.size() + 1);
    const uintptr_t handle = Symbol<uintptr_t(uint32_t, uint32_t)>("GlobalAlloc")(66, size);
    auto *data = static_cast<uint8_t *>(Symbol<void *(uintptr_t)>("GlobalLock")(handle));
    std::copy(file.begin(), file.end(), data);
    data[file.size()] = 0xFF;
    Symbol<int32_t(uintptr_t)>("GlobalUnlock")(handle);
    host.status.hFileData = handle;
    const int32_t status = ImportPath("", config);
    // Cleared before the block is freed, so no later import finds a dead handle.
    host.status.hFileData = 0;
    Symbol<uintptr_t(uintptr_t)>("GlobalFree")(handle);
    return status;
}

std::vector<std::string> ImportHarness::Calls(const std::string &name) const {
    std::vector<std::string> out;
    // The name must fill the line or be followed by a space: "BeginPicture" does not match
    // "BeginPictureBody", but a name may include leading arguments.
    for (const std::string &line : driver->lines())
        if (line == name || line.rfind(name + " ", 0) == 0)
            out.push_back(line);
    return out;
}

int ImportHarness::IndexOf(const std::string &name) const {
    const std::vector<std::string> lines = driver->lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == name || lines[i].rfind(name + " ", 0) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace kv::test
