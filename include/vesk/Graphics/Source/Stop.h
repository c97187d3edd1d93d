// Giving up long work early: a flag that another thread sets, looked at by the decoder, the
// compositor and the scaler as they go (once per row), so that closing a view never waits for a
// large image to be finished.
#pragma once

#include <atomic>

namespace vesk {

using StopFlag = std::atomic<bool>;

inline bool StopRequested(const StopFlag* flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// Thrown by work that gave up because its stop flag was set.
struct Stopped {};

inline void ThrowIfStopped(const StopFlag* flag) {
    if (StopRequested(flag)) {
        throw Stopped{};
    }
}

}  // namespace vesk
