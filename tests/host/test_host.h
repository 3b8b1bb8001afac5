/* A host for tests: loads libkuvet.so the way a real host does (dlopen,
 * fltLoadPointers, entries by name from the export table) and records what
 * the filter tells it through the status procedure. */
#ifndef KUVET_TESTS_HOST_TEST_HOST_H
#define KUVET_TESTS_HOST_TEST_HOST_H

#include <kuvet/filter.h>
#include <kuvet/types.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*ImportFileProc)(intptr_t, const char *, const char *, const char *,
                                  INTERPRETSTRUCT *);
typedef uintptr_t (*CreateSetupProc)(intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t (*DestroySetupProc)(uintptr_t);
typedef int32_t (*EditSetupProc)(intptr_t, intptr_t, intptr_t);
typedef int32_t (*EscapeSetupProc)(uintptr_t, int32_t, int32_t, intptr_t, intptr_t, intptr_t);
typedef uint32_t (*GetFilterVersionProc)(void);
typedef int32_t (*GetFileInfoProc)(const char *, FILEINFO *, intptr_t, QELIOPROC);

typedef struct TestHost {
    void *library;
    LIBRECORD record; /* as fltLoadPointers filled it */
    /* The eight entries of the export table. */
    ImportFileProc ImportFile;
    CreateSetupProc CreateSetup;
    DestroySetupProc DestroySetup;
    EditSetupProc EditSetup;
    EscapeSetupProc EscapeSetup;
    GetFilterVersionProc QELGetFilterVersion;
    GetFileInfoProc GetFileInfo;
    char *szDLLName;
} TestHost;

/* Loads the library at path.  Returns 0, or -1 with a message in error
 * (when error is not null) when the library or one of the eight entries is
 * missing. */
int test_host_open(TestHost *host, const char *path, char *error, int errorSize);
void test_host_close(TestHost *host);

/* The record named exactly `name` in the export table, or null. */
const EXPORTENTRY *test_host_find(const TestHost *host, const char *name);
/* Any other exported symbol, by dlsym. */
void *test_host_symbol(const TestHost *host, const char *name);

/* One call of the status procedure. */
typedef struct StatusCall {
    intptr_t kind, code, p1, p2, p3;
    int hasBlock;
    intptr_t words[10]; /* the argument block p4 pointed to */
} StatusCall;

/* A status procedure's host value: what it answers and what it saw. */
#define TEST_HOST_MAX_CALLS 256
typedef struct StatusLog {
    intptr_t pollAnswer;    /* answer to progress polls (kind 0, code 0) */
    intptr_t confirmAnswer; /* answer to the stop confirmation (kind 2, code 61) */
    int count;              /* every call, also those past the array */
    StatusCall calls[TEST_HOST_MAX_CALLS];
} StatusLog;

/* HOSTSTATUSPROC whose host value is a StatusLog address. */
intptr_t test_host_status(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t p2,
                          intptr_t p3, intptr_t p4);

/* Host status record and interpret structure wired to a StatusLog. */
void test_host_interpret(INTERPRETSTRUCT *interpret, HOSTSTATUS *status, StatusLog *log,
                         uintptr_t setup);

#ifdef __cplusplus
}
#endif

#endif
