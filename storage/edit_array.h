// The growable arrays of the editor.  The library is built without
// exceptions, so a std::vector that cannot grow ends the host process;
// these report a failed allocation instead (false, with the thread's
// reason set to memory running out) and are then as they were.  Copies are
// explicit (copyFrom), since a copy may fail too.
#ifndef KUVET_STORAGE_EDIT_ARRAY_H
#define KUVET_STORAGE_EDIT_ARRAY_H

#include "port/last_reason.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace kv::storage {

template <typename T> class EditArray {
  public:
    EditArray() = default;
    EditArray(const EditArray &) = delete;
    EditArray &operator=(const EditArray &) = delete;
    EditArray(EditArray &&other) noexcept { take(other); }
    EditArray &operator=(EditArray &&other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~EditArray() { release(); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return items_; }
    const T *data() const { return items_; }
    T *begin() { return items_; }
    T *end() { return items_ + size_; }
    const T *begin() const { return items_; }
    const T *end() const { return items_ + size_; }
    T &operator[](size_t i) { return items_[i]; }
    const T &operator[](size_t i) const { return items_[i]; }
    T &front() { return items_[0]; }
    const T &front() const { return items_[0]; }
    T &back() { return items_[size_ - 1]; }
    const T &back() const { return items_[size_ - 1]; }

    // Room for at least wanted elements without another allocation.
    bool reserve(size_t wanted) {
        if (wanted <= capacity_)
            return true;
        if (wanted > SIZE_MAX / sizeof(T)) {
            kv::noteNoMemory(SIZE_MAX);
            return false;
        }
        T *grown = static_cast<T *>(std::malloc(wanted * sizeof(T)));
        if (grown == nullptr) {
            kv::noteNoMemory(wanted * sizeof(T));
            return false;
        }
        for (size_t i = 0; i < size_; ++i) {
            new (grown + i) T(std::move(items_[i]));
            items_[i].~T();
        }
        std::free(items_);
        items_ = grown;
        capacity_ = wanted;
        return true;
    }

    // Room for extra more elements, growing by doubling.
    bool makeRoom(size_t extra) {
        if (extra <= capacity_ - size_)
            return true;
        size_t doubled = capacity_ < 8 ? 8 : capacity_ * 2;
        return reserve(size_ + extra > doubled ? size_ + extra : doubled);
    }
    bool push_back(T value) {
        if (!makeRoom(1))
            return false;
        new (items_ + size_) T(std::move(value));
        ++size_;
        return true;
    }
    void pop_back() { items_[--size_].~T(); }

    // Grows with copies of fill, or drops elements from the end (never fails).
    bool resize(size_t wanted, const T &fill = T()) {
        if (wanted < size_) {
            while (size_ > wanted)
                pop_back();
            return true;
        }
        if (!reserve(wanted))
            return false;
        while (size_ < wanted)
            new (items_ + size_++) T(fill);
        return true;
    }
    bool assign(size_t count, const T &fill) {
        clear();
        return resize(count, fill);
    }
    bool append(const T *first, const T *last) {
        if (!reserve(size_ + static_cast<size_t>(last - first)))
            return false;
        for (; first != last; ++first)
            new (items_ + size_++) T(*first);
        return true;
    }
    bool copyFrom(const EditArray &other) {
        if (this == &other)
            return true;
        clear();
        return append(other.begin(), other.end());
    }
    void clear() {
        while (size_ > 0)
            pop_back();
    }
    // Removes the element at index, keeping the order of the others.
    void erase(size_t index) {
        for (size_t i = index; i + 1 < size_; ++i)
            items_[i] = std::move(items_[i + 1]);
        pop_back();
    }
    void eraseFrom(T *from) {
        while (end() != from)
            pop_back();
    }

  private:
    void take(EditArray &other) {
        items_ = other.items_, size_ = other.size_, capacity_ = other.capacity_;
        other.items_ = nullptr, other.size_ = other.capacity_ = 0;
    }
    void release() {
        clear();
        std::free(items_);
        items_ = nullptr;
        capacity_ = 0;
    }

    T *items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

} // namespace kv::storage

#endif
