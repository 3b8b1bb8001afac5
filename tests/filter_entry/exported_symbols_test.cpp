// The dynamic symbol table of libkuvet.so against the documented API list.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Compares two sets of names in both directions, so that an extra export and a missing one each
// fail with the name concerned. One set comes from a text list, where blank lines and lines
// starting with # are skipped and any other line is taken whole, trailing spaces included. The
// other is parsed from the ELF section headers of the library file, without loading it.
std::set<std::string> readNames(const std::string &path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            names.insert(line);
    return names;
}

// Names the library defines in .dynsym (what `nm -D --defined-only` shows).
std::set<std::string> definedDynamicSymbols(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) {
        // A gtest ASSERT can't be used in a function that returns a value, so the failure is
        // recorded and the function returns by hand.
        ADD_FAILURE() << "cannot read " << path;
        return names;
    }
    const auto *elf = reinterpret_cast<const Elf64_Ehdr *>(file.data());
    const bool is64 = elf->e_ident[EI_CLASS] == ELFCLASS64;
    EXPECT_TRUE(is64) << "an LP64 library";
    // The section header table has to lie inside the file before any entry of it is read.
    if (!is64 || elf->e_shoff + uint64_t{elf->e_shnum} * sizeof(Elf64_Shdr) > file.size())
        return names;
    const auto *sections = reinterpret_cast<const Elf64_Shdr *>(file.data() + elf->e_shoff);
    for (int i = 0; i < elf->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        const Elf64_Shdr &strings = sections[sections[i].sh_link];
        const auto *symbols =
            reinterpret_cast<const Elf64_Sym *>(file.data() + sections[i].sh_offset);
        const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
        // Entry 0 of an ELF symbol table is reserved and names nothing.
        for (size_t s = 1; s < count; ++s) {
            const Elf64_Sym &symbol = symbols[s];
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK))
                continue;
            names.insert(file.data() + strings.sh_offset + symbol.st_name);
        }
    }
    return names;
}

TEST(ExportedSymbols, ExactlyTheDocumentedApi) {
    const std::set<std::string> documented =
        readNames(KUVET_SOURCE_DIR "/tests/port/exported_api.txt");
    const std::set<std::string> defined = definedDynamicSymbols(KUVET_LIB_DIR "/libkuvet.so");
    // With an empty set the first loop below would pass without checking a name, so both sets must
    // prove they were really read.
    ASSERT_FALSE(defined.empty());
    ASSERT_GT(documented.size(), 100u);

    for (const std::string &name : defined)
        EXPECT_TRUE(documented.count(name)) << "exported but not part of the API: " << name;
    for (const std::string &name : documented)
        EXPECT_TRUE(defined.count(name)) << "part of the API but not exported: " << name;
}

} // namespace
