// Fuzz target: any byte stream through archive_unpack, each input into a
// fresh folder inside a sentinel folder that must hold nothing else
// afterwards, with no link, device or FIFO anywhere below it. The first byte
// sets the chunk size, so that headers and names fall across chunk ends.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/transfer/archive_unpack.h"

namespace fs = std::filesystem;
using namespace kelvo::transfer;

namespace {

const fs::path& sentinel() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "kelvo-unpack-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ::abort();
        return fs::path(pattern);
    }();
    return path;
}

void check_clean(const fs::path& root) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) ::abort();
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            std::fprintf(stderr, "made a non-file: %s\n", it->path().c_str());
            ::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + static_cast<std::size_t>(data[0]) * 37;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path tmp = sentinel() / "tmp";
    fs::remove_all(tmp);
    fs::create_directory(tmp);

    auto [sender, receiver] = chunk_channel(stream.size() / piece + 2);
    for (std::size_t at = 0; at < stream.size(); at += piece) (void)sender.send(stream.substr(at, piece));
    { auto done = std::move(sender); }
    std::atomic<std::uint64_t> counter{0};
    auto result = archive_unpack(ChannelReader(std::move(receiver)), tmp, counter);
    if (result && result->bytes != counter.load()) ::abort();

    for (auto& entry : fs::directory_iterator(sentinel()))
        if (entry.path() != tmp) {
            std::fprintf(stderr, "wrote outside: %s\n", entry.path().c_str());
            ::abort();
        }
    check_clean(tmp);
    fs::remove_all(tmp);
    return 0;
}
