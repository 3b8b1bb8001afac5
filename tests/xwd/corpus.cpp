/*
 * Turns the manifest into a list of cases and gives tests what they need to judge a decoded
 * picture. LoadCorpus finds the folder through CorpusDir, splits each row at its tabs and makes
 * the relative paths absolute. A test then loads a case's reference with ReadPpm and hands both
 * pictures to CompareImages, whose empty result means a match. Nothing is cached, so each call
 * reads the disk again.
 */
#include "xwd/corpus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kv::test {

namespace {

// Empty fields between tabs are kept, but an empty one at the end of the line is not: "a\t\tb"
// gives three fields, "a\tb\t" two.
std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

// An empty column or "-" means there is no such file, and stays empty so that callers can test for
// it.
std::string Base(const std::string &relative) {
    return relative.empty() || relative == "-" ? std::string() : CorpusDir() + "/" + relative;
}

// Skips blanks and # comments between the numbers of a PPM header.
bool ReadPpmNumber(std::istream &in, uint32_t *value) {
    int c = in.peek();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        // The comment is consumed up to and including its newline. At the end of the file the loop
        // stops too, and the extraction below then fails.
        if (c == '#')
            while (c != '\n' && c != EOF)
                c = in.get();
        else
            in.get();
        c = in.peek();
    }
    return static_cast<bool>(in >> *value);
}

} // namespace

std::string CorpusDir() {
    const std::string dir = std::string(KUVET_SHARED_DIR) + "/corpus/xwd";
    // The manifest decides whether the corpus exists; a folder without one counts as absent.
    std::ifstream probe(dir + "/manifest.tsv");
    return probe ? dir : std::string();
}

std::vector<CorpusCase> LoadCorpus() {
    std::vector<CorpusCase> cases;
    std::ifstream in(CorpusDir() + "/manifest.tsv");
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        const std::vector<std::string> f = SplitTabs(line);
        // Blank and incomplete rows are passed over, including one whose fifth column is empty.
        if (f.size() < 5)
            continue;
        CorpusCase c;
        c.file = Base(f[0]);
        const size_t slash = f[0].rfind('/');
        // The last 4 characters, ".xwd", are cut off. Without a slash, npos + 1 wraps to 0 and the
        // name starts at the first character.
        c.name = f[0].substr(slash + 1, f[0].size() - slash - 1 - 4);
        c.reference = Base(f[1]);
        c.alternate = Base(f[2]);
        c.tolerance = std::atoi(f[3].c_str());
        c.expect = f[4];
        cases.push_back(c);
    }
    return cases;
}

bool ReadPpm(const std::string &path, RgbImage *image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t maxval = 0;
    if (!(in >> magic) || magic != "P6" || !ReadPpmNumber(in, &image->width) ||
        !ReadPpmNumber(in, &image->height) || !ReadPpmNumber(in, &maxval) || maxval != 255)
        return false;
    // Exactly one byte may go: the first pixel byte can itself have the value of a blank, so
    // skipping whitespace here would shift the picture.
    in.get(); // the single blank after maxval
    image->pixels.resize(size_t{image->width} * image->height * 3);
    in.read(reinterpret_cast<char *>(image->pixels.data()),
            static_cast<std::streamsize>(image->pixels.size()));
    // A file with too few pixel bytes fails, with width and height already stored; bytes after the
    // last pixel are ignored.
    return static_cast<size_t>(in.gcount()) == image->pixels.size();
}

std::string CompareImages(const RgbImage &image, const RgbImage &reference, int tolerance) {
    char text[200];
    if (image.width != reference.width || image.height != reference.height) {
        std::snprintf(text, sizeof text, "size %ux%u, reference %ux%u", image.width, image.height,
                      reference.width, reference.height);
        return text;
    }
    size_t bad = 0;
    size_t first = 0;
    int worst = 0;
    for (size_t i = 0; i < reference.pixels.size(); ++i) {
        const int d = std::abs(int{image.pixels[i]} - int{reference.pixels[i]});
        // The tolerance is inclusive: at 2, a difference of 2 passes and 3 is counted.
        if (d > tolerance) {
            if (bad++ == 0)
                first = i;
            worst = d > worst ? d : worst;
        }
    }
    if (bad == 0)
        return std::string();
    // Three channel values make a pixel: at width 33, index 100 is pixel 33, so x=0, y=1, channel
    // 1.
    const size_t pixel = first / 3;
    std::snprintf(text, sizeof text,
                  "%zu channel values off by more than %d (worst %d); first at x=%zu y=%zu "
                  "channel %zu: %u, reference %u",
                  bad, tolerance, worst, pixel % reference.width, pixel / reference.width,
                  first % 3, image.pixels[first], reference.pixels[first]);
    return text;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

} // namespace kv::test
