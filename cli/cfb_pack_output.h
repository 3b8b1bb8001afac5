// Where kuvet cfb pack writes the document: a temporary file beside a
// regular target that replaces it at the end, or (for standard output, a
// device, a FIFO) an unnamed temporary file copied there.
#ifndef KUVET_CLI_CFB_PACK_OUTPUT_H
#define KUVET_CLI_CFB_PACK_OUTPUT_H

#include "cli/replacement_file.h"

#include <string>

namespace kv::cli {

class PackOutput {
  public:
    PackOutput() = default;
    PackOutput(const PackOutput &) = delete;
    PackOutput &operator=(const PackOutput &) = delete;
    ~PackOutput() { discard(); }

    // false with the sentence in *error when the output cannot be had.
    bool open(const std::string &target, bool force, std::string *error);
    // Where the document is written.
    int fd() const { return direct_ ? fd_ : replacement_.fd(); }

    // The whole document to the target, synced first when it replaces a
    // file, as convert does (driver/replacement.h).
    bool commit(std::string *error);
    void discard();

  private:
    bool copyOut(std::string *error);

    std::string target_;
    ReplacementFile replacement_;
    int fd_ = -1;    // the unnamed temporary file of a direct target
    int named_ = -1; // the descriptor the target names ('-', /dev/stdout, ...)
    bool direct_ = false;
};

} // namespace kv::cli

#endif
