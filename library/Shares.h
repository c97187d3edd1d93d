// What the host API's views and decoders hold together, against the process's frame budget and
// its budget for copied file bytes (borrowed bytes are the host's). Each takes its share when it
// opens and gives it back when it closes.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlin::shares {

inline std::atomic<std::uint64_t> framesInUse{0};
inline std::atomic<std::uint64_t> fileBytesInUse{0};

// One share of a ledger, given back when it is destroyed or released.
class Share {
  public:
    Share() = default;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { Release(); }

    // False, with nothing taken, when bytes more would pass limit. Replaces the share held.
    bool Take(std::atomic<std::uint64_t>& ledger, std::uint64_t bytes, std::uint64_t limit) {
        Release();
        std::uint64_t have = ledger.load();
        do {
            if (bytes > limit || have > limit - bytes) {
                return false;
            }
        } while (!ledger.compare_exchange_weak(have, have + bytes));
        ledger_ = &ledger;
        bytes_ = bytes;
        return true;
    }

    void Release() {
        if (ledger_ != nullptr) {
            ledger_->fetch_sub(bytes_);
            ledger_ = nullptr;
            bytes_ = 0;
        }
    }

    std::uint64_t Bytes() const { return bytes_; }

  private:
    std::atomic<std::uint64_t>* ledger_ = nullptr;
    std::uint64_t bytes_ = 0;
};

}  // namespace vorlin::shares
