#pragma once
// The one way app code says that what the live screen shows changed: a switch, an indicator,
// a name, a knob. Whoever changed it marks it here; the window's panel, when there is one,
// draws the live screen again from the features' snapshots at once, so the display follows
// the mark as it did the change. The count lets code without a window (the tests) see the
// marks. Used on the loop's thread only.
#include <cstdint>
#include <functional>
#include <utility>

namespace tavo {

class DisplayChanges {
  public:
    void Mark() {
        ++count_;
        if (listener_)
            listener_();
    }
    uint64_t Count() const { return count_; }

    // One listener at a time (the window's panel); the latest replaces the one before.
    void Listen(const void* owner, std::function<void()> listener) {
        owner_ = owner;
        listener_ = std::move(listener);
    }
    // Removes the listener `owner` set; one set since by someone else stays.
    void Forget(const void* owner) {
        if (owner_ != owner)
            return;
        owner_ = nullptr;
        listener_ = nullptr;
    }

  private:
    uint64_t count_ = 0;
    const void* owner_ = nullptr;
    std::function<void()> listener_;
};

}  // namespace tavo
