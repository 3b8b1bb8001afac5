// kuvet convert: the command line of one conversion or of a batch.
#include "cli/batch.h"
#include "cli/commands.h"
#include "cli/convert.h"
#include "cli/file_checks.h"
#include "cli/messages.h"
#include "cli/output_formats.h"
#include "driver/output_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace kv::cli {

namespace {

// What parse() gathers for the two conversion paths. An empty format or a zero jobs means that the
// option was not given, and an empty outputDir means one conversion. Then files holds IN and OUT;
// in a batch every entry is an input.
struct ConvertArguments {
    std::string format;
    std::string outputDir;
    unsigned jobs = 0; // 0: the number of cores
    bool strict = false;
    bool force = false;
    std::vector<std::string> files;
};

// Takes the value of an option given as "--name V", "--name=V" or "-x V".
bool optionValue(int argc, char **argv, int &i, const char *longName, const char *shortName,
                 std::string &value, std::string &error) {
    // True means that argv[i] was this option, even if its value is missing, so the caller must
    // look at error as well. The spellings "-j4" and "-j=4" match nothing here: only the long name
    // takes an equals sign.
    const std::string arg = argv[i];
    const std::string prefix = std::string(longName) + "=";
    if (arg.compare(0, prefix.size(), prefix) == 0) {
        value = arg.substr(prefix.size());
        return true;
    }
    if (arg != longName && (shortName == nullptr || arg != shortName))
        return false;
    if (i + 1 >= argc) {
        error = arg + " needs a value";
        return true;
    }
    // Moves the caller's index onto the value, so that its loop does not read the value again as a
    // file or an option. A value that begins with a hyphen is taken as it is.
    value = argv[++i];
    return true;
}

bool parse(int argc, char **argv, ConvertArguments &args, std::string &error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc && error.empty(); ++i) {
        const std::string arg = argv[i];
        std::string value;
        // A lone "-" is standard input or output and so counts as a file; after "--" everything
        // does, which lets a name start with a hyphen.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            args.files.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--strict") {
            args.strict = true;
        } else if (arg == "--force") {
            args.force = true;
        } else if (optionValue(argc, argv, i, "--format", "-f", value, error)) {
            args.format = value;
            // When the option was the last argument, optionValue() has set error already and both
            // branches leave it alone; "--format=" comes here with an empty value and no error.
            if (value.empty() && error.empty())
                error = "--format needs a value: " + formatNames();
            else if (error.empty())
                checkFormat(value, error);
        } else if (optionValue(argc, argv, i, "--output-dir", "-o", value, error)) {
            args.outputDir = value;
            // An empty folder must be refused here, since runConvert() takes an empty outputDir to
            // mean a single conversion.
            if (value.empty() && error.empty())
                error = "-o needs a folder";
        } else if (optionValue(argc, argv, i, "--jobs", "-j", value, error)) {
            char *end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            // "8x" stops at the x, and a number too big for long comes back as LONG_MAX or
            // LONG_MIN, so both fail this test. Zero is refused as well, which keeps 0 free to
            // mean that -j was not given.
            if (value.empty() || *end != '\0' || n < 1 || n > 1024)
                error = "-j needs a number from 1 to 1024, not '" + value + "'";
            args.jobs = static_cast<unsigned>(n);
        } else {
            error = "unknown option '" + arg + "'";
        }
    }
    return error.empty();
}

int convertSingle(const ConvertArguments &args) {
    if (args.files.size() != 2)
        return usageError(args.files.size() < 2 ? "convert needs IN and OUT"
                                                : "convert takes one IN and one OUT (use -o DIR "
                                                  "for many files)",
                          "convert");
    if (args.jobs != 0)
        return usageError("-j works with -o DIR", "convert");
    ConvertJob job{args.files[0], args.files[1], args.format, args.strict, args.force};
    if (job.format.empty()) {
        job.format = formatFromExtension(job.output);
        if (job.format.empty())
            return usageError("cannot tell the format from '" + job.output + "': end it in " +
                                  formatExtensions() + ", or give --format " + formatNames(),
                              "convert");
    }
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    // Cleared first so that throwIfMemoryFailed() below answers for createSetup() and not for
    // something earlier.
    forgetMemoryFailure();
    const uintptr_t setup = filter->createSetup(0, 0, 0, 0);
    if (setup == 0) {
        throwIfMemoryFailed();
        std::fprintf(stderr, "kuvet: the filter could not make a setup block\n");
        return kExitFailed;
    }
    ProgressBar bar;
    const std::string label = job.input == "-" ? "standard input" : job.input;
    const ConvertResult result =
        convertOne(*filter, setup, job, [&](int percent) { bar.show(label, percent); });
    bar.clear();
    // The block is freed before the result is looked at, so success, failure and cancel all
    // release it; describeFailure() needs only job and result.
    filter->destroySetup(setup);
    if (result.ok())
        return kExitOk;
    std::fprintf(stderr, "%s\n", describeFailure(job, result).c_str());
    return result.status == KUVET_STATUS_CANCELLED ? kExitCancelled : kExitFailed;
}

int convertBatch(const ConvertArguments &args) {
    if (args.files.empty())
        return usageError("convert -o DIR needs at least one FILE", "convert");
    const std::string format = args.format.empty() ? "png" : args.format;
    // All the output names are settled before makeFolders() runs, so a usage error leaves no new
    // folder behind.
    std::vector<ConvertJob> jobs;
    std::map<std::string, std::string> inputOf; // output name -> the input writing it
    for (const std::string &input : args.files) {
        if (input == "-")
            return usageError("standard input cannot be part of a batch", "convert");
        ConvertJob job{input, batchOutputName(args.outputDir, input, format), format, args.strict,
                       args.force};
        // emplace() leaves an existing entry as it is, so on a clash it->second is still the
        // earlier input and the message can name both. One file given twice is refused this way
        // too.
        const auto [it, fresh] = inputOf.emplace(job.output, input);
        if (!fresh)
            return usageError("'" + it->second + "' and '" + input + "' would both write " +
                                  job.output,
                              "convert");
        jobs.push_back(job);
    }
    std::string folderProblem;
    if (!makeFolders(args.outputDir, folderProblem)) {
        printError(folderProblem);
        return kExitFailed;
    }
    const FilterLibrary *filter = loadFilter();
    if (filter == nullptr)
        return kExitFailed;
    // The pictures converted at once share the driver's compressing
    // threads, so each worker converts with the format as given.
    return runBatch(*filter, jobs, vordel::batchWorkers(args.jobs, jobs.size()));
}

} // namespace

int runConvert(int argc, char **argv) {
    if (asksForHelp(argc, argv))
        return showHelp("convert");
    ConvertArguments args;
    std::string error;
    if (!parse(argc, argv, args, error))
        return usageError(error, "convert");
    return args.outputDir.empty() ? convertSingle(args) : convertBatch(args);
}

} // namespace kv::cli
