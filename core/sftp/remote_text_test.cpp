// The pieces of the SFTP file code that need no server: line ends, the
// attribute codec, the copy name and the progress counter's timing.

#include <gtest/gtest.h>

#include <vector>

#include "core/sftp/remote_text.h"
#include "core/sftp/sftp_fetch.h"
#include "core/sftp/sftp_wire.h"
#include "core/sftp/transfer_counter.h"
#include "core/text/utf8.h"

namespace kelvo::sftp {
namespace {

TEST(TextLineEnds, CrLfInOnePassAndBack) {
    struct Case {
        std::string stored, read;
        bool crlf;
        std::string written;  // `read` written back with crlf
    };
    for (const Case& c : {Case{"a\r\nb\n", "a\nb\n", true, "a\r\nb\r\n"}, Case{"a\rb", "a\rb", false, "a\rb"},
                          Case{"a\r\r\nb", "a\r\nb", true, "a\r\nb"}, Case{"", "", false, ""},
                          Case{"\r\n", "\n", true, "\r\n"}, Case{"x\r", "x\r", false, "x\r"}}) {
        std::string text = c.stored;
        EXPECT_EQ(text_crlf_to_lf(text), c.crlf) << c.stored;
        EXPECT_EQ(text, c.read) << c.stored;
        EXPECT_EQ(text_lf_to_crlf(text), c.written) << c.stored;
    }
}

// The text made piece by piece as a file is read must be the one made of
// the whole bytes at once, wherever the pieces are cut: through a CR LF,
// through a character of several bytes, before a NUL.
TEST(TextLineEnds, TheTextMadeAsItComesIsTheSameWhereverThePiecesAreCut) {
    const std::string euro = "\xe2\x82\xac", emoji = "\xf0\x9f\x98\x80";
    const std::vector<std::string> cases = {
        "a\r\nb\n" + euro + "\r\n" + emoji + "\r\n",
        "plain ascii text, long enough for eight-byte steps\n",
        "a\rb\r\r\nc\r",
        "x" + euro + "y" + emoji,
        std::string("abcdefgh\0ijklmnop", 17),
        "abcdefghijkl\r\n" + std::string("\0", 1),
        "abc\xe2\x82",                // cut short at the end
        "abcdefgh\xe2\x28\xa1 rest",  // a bad continuation
        "\xc0\xaf overlong",
        "\xed\xa0\x80 surrogate",
        std::string(20, 'q') + "\xff",
        "",
        "\r",
        "\r\n",
    };
    for (const std::string& bytes : cases) {
        std::string whole = bytes;
        const bool crlf = text_crlf_to_lf(whole);
        const bool is_text = bytes.find('\0') == std::string::npos && text::utf8_lossy(bytes) == bytes;
        for (std::size_t piece = 1; piece <= bytes.size() + 1; ++piece) {
            for (std::size_t first : {piece, std::size_t{1}, std::size_t{3}}) {
                SCOPED_TRACE(testing::Message()
                             << '"' << bytes << "\" cut after " << first << " then every " << piece);
                TextIntake intake(bytes.size());
                std::size_t at = 0;
                for (std::size_t size = first; at < bytes.size(); size = piece) {
                    const std::size_t take = std::min(size, bytes.size() - at);
                    // Each piece in its own buffer, as the answers come.
                    const std::string own = bytes.substr(at, take);
                    intake.add(own);
                    intake.add({});  // an empty piece changes nothing
                    at += take;
                }
                EXPECT_EQ(intake.finish(), is_text);
                EXPECT_EQ(intake.bytes_read(), bytes.size());
                if (!is_text) continue;
                EXPECT_EQ(intake.crlf(), crlf);
                EXPECT_EQ(intake.take(), whole);
            }
        }
    }
}

TEST(SftpAttrs, ExtendedPairsAreSkippedAndTruncationRefused) {
    std::string block;
    put_u32(block, attr_size | attr_permissions | attr_acmodtime | attr_extended);
    put_u64(block, 42);
    put_u32(block, 0100644);
    put_u32(block, 1);
    put_u32(block, 2);
    put_u32(block, 2);
    for (const char* s : {"a@x", "1", "b@x", "22"}) put_string(block, s);
    block += "rest";
    WireReader reader{block};
    auto attrs = attrs_read(reader);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->size, 42u);
    EXPECT_EQ(attrs->permissions, 0100644u);
    EXPECT_EQ(attrs->mtime, 2u);
    EXPECT_FALSE(attrs->uid);
    EXPECT_EQ(reader.bytes, "rest");

    for (std::size_t cut = 1; cut < block.size() - 4; ++cut) {
        WireReader shorter{std::string_view(block).substr(0, cut)};
        EXPECT_FALSE(attrs_read(shorter)) << cut;
    }
    // A socket or block device is no folder.
    for (std::uint32_t mode : {0140755u, 0060644u, 0120777u})
        EXPECT_FALSE((Attrs{.permissions = mode}).is_dir()) << std::oct << mode;
    EXPECT_TRUE((Attrs{.permissions = 040700u}).is_dir());
}

TEST(LocalCopyName, OnlyAPlainNameStaysInItsFolder) {
    EXPECT_EQ(local_copy_name("/home/u/notes.txt"), "notes.txt");
    EXPECT_EQ(local_copy_name("/home/u/dir/"), "dir");
    for (std::string bad : {std::string("/"), std::string(""), std::string("/a/."), std::string("/a/.."),
                            std::string("/a/b\\c"), std::string("/a/C:x"), std::string("/a/x\0y", 7)})
        EXPECT_EQ(local_copy_name(bad).error().kind(), ErrorKind::Invalid) << bad;
}

struct Reports {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
    std::uint64_t now = 1'000'000'000;
};

TEST(TransferCounter, ReportsAtCreationThenThrottledAndAtTheTotal) {
    Reports r;
    auto counter = progress_report(
        1000, [&](std::uint64_t done, std::uint64_t total) { r.sent.emplace_back(done, total); },
        [&] { return r.now; });
    using Sent = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(r.sent, (Sent{{0, 1000}}));
    r.now += 50'000'000;
    progress_advance(counter, 100);
    r.now += 50'000'000;
    progress_advance(counter, 100);
    EXPECT_EQ(r.sent.size(), 1u);
    r.now += 20'000'000;  // 120 ms since the first report
    progress_advance(counter, 100);
    EXPECT_EQ(r.sent.back(), (std::pair<std::uint64_t, std::uint64_t>{300, 1000}));
    // A clock going back counts no time.
    r.now -= 500'000'000;
    progress_advance(counter, 100);
    EXPECT_EQ(r.sent.size(), 2u);
    // Reaching the total reports at once, and so does every add past it.
    r.now += 1'000'000;
    progress_advance(counter, 600);
    EXPECT_EQ(r.sent.back(), (std::pair<std::uint64_t, std::uint64_t>{1000, 1000}));
    progress_advance(counter, 5);
    EXPECT_EQ(r.sent.back(), (std::pair<std::uint64_t, std::uint64_t>{1005, 1005}));
    EXPECT_EQ(progress_done(counter), 1005u);

    Reports empty;
    auto nothing = progress_report(
        0, [&](std::uint64_t done, std::uint64_t total) { empty.sent.emplace_back(done, total); },
        [&] { return empty.now; });
    EXPECT_EQ(empty.sent, (Sent{{0, 0}}));

    TransferCounter quiet;
    progress_add(quiet, 7);
    progress_add(quiet, 8);
    EXPECT_EQ(fetch_counter_bytes(quiet), 15u);
}

}  // namespace
}  // namespace kelvo::sftp
