#include "storage_edit/edit_checks.h"

#include <cstdio>
#include <filesystem>

namespace kv::test {
namespace {

bool succeeds(const std::string &command) {
    int status = 0;
    run(command, &status);
    return status == 0;
}

constexpr char kPython[] = "/usr/bin/python3";

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

std::string editWorkPath(const std::string &name) {
    const std::string dir = std::string(KUVET_TEST_WORK_DIR) + "/storage_edit";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

const std::vector<std::string> &installedPeers() {
    static const std::vector<std::string> peers = [] {
        std::vector<std::string> p;
        if (succeeds(std::string(kPython) + " -c 'import olefile'"))
            p.push_back("olefile");
        if (succeeds("gsf --help"))
            p.push_back("gsf");
        if (succeeds("7zz i"))
            p.push_back("7zip");
        if (succeeds("olecfinfo -V") && succeeds("olecfexport -V"))
            p.push_back("libolecf");
        return p;
    }();
    return peers;
}

std::string peerCheck(const std::string &tool, const std::string &file, const Node &tree) {
    const std::string folder = file + ".model";
    writeFolder(folder, tree);
    int status = 0;
    std::string out =
        run(std::string(kPython) + " " KUVET_SOURCE_DIR "/tests/storage_write/peer_check.py " +
                tool + " '" + file + "' '" + folder + "'",
            &status);
    std::filesystem::remove_all(folder);
    return trimmed(out);
}

std::string treeOrderCheck(const std::string &file) {
    int status = 0;
    return trimmed(run(std::string(kPython) +
                           " " KUVET_SOURCE_DIR "/tests/storage_write/tree_order_check.py '" +
                           file + "'",
                       &status));
}

Node *findNode(Node &root, const std::string &path, Node **parent) {
    Node *at = &root;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        const std::string name = path.substr(begin, end == std::string::npos ? end : end - begin);
        Node *next = nullptr;
        for (Node &c : at->children)
            if (c.name == name)
                next = &c;
        if (parent != nullptr)
            *parent = at;
        if (next == nullptr)
            return nullptr;
        at = next;
        if (end == std::string::npos)
            return at;
        begin = end + 1;
    }
    return at;
}

} // namespace kv::test
