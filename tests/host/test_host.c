/* The test host's loader and status procedure. */
#include "test_host.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef void (*LoadPointersProc)(LIBRECORD *);

/* Compares names exactly, case included, and returns the first match. The result points into the
   table the library supplied, so use it only while the library is open. */
const EXPORTENTRY *test_host_find(const TestHost *host, const char *name) {
    for (int i = 0; i < host->record.nExports; ++i)
        if (strcmp(host->record.pExports[i].name, name) == 0)
            return &host->record.pExports[i];
    return NULL;
}

/* A search by handle covers the library and its dependencies but not the program that loaded it. A
   program function of the same name is therefore never returned in place of the library's. */
void *test_host_symbol(const TestHost *host, const char *name) {
    return dlsym(host->library, name);
}

static void *entry(const TestHost *host, const char *name, char *error, int errorSize) {
    const EXPORTENTRY *e = test_host_find(host, name);
    if (e == NULL && error != NULL)
        snprintf(error, (size_t)errorSize, "export table has no entry \"%s\"", name);
    return e != NULL ? e->address : NULL;
}

/* Function pointers travel as void * through the table; POSIX guarantees
 * the round trip. */
#define ENTRY(field, name)                                                                         \
    do {                                                                                           \
        void *address = entry(host, name, error, errorSize);                                       \
        if (address == NULL)                                                                       \
            goto fail;                                                                             \
        memcpy(&host->field, &address, sizeof address);                                            \
    } while (0)

/* Opens the library, lets it fill the record, then binds the fields from the table by name. Once
   dlopen has succeeded, failures leave through the fail label so that the handle is released. */
int test_host_open(TestHost *host, const char *path, char *error, int errorSize) {
    memset(host, 0, sizeof *host);
    /* RTLD_NOW resolves function references here, so an unresolved one fails the open instead of a
       later call. RTLD_LOCAL keeps the library's symbols from serving objects loaded afterwards. */
    host->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (host->library == NULL) {
        if (error != NULL)
            snprintf(error, (size_t)errorSize, "%s", dlerror());
        return -1;
    }
    void *symbol = dlsym(host->library, "fltLoadPointers");
    LoadPointersProc load;
    memcpy(&load, &symbol, sizeof load);
    if (load == NULL) {
        if (error != NULL)
            snprintf(error, (size_t)errorSize, "no fltLoadPointers");
        goto fail;
    }
    /* Filled in before the call, so fltLoadPointers receives the handle in the record. */
    host->record.hLib = host->library;
    load(&host->record);
    /* Each ENTRY jumps to fail at the first name it cannot bind. They must follow load, which
       supplies the table they search. */
    ENTRY(ImportFile, "ImportFile");
    ENTRY(CreateSetup, "CreateSetup");
    ENTRY(DestroySetup, "DestroySetup");
    ENTRY(EditSetup, "EditSetup");
    ENTRY(EscapeSetup, "EscapeSetup");
    ENTRY(QELGetFilterVersion, "QELGetFilterVersion");
    ENTRY(GetFileInfo, "GetFileInfo");
    /* Bound before the path is recorded, since that step reads and writes through this pointer.
       The strict length test leaves room for the terminating zero. */
    ENTRY(szDLLName, "szDLLName");
    /* A loader records the path it loaded, once, when it differs. */
    if (strcmp(host->szDLLName, path) != 0 && strlen(path) < KUVET_PATH_BUFFER)
        strcpy(host->szDLLName, path);
    return 0;
fail:
    dlclose(host->library);
    /* Clearing the handle keeps a later test_host_close from closing the library a second time. */
    host->library = NULL;
    return -1;
}

void test_host_close(TestHost *host) {
    if (host->library != NULL)
        dlclose(host->library);
    /* Clears the entry pointers too, since they lead into code that may now be unmapped. */
    memset(host, 0, sizeof *host);
}

intptr_t test_host_status(intptr_t hostValue, intptr_t kind, intptr_t code, intptr_t p1,
                          intptr_t p2, intptr_t p3, intptr_t p4) {
    StatusLog *log = (StatusLog *)hostValue;
    /* Calls beyond the 256th are counted but not stored, so count can exceed the array. A reader
       of calls must limit its index to both. */
    if (log->count < TEST_HOST_MAX_CALLS) {
        StatusCall *call = &log->calls[log->count];
        call->kind = kind;
        call->code = code;
        call->p1 = p1;
        call->p2 = p2;
        call->p3 = p3;
        /* words is written only when p4 is not zero, so check hasBlock before reading it. The
           block is copied because its owner may reuse it after the call; p4 must point to at least
           ten words. */
        call->hasBlock = p4 != 0;
        if (p4 != 0)
            memcpy(call->words, (const void *)p4, sizeof call->words);
    }
    ++log->count;
    /* These two questions get the answers the test put in the log; every other call gets 0. */
    if (kind == 0 && code == 0)
        return log->pollAnswer;
    if (kind == 2 && code == 61)
        return log->confirmAnswer;
    return 0;
}

/* Links interpret to status and status to log by address. The caller owns all three and must keep
   them alive while the filter uses interpret. */
void test_host_interpret(INTERPRETSTRUCT *interpret, HOSTSTATUS *status, StatusLog *log,
                         uintptr_t setup) {
    memset(interpret, 0, sizeof *interpret);
    memset(status, 0, sizeof *status);
    status->dwStatusParam = (intptr_t)log;
    status->pfnStatus = test_host_status;
    interpret->hSetup = setup;
    interpret->lpHostStatus = status;
}
