/* kuvet_test_host LIBRARY [--list]
 *
 * Loads the filter like a real host and walks every entry of its export
 * table.  The program exports functions named like the library's own
 * (LoadString, kuvet, stricmp, message, GlobalLock), so a library whose
 * internal calls could be captured by its host fails here.  Exit 0 when
 * every check holds. */
#include "test_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Counts calls that landed in any of the five functions below. main requires it to be zero once
   the walk is over. */
static int captured;
static void *library; /* where a captured GlobalLock forwards, to fail cleanly */

/* Same names and signatures as the library's; none must ever run. */
int16_t LoadString(uintptr_t instance, int32_t id, char *buffer, int32_t size) {
    (void)instance, (void)id;
    ++captured;
    /* "HOST" needs five bytes with its terminator, hence size > 4. The text differs from the real
       "FILE" default, so a captured call also shows up in the setup block that walk inspects. */
    if (size > 4)
        strcpy(buffer, "HOST");
    return 4;
}
int32_t kuvet(FILTERCONTEXT *context) {
    (void)context;
    ++captured;
    /* walk compares ImportFile's result with this number to tell this function from the library's
       own. */
    return 4242;
}
int stricmp(const char *a, const char *b) {
    (void)a, (void)b;
    ++captured;
    return 0;
}
void message(FILTERCONTEXT *context, int32_t code, int32_t count, const intptr_t *words) {
    (void)context, (void)code, (void)count, (void)words;
    ++captured;
}
void *GlobalLock(uintptr_t handle) {
    ++captured;
    void *(*real)(uintptr_t);
    /* The lookup goes through the library's handle, so it finds the library's GlobalLock and not
       this function, which would otherwise call itself. */
    void *symbol = dlsym(library, "GlobalLock");
    /* ISO C defines no conversion from void * to a function pointer, so the pointer's bytes are
       copied instead. */
    memcpy(&real, &symbol, sizeof real);
    return real(handle);
}

static int failures;

/* A failed check is reported and counted but does not stop the run, so one run can show several
   failures. main turns the count into the exit code. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "kuvet_test_host: FAILED: %s\n", what);
        ++failures;
    }
}

static void list(const TestHost *host) {
    printf("version 0x%08X\n", (unsigned)host->QELGetFilterVersion());
    for (int i = 0; i < host->record.nExports; ++i)
        printf("%-20s %u\n", host->record.pExports[i].name,
               (unsigned)host->record.pExports[i].ordinal);
}

/* Goes through the entries in the order a host would use them: version, create, set an option,
   import, file info, destroy. The same setup block serves all the steps between create and
   destroy, so later checks build on earlier ones. */
static void walk(const TestHost *host) {
    check(host->record.nExports == KUVET_EXPORT_COUNT, "eight export records");
    check(host->QELGetFilterVersion() == KUVET_FILTER_VERSION, "version 0x07000007");
    /* The lookup result is used without a null check because test_host_open has already refused a
       table that lacks EscapeSetup. */
    check(test_host_find(host, "EscapeSetup")->address != test_host_symbol(host, "EscapeSetup"),
          "table entry EscapeSetup is xEscapeSetup, not the symbol EscapeSetup");
    check(host->EditSetup(1, 2, 3) == 0, "EditSetup returns 0");

    const uintptr_t setup = host->CreateSetup(0, 0, 0, 0);
    check(setup != 0, "CreateSetup makes a block");
    /* The remaining checks all use the block, so there is nothing left to test without one. */
    if (setup == 0)
        return;
    void *(*lock)(uintptr_t);
    void *symbol = test_host_symbol(host, "GlobalLock");
    memcpy(&lock, &symbol, sizeof lock);
    /* This pointer is kept through EscapeSetup and ImportFile, so the checks after those calls see
       what the library wrote into the block. It must not be used after DestroySetup. */
    const SETUPBLOCK *block = (const SETUPBLOCK *)lock(setup);
    check(block->context.dwSignature == KUVET_SETUP_SIGNATURE, "setup signature");
    check(strcmp(block->context.szSettingsSource, "FILE") == 0,
          "defaults came from the library's own LoadString");

    const uint32_t seven = 7;
    check(host->EscapeSetup(setup, KUVET_OPTION_HOST_IO_PARAM, 4, (intptr_t)&seven, 0, 0) == 0 &&
              block->options.dwHostIOParam == 7,
          "EscapeSetup 82 stores the value");

    StatusLog log;
    /* Zeroing sets both canned answers to 0 and makes the first recorded call go to index 0.
       test_host_interpret does not clear the log itself. */
    memset(&log, 0, sizeof log);
    HOSTSTATUS status;
    INTERPRETSTRUCT interpret;
    test_host_interpret(&interpret, &status, &log, setup);
    const int32_t result =
        host->ImportFile(0, "trace", "/dev/null", "/nonexistent/kuvet-test-host.xwd", &interpret);
    check(result != 0, "importing a missing file fails");
    check(result != 4242, "ImportFile ran the library's own import driver");
    check(strcmp(block->context.szFileName, "/nonexistent/kuvet-test-host.xwd") == 0,
          "ImportFile filled the context");

    FILEINFO info;
    memset(&info, 0, sizeof info);
    /* The record goes in with its own size filled in and everything else zero. */
    info.lSize = (int32_t)sizeof info;
    check(host->GetFileInfo("/nonexistent/kuvet-test-host.xwd", &info, 0, NULL) != 0,
          "GetFileInfo of a missing file fails");

    check(host->DestroySetup(setup) == 0, "DestroySetup frees the block");
    check(host->DestroySetup(0) == KUVET_STATUS_BAD_SETUP, "DestroySetup(0) is -7");
}

/* Returns 2 for a missing argument, 1 when the library does not load or a check failed, and 0
   otherwise. */
int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kuvet_test_host LIBRARY [--list]\n");
        return 2;
    }
    TestHost host;
    char error[512];
    if (test_host_open(&host, argv[1], error, (int)sizeof error) != 0) {
        fprintf(stderr, "kuvet_test_host: %s\n", error);
        return 1;
    }
    /* Set before walk, because the GlobalLock above needs the handle to forward a captured call. */
    library = host.library;
    if (argc > 2 && strcmp(argv[2], "--list") == 0)
        list(&host);
    walk(&host);
    /* test_host_open leaves szDLLName alone when the path does not fit the buffer, so a path that
       long is not held against the library. */
    check(strcmp(host.szDLLName, argv[1]) == 0 || strlen(argv[1]) >= KUVET_PATH_BUFFER,
          "szDLLName holds the loaded path");
    /* Tested last, so that calls made during the whole walk are counted. */
    check(captured == 0, "no call of the library reached the host's functions of the same names");
    test_host_close(&host);
    if (failures == 0)
        printf("kuvet_test_host: all entries answered\n");
    return failures == 0 ? 0 : 1;
}
