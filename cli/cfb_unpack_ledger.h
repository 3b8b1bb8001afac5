// What one kuvet cfb unpack made and set aside below DIR, and the ways of
// undoing it.
//
// Everything is reached again through descriptors: DIR's, which unpack
// opened, and from it each folder unpack made, opened with O_NOFOLLOW and
// checked to be the very folder made (device and inode).  Someone who can
// write DIR may swap a folder for a symbolic link, or for another folder,
// while unpack works: the clean-up then leaves that name alone instead of
// removing files outside DIR.
//
// What --force replaces is set aside in its own folder under a name that
// escapeName never writes (a '%' not followed by two hex digits) with a
// random part, renamed there without replacing anything, so it cannot be
// a name the document holds nor one that stood there already.
#ifndef KUVET_CLI_CFB_UNPACK_LEDGER_H
#define KUVET_CLI_CFB_UNPACK_LEDGER_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::cli {

class UnpackLedger {
  public:
    static constexpr int kTop = -1; // DIR itself, as a folder index

    explicit UnpackLedger(int dirFd) : dirFd_(dirFd) {}
    UnpackLedger(const UnpackLedger &) = delete;
    UnpackLedger &operator=(const UnpackLedger &) = delete;

    // Room for one more of each record, so that noting what was just made
    // cannot fail (throws std::bad_alloc before anything is made).
    void reserve();

    // Notes the folder `name` made in folder `parent` and opened as fd;
    // returns its index.  Call reserve() first.
    int folderMade(int parent, const std::string &name, int fd);
    // Notes the file made in `parent`, opened as fd; returns its index.
    int fileMade(int parent, const std::string &name, int fd);

    // Sets what stands under `name` in `parent` aside (parentFd is that
    // folder's open descriptor); false with errno set when it cannot be.
    // Call reserve() first.
    bool setAside(int parent, int parentFd, const std::string &name);

    // The file `file` (a fileMade index) could not be written whole: it is
    // removed and what it replaced, if anything, put back.
    void undoFile(int file, int parentFd);

    // The walk is over: what was set aside goes.  False when something
    // could not be removed; the sentence for each is printed.
    bool removeSetAside(const std::string &shownDir);
    // The walk failed or was stopped: what was made goes, the last first,
    // and what was set aside comes back.
    void takeBack();

  private:
    struct Entry {
        int parent;       // folder index
        std::string name; // in the parent
        bool folder;
        dev_t dev;
        ino_t ino;
        bool gone = false; // already undone
    };
    struct Aside {
        int parent;
        std::string name, aside;
        bool gone = false;
    };

    std::string asideName() const;
    int note(int parent, const std::string &name, int fd, bool folder);
    // The folder of that index, checked to be the one made; -1 when it is
    // not there any more.  Descriptors stay open until closeOpened().
    int openFolder(int index);
    void closeOpened();
    bool removeMade(const Entry &e);
    bool restore(const Aside &a, int parentFd);

    int dirFd_;
    std::vector<Entry> made_;
    std::vector<int> folderEntry_; // folder index -> entry in made_
    std::vector<Aside> asides_;
    std::vector<int> opened_; // folder index -> descriptor, -1 none
};

// Removes `name` in the folder `parent`, a whole folder tree included,
// never following a symbolic link, and without allocating memory.
bool removeEntryAt(int parent, const char *name);

} // namespace kv::cli

#endif
