/*
 * Puts the same document bytes behind each kind of container and reads the contents back through
 * the handles. ContainerStream prepares the backing first, opens the handle on it, and in its
 * destructor closes the handle before it releases the backing. For the callback kind,
 * Backing::proc serves reads and seeks from memory, with one cookie for each open. The reading
 * helpers take handles that the caller has opened, and close only those they open themselves.
 */
#include "storage/containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace kv::test {

const char *containerName(Container kind) {
    switch (kind) {
    case Container::kPath:
        return "path";
    case Container::kBorrowed:
        return "borrowed stdio";
    case Container::kMemory:
        return "memory";
    case Container::kCallback:
        return "callback";
    }
    return "?";
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The suite, test and process number keep parallel runs apart. Slashes, which parameterised tests
// have in their names, become underscores so that they do not name folders: suite "All/Reader",
// test "Opens/0", process 42 and "doc" give "All_Reader.Opens_0.42.doc". Two file-backed
// containers alive in one test need different names.
std::string workPath(const std::string &name) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string stem = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                       : std::string("storage");
    for (char &c : stem)
        if (c == '/')
            c = '_';
    return std::string(KUVET_TEST_WORK_DIR) + "/" + stem + "." + std::to_string(getpid()) + "." +
           name;
}

// The backing of a callback container: a position per cookie and the bytes.
struct CallbackCookie {
    // Borrowed from the Backing, which must outlive the cookie.
    const Bytes *data;
    int32_t position;
};

// The meaning of first depends on the operation: it is the Backing on open, and afterwards the
// cookie that open returned. The cast on the next line is therefore of no use to the open case.
intptr_t ContainerStream::Backing::proc(intptr_t first, int32_t op, intptr_t a, intptr_t b) {
    auto *cookie = reinterpret_cast<CallbackCookie *>(first);
    switch (op) {
    case QEL_IO_OPEN: {
        auto *backing = reinterpret_cast<Backing *>(first);
        return reinterpret_cast<intptr_t>(new CallbackCookie{&backing->data, 0});
    }
    case QEL_IO_READ: {
        const int32_t size = static_cast<int32_t>(cookie->data->size());
        int32_t n = static_cast<int32_t>(b);
        // Cuts the request to what is left. With 10 bytes, position 8 and a request for 4, n
        // becomes 2; the next read gets 0, which marks the end.
        if (n > size - cookie->position)
            n = size - cookie->position;
        if (n <= 0)
            return 0;
        std::memcpy(reinterpret_cast<void *>(a), cookie->data->data() + cookie->position, n);
        cookie->position += n;
        return n;
    }
    case QEL_IO_SEEK: {
        const int32_t offset = *reinterpret_cast<const int32_t *>(a);
        const int64_t size = static_cast<int64_t>(cookie->data->size());
        // b picks the origin: 0 the start, 1 the current position, anything else the end. With 10
        // bytes, offset -4 from the end gives 6. Position 10 itself is allowed, but 11 returns -1
        // and leaves the position as it was.
        const int64_t target = b == 0 ? offset : b == 1 ? cookie->position + offset : size + offset;
        if (target < 0 || target > size)
            return -1;
        cookie->position = static_cast<int32_t>(target);
        return cookie->position;
    }
    case QEL_IO_CLOSE:
        delete cookie;
        return 0;
    default:
        return -1;
    }
}

ContainerStream::ContainerStream(const Bytes &bytes, Container kind, const std::string &name)
    : kind_(kind) {
    QELOPENSTRUCT d{};
    switch (kind) {
    case Container::kPath:
    case Container::kBorrowed:
        path_ = workPath(name);
        writeFile(path_, bytes);
        if (kind == Container::kPath) {
            handle_ = qelOpen(path_.c_str(), nullptr, QEL_MODE_READ);
        } else {
            file_ = std::fopen(path_.c_str(), "rb");
            // The FILE stays ours: the destructor closes it after the handle.
            d.file = file_;
            handle_ = qelOpen(nullptr, &d, QEL_MODE_AS_GIVEN);
        }
        break;
    case Container::kMemory: {
        // The stream layer's memory image: the bytes, then one end marker.
        const uintptr_t block = GlobalAlloc(GHND, static_cast<uint32_t>(bytes.size() + 1));
        address_ = GlobalLock(block);
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!bytes.empty())
            std::memcpy(address_, bytes.data(), bytes.size());
        static_cast<uint8_t *>(address_)[bytes.size()] = 0xFF;
        // The source is the address of the pointer, not the pointer itself. As a member, address_
        // stays in place while the stream is open.
        d.source = reinterpret_cast<intptr_t>(&address_);
        // The size includes the end marker, so 1536 document bytes are passed as 1537.
        d.size = static_cast<int32_t>(bytes.size() + 1);
        handle_ = qelOpen(nullptr, &d, QEL_MODE_READ);
        break;
    }
    case Container::kCallback:
        // The bytes are copied into the member because cookies point at them for as long as the
        // stream is open.
        backing_.data = bytes;
        d.source = reinterpret_cast<intptr_t>(&backing_);
        d.ioProc = Backing::proc;
        handle_ = qelOpen(nullptr, &d, QEL_MODE_READ);
        break;
    }
    // A failed open is recorded but does not stop the test, and handle() then returns 0.
    EXPECT_NE(handle_, 0u) << "container " << containerName(kind);
}

ContainerStream::~ContainerStream() {
    if (handle_ != 0)
        qelClose(handle_);
    if (file_ != nullptr)
        std::fclose(file_);
    // GlobalFree takes the block's handle, and only the locked address was kept, so the handle is
    // looked up from it.
    if (address_ != nullptr)
        GlobalFree(GlobalHandle(address_));
    if (!path_.empty())
        unlink(path_.c_str());
}

// Short reads are fine, as only the bytes received are added. An error ends the loop just as the
// end of data does, so the caller gets what was read until then.
Bytes readAll(uintptr_t stream, int32_t chunk) {
    Bytes out;
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        const int32_t got = qelRead(stream, buffer.data(), chunk);
        if (got <= 0)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    return out;
}

// For "A/B/c" it opens A, then B inside A, then c as a stream in B. Each failure leaves the loop
// by break, so the storages opened so far are still closed below.
Bytes readPath(uintptr_t root, const std::string &path, bool *found) {
    std::vector<uintptr_t> storages;
    uintptr_t at = root;
    size_t begin = 0;
    *found = false;
    Bytes out;
    for (;;) {
        const size_t slash = path.find('/', begin);
        const std::string part =
            path.substr(begin, slash == std::string::npos ? slash : slash - begin);
        if (slash == std::string::npos) {
            if (const uintptr_t s = qelOpenStream(at, part.c_str())) {
                out = readAll(s);
                qelCloseStream(s);
                *found = true;
            }
            break;
        }
        at = qelOpenStorage(at, part.c_str());
        if (at == 0)
            break;
        storages.push_back(at);
        begin = slash + 1;
    }
    // Closes the inner storages before the ones that hold them. The root is not in the list and
    // stays open for the caller.
    for (auto it = storages.rbegin(); it != storages.rend(); ++it)
        qelCloseStorage(*it);
    return out;
}

std::vector<Listed> listStorage(uintptr_t storage) {
    std::vector<Listed> out;
    // A lambda without captures can become a plain function pointer, so the result vector travels
    // through the context argument.
    const int32_t n = qelEnumStorage(
        storage,
        [](void *c, uint32_t, const char *name, int32_t type, uint32_t size) -> int32_t {
            static_cast<std::vector<Listed> *>(c)->push_back(Listed{name, type, size});
            return 0;
        },
        &out);
    // The returned count must match the callbacks made, so a negative result fails here too.
    EXPECT_EQ(n, static_cast<int32_t>(out.size()));
    return out;
}

} // namespace kv::test
