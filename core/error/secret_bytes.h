#pragma once
// Buffers for key material and decrypted plaintext. The allocator zeroes every
// block it hands back, so neither growth nor release leaves a copy in freed
// memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <sodium.h>

namespace kelvo {

template <class T>
struct WipingAllocator {
    using value_type = T;

    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// libsodium must be set up before its random generator is used; without a
// working random source nothing that seals or makes keys can go on.
inline void sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

// Zeroes the whole allocated room of an ordinary string and empties it, for
// texts that had to pass through a std::string (a passphrase from a command).
inline void secret_wipe(std::string& text) {
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace kelvo
