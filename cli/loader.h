// Loading libkuvet.so the way a host does: from beside the program, by its
// export table.
#ifndef KUVET_CLI_LOADER_H
#define KUVET_CLI_LOADER_H

#include "hosts/common/export_table.h"

#include <kuvet/filter.h>
#include <kuvet/memory.h>
#include <kuvet/types.h>

#include <string>

namespace kv::cli {

class FilterLibrary {
  public:
    FilterLibrary() = default;
    FilterLibrary(const FilterLibrary &) = delete;
    FilterLibrary &operator=(const FilterLibrary &) = delete;
    ~FilterLibrary();

    // Finds and loads the library: the program's own directory (from
    // /proc/self/exe), then ../lib beside it, then the library folder kuvet
    // was installed to; never a bare name through the loader's search.
    // False with why in error.
    bool load(std::string &error);
    const std::string &path() const { return path_; }

    // Any other exported function, by symbol; null when absent.
    template <typename Function> Function *symbol(const char *name) const {
        Function *function = nullptr;
        host::bindAddress(function, rawSymbol(name));
        return function;
    }
    // Points slot at the exported function of that name; false when absent.
    template <typename Function> bool bind(Function *&slot, const char *name) const {
        slot = symbol<Function>(name);
        return slot != nullptr;
    }

    // The eight entries of the export table.
    decltype(&ImportFile) importFile = nullptr;
    decltype(&xCreateSetup) createSetup = nullptr;
    decltype(&xDestroySetup) destroySetup = nullptr;
    decltype(&xEditSetup) editSetup = nullptr;
    decltype(&xEscapeSetup) escapeSetup = nullptr;
    decltype(&xQELGetFilterVersion) filterVersion = nullptr;
    decltype(&GetFileInfo) getFileInfo = nullptr;
    char *dllName = nullptr;

    // Extensions of the filter: null when the library loaded lacks them.
    decltype(&GetLastReason) getLastReason = nullptr;
    decltype(&GetFileInfoEx) getFileInfoEx = nullptr;

    // Memory handles, for input handed over in memory.
    decltype(&GlobalAlloc) globalAlloc = nullptr;
    decltype(&GlobalLock) globalLock = nullptr;
    decltype(&GlobalFree) globalFree = nullptr;

    const LIBRECORD &record() const { return record_; }

  private:
    bool open(const std::string &path, std::string &error);
    bool bindEntries(std::string &error);
    void *rawSymbol(const char *name) const;

    void *handle_ = nullptr;
    LIBRECORD record_{};
    std::string path_;
};

} // namespace kv::cli

#endif
