/* xwd_host: a complete small host of the kuvet filter.
 *
 *   xwd_host IN.xwd OUT.ppm     describe IN, then convert it to OUT (PPM)
 *
 * It loads libkuvet.so by an absolute path fixed when it was built
 * (KUVET_LIBDIR, e.g. pkg-config's libdir), never by a bare name through the
 * loader's search, which would take whatever library of that name the
 * environment or the current directory offers.  It sets up the interpret
 * structure and a status procedure, calls GetFileInfo and ImportFile, and
 * prints the library's own reason when a call fails (GetLastReason).
 *
 * Exit status: 0 done, 1 the file could not be described or converted, 2
 * usage error or no filter. */
#include <kuvet/device.h>
#include <kuvet/filter.h>
#include <kuvet/status.h>
#include <kuvet/types.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef KUVET_LIBDIR
#error "build with -DKUVET_LIBDIR=\"/absolute/folder/of/libkuvet.so\""
#endif

/* What the host takes from the library: the export table's entries by name,
 * the other functions by symbol. */
struct filter {
    void *library;
    uintptr_t (*createSetup)(intptr_t, intptr_t, intptr_t, intptr_t);
    int32_t (*destroySetup)(uintptr_t);
    int32_t (*importFile)(intptr_t, const char *, const char *, const char *, INTERPRETSTRUCT *);
    int32_t (*getFileInfo)(const char *, FILEINFO *, intptr_t, QELIOPROC);
    int32_t (*getLastReason)(KUVETREASON *);
};

/* The entry of the export table that fltLoadPointers hands out. */
static void *exportEntry(const LIBRECORD *record, const char *name) {
    for (int i = 0; i < record->nExports; ++i)
        if (strcmp(record->pExports[i].name, name) == 0)
            return record->pExports[i].address;
    return NULL;
}

static int loadFilter(struct filter *f) {
    const char *path = KUVET_LIBDIR "/libkuvet.so";
    if (path[0] != '/') {
        fprintf(stderr, "xwd_host: %s is not an absolute path\n", path);
        return 0;
    }
    f->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (f->library == NULL) {
        fprintf(stderr, "xwd_host: cannot load the filter: %s\n", dlerror());
        return 0;
    }
    void (*loadPointers)(LIBRECORD *) = (void (*)(LIBRECORD *))dlsym(f->library, "fltLoadPointers");
    LIBRECORD record = {f->library, 0, NULL};
    if (loadPointers != NULL)
        loadPointers(&record);
    f->createSetup =
        (uintptr_t(*)(intptr_t, intptr_t, intptr_t, intptr_t))exportEntry(&record, "CreateSetup");
    f->destroySetup = (int32_t(*)(uintptr_t))exportEntry(&record, "DestroySetup");
    f->importFile = (int32_t(*)(intptr_t, const char *, const char *, const char *,
                                INTERPRETSTRUCT *))exportEntry(&record, "ImportFile");
    f->getFileInfo = (int32_t(*)(const char *, FILEINFO *, intptr_t, QELIOPROC))exportEntry(
        &record, "GetFileInfo");
    f->getLastReason = (int32_t(*)(KUVETREASON *))dlsym(f->library, "GetLastReason");
    if (f->createSetup == NULL || f->destroySetup == NULL || f->importFile == NULL ||
        f->getFileInfo == NULL || f->getLastReason == NULL) {
        fprintf(stderr, "xwd_host: %s lacks an entry point of the filter\n", path);
        dlclose(f->library);
        return 0;
    }
    return 1;
}

/* The status procedure: progress (kind 0) goes to a terminal on standard
 * error as a percentage; errors (kind 3) are left for after the call, when the reason
 * explains them.  Answering 0 lets the import go on. */
static intptr_t status(intptr_t host, intptr_t kind, intptr_t code, intptr_t p1, intptr_t p2,
                       intptr_t p3, intptr_t p4) {
    (void)p2;
    (void)p3;
    (void)p4;
    int *lastPercent = (int *)host;
    if (kind == KUVET_REPORT_PROGRESS && code == 0 && p1 != *lastPercent && isatty(2)) {
        *lastPercent = (int)p1;
        fprintf(stderr, "\r%3d%%", (int)p1);
    }
    return 0;
}

static void printFailure(const struct filter *f, const char *file, const char *what, int32_t code) {
    KUVETREASON reason;
    if (f->getLastReason(&reason) != KUVET_REASON_NONE)
        fprintf(stderr, "xwd_host: %s: %s (status %d)\n", file, reason.szText, (int)code);
    else
        fprintf(stderr, "xwd_host: %s: %s failed with status %d\n", file, what, (int)code);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: xwd_host IN.xwd OUT.ppm\n");
        return 2;
    }
    struct filter f;
    if (!loadFilter(&f))
        return 2;

    FILEINFO info;
    memset(&info, 0, sizeof info);
    info.lSize = (int32_t)sizeof info;
    int32_t code = f.getFileInfo(argv[1], &info, 0, NULL);
    if (code != KUVET_STATUS_OK) {
        printFailure(&f, argv[1], "GetFileInfo", code);
        dlclose(f.library);
        return 1;
    }

    const uintptr_t setup = f.createSetup(0, 0, 0, 0);
    if (setup == 0) {
        fprintf(stderr, "xwd_host: no setup block (out of memory)\n");
        dlclose(f.library);
        return 1;
    }
    int lastPercent = -1;
    HOSTSTATUS host;
    memset(&host, 0, sizeof host);
    host.dwStatusParam = (intptr_t)&lastPercent;
    host.pfnStatus = status;
    INTERPRETSTRUCT interpret;
    memset(&interpret, 0, sizeof interpret);
    interpret.hSetup = setup;
    interpret.lpHostStatus = &host;
    /* The output driver's texts: its format, then where it writes. */
    code = f.importFile(0, "ppm", argv[2], argv[1], &interpret);
    if (lastPercent >= 0)
        fprintf(stderr, "\n");
    /* GetFileInfo reads the header's numbers without judging them: they
     * are shown only once the import has accepted the file as XWD (a PNG
     * would otherwise show as "depth 1229472850" before its refusal). */
    if (code != KUVET_STATUS_OK) {
        printFailure(&f, argv[1], "ImportFile", code);
    } else {
        printf("%s: %d x %d, depth %d\n", argv[1], (int)info.nWidth, (int)info.nHeight,
               (int)info.nDepth);
        printf("%s: wrote %s\n", argv[1], argv[2]);
    }
    f.destroySetup(setup);
    dlclose(f.library);
    return code == KUVET_STATUS_OK ? 0 : 1;
}
