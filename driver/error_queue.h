// The driver's queue of pending error records, handed out one per
// DrvInquireError call, oldest first.
#ifndef KUVET_DRIVER_ERROR_QUEUE_H
#define KUVET_DRIVER_ERROR_QUEUE_H

#include <kuvet/driver.h>

namespace vordel {

class ErrorQueue {
  public:
    // A full queue keeps its oldest records: the first error explains the
    // ones that follow from it.
    void push(int16_t code, int16_t function) {
        if (count_ == kCapacity)
            return;
        items_[(head_ + count_) % kCapacity] = ERRREC{code, function};
        ++count_;
    }

    bool pop(ERRREC &record) {
        if (count_ == 0)
            return false;
        record = items_[head_];
        head_ = (head_ + 1) % kCapacity;
        --count_;
        return true;
    }

    void clear() { head_ = count_ = 0; }
    int size() const { return count_; }

  private:
    static constexpr int kCapacity = 32;
    ERRREC items_[kCapacity] = {};
    int head_ = 0;
    int count_ = 0;
};

} // namespace vordel

#endif
