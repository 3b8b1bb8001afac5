// kuvet cfb: compound documents.  Each subcommand is a function taking the
// arguments after "cfb" (argv[0] is the subcommand's name).
#ifndef KUVET_CLI_CFB_H
#define KUVET_CLI_CFB_H

#include "cli/cfb_document.h"

#include <memory>
#include <string>

namespace kv::cli {

int runCfb(int argc, char **argv);

int runCfbLs(int argc, char **argv);
int runCfbCat(int argc, char **argv);
int runCfbUnpack(int argc, char **argv);
int runCfbPack(int argc, char **argv);  // cli/cfb_pack.cpp
int runCfbProps(int argc, char **argv); // cli/cfb_props.cpp
// cli/cfb_edit.cpp: documents changed in place.
int runCfbPut(int argc, char **argv);
int runCfbRm(int argc, char **argv);
int runCfbMv(int argc, char **argv);
int runCfbMkdir(int argc, char **argv);
int runCfbCompact(int argc, char **argv);

// The filter's storage calls, or null after printing why they are missing.
const CfbApi *loadCfbApi();

// The document FILE opened through those calls, or null after printing why
// it could not be.
std::unique_ptr<CfbDocument> openCfbDocument(const std::string &file);

// Flushes standard output at the end of a listing: the exit status, which
// is a failure when the output could not be written (said) or !ok.
int finishCfbOutput(bool ok);

} // namespace kv::cli

#endif
