// libkuvet.so as the desktop loaders see it: loaded once per process from
// the folder of the module that asks (found with dladdr, links resolved),
// then from the library folder where the install puts it relative to that
// folder (so an install moved to another prefix still works), else from the
// library folder fixed at build time.  Never through the
// loader's search by a bare name, never from the calling program's folder:
// an image viewer opened in a download folder must not load code from it.
#ifndef KUVET_HOSTS_COMMON_LIBRARY_H
#define KUVET_HOSTS_COMMON_LIBRARY_H

#include <kuvet/filter.h>
#include <kuvet/status.h>
#include <kuvet/types.h>

#include <string>

namespace kv::host {

struct FilterEntries {
    decltype(&ImportFile) importFile = nullptr;
    decltype(&xCreateSetup) createSetup = nullptr;
    decltype(&xDestroySetup) destroySetup = nullptr;
    decltype(&xEscapeSetup) escapeSetup = nullptr;
    // The extensions, by symbol: the header without decoding, and the
    // calling thread's reason for the last refusal.
    decltype(&GetFileInfoEx) getFileInfoEx = nullptr;
    decltype(&GetLastReason) getLastReason = nullptr;
};

// The install's library folder relative to the module's own, defined by
// each module (its install folder differs): "../../.." for both.
extern const char *const kLibraryFromModule;

// The loaded library's entries, or null with the reason in `error`.  The
// first call loads; later calls (from any thread) get the same answer.
const FilterEntries *filterLibrary(std::string &error);

} // namespace kv::host

#endif
