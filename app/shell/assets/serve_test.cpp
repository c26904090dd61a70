#include "app/shell/assets/serve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/shell/assets/content_type.h"
#include "app/shell/assets/csp.h"
#include "app/shell/assets/embedded.h"
#include "core/cloud/default_server.h"
#include "tests/build_paths.h"
#include "tests/text_file.h"

namespace kelvo::app::shell::assets::testing {
const AssetSet& fixture_assets();
const AssetSet& standin_assets();
}  // namespace kelvo::app::shell::assets::testing

namespace kelvo::app::shell::assets {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using kelvo::testing::read_text_file;

// The first policy test spells out this server's host in its expected text, so a change of the
// default address has to be made there too.
constexpr std::string_view cloud = kelvo::cloud::default_cloud_server;

// Repeats what page_script_hash does, but with OpenSSL's base64 encoder in place of the project's,
// so an error in that encoder cannot appear on both sides of a comparison.
std::string sha256_source(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    // A 32-byte digest becomes 44 characters and a terminating NUL, which fits in 64. The string
    // below is read up to that NUL.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

struct DiskFile {
    std::string path;  // "/" + relative path
    std::string bytes;
};

std::vector<DiskFile> files_under(const fs::path& root) {
    std::vector<DiskFile> out;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file())
            out.push_back(
                {"/" + fs::relative(item.path(), root).generic_string(), read_text_file(item.path())});
    }
    // Directory iteration has no specified order; sorting makes the tests visit the files, and
    // report failures, in the same order on each run.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

// The script-src directive of a policy, as its list of sources.
std::vector<std::string> directive(const std::string& policy, std::string_view name) {
    // Sources keep the order they have in the policy, and a name the policy lacks gives an empty
    // list. For "font-src 'self' data:" the result is "'self'" and "data:".
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < policy.size()) {
        auto end = policy.find("; ", start);
        // The last directive has no separator after it, so it runs to the end of the text; start
        // then lands past the end and the loop stops.
        if (end == std::string::npos) end = policy.size();
        std::string_view part(policy.data() + start, end - start);
        // The added space makes the whole name match: "script-src" must not pick up a directive
        // such as "script-src-elem".
        if (part.starts_with(std::string(name) + " ")) {
            std::string rest(part.substr(name.size() + 1));
            std::size_t p = 0;
            while (p < rest.size()) {
                auto q = rest.find(' ', p);
                if (q == std::string::npos) q = rest.size();
                out.push_back(rest.substr(p, q - p));
                p = q + 1;
            }
        }
        start = end + 2;
    }
    return out;
}

// The whole text is compared, so the order and spacing of the directives count as well. No hashes
// are passed, which leaves script-src with 'self' alone.
TEST(AssetPolicy, ConfiguredTextHasSixDirectives) {
    EXPECT_EQ(
        csp_policy(cloud),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost wss://cloud.kelvo.app");
}

// The page may open the cloud server's sockets and no other host's: the
// application's own server, whichever it was launched with.
TEST(AssetPolicy, CloudSocketIsTheApplicationsServer) {
    const struct {
        std::string_view server;
        std::string_view socket;
    } cases[] = {
        {"https://cloud.kelvo.app", "wss://cloud.kelvo.app"},
        {"https://127.0.0.1:4443", "wss://127.0.0.1:4443"},
        {"https://cloud.example/base/path?q", "wss://cloud.example"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(csp_cloud_socket(c.server), c.socket) << c.server;
        // back() relies on csp_policy writing the cloud socket as the last source of connect-src.
        EXPECT_EQ(directive(csp_policy(c.server), "connect-src").back(), c.socket) << c.server;
    }
}

// The rows depend on the order of steps in asset_request_key. "/?token=abc" is cut to "/", loses
// its slash and becomes the empty path, hence "/index.html". "/what%3Fnot.js" has no literal "?"
// when the query is cut, so the decoded one stays in the name.
TEST(AssetRequestKey, TrailingSlashPercentDecodingAndTheEmptyPath) {
    const struct {
        std::string_view request;
        std::string_view key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/a.js", "/assets/a.js"},
        {"/assets/a.js/", "/assets/a.js"},
        {"/docs/", "/docs"},
        {"/a%20b.css", "/a b.css"},
        {"/%61ssets/x.js", "/assets/x.js"},
        {"/bad%zzescape", "/bad%zzescape"},
        {"/cut%4", "/cut%4"},
        {"assets/a.js", "/assets/a.js"},
        {"/index.html?x=1", "/index.html"},
        {"/?token=abc", "/index.html"},
        {"/assets/a.js#top", "/assets/a.js"},
        {"/what%3Fnot.js", "/what?not.js"},
    };
    for (const auto& c : cases) EXPECT_EQ(asset_request_key(c.request), c.key) << c.request;
}

TEST(AssetServe, EveryFixtureFileWithItsBytesAndType) {
    const auto& set = testing::fixture_assets();
    const auto disk = files_under(kelvo::testing::asset_fixture_dir());
    ASSERT_FALSE(set.placeholder());
    // Together with the loop below, which finds each disk file in the set, equal counts show that
    // the set holds nothing the folder lacks.
    ASSERT_EQ(set.entries().size(), disk.size());
    const std::map<std::string, std::string> types{
        {"/about.html", "text/html"},
        {"/docs/index.html", "text/html"},
        {"/index.html", "text/html"},
        {"/assets/app-AbCd1234.js", "text/javascript"},
        {"/assets/chunk-Xy12Zw34.js", "text/javascript"},
        {"/assets/app-EfGh5678.css", "text/css"},
        {"/assets/data.json", "application/json"},
        {"/assets/notes.xyz", "application/octet-stream"},
        {"/assets/mono-latin-400-normal-Ab12Cd34.woff", "font/woff"},
        {"/assets/mono-latin-400-normal-Ef56Gh78.woff2", "font/woff2"},
        {"/assets/logo.png", "image/png"},
        // the name decides, whatever the bytes look like
        {"/assets/odd-Zz99Yy88.js", "text/javascript"},
    };
    for (const auto& file : disk) {
        auto served = asset_serve(set, file.path, cloud);
        ASSERT_TRUE(served) << file.path;
        EXPECT_EQ(served->path, file.path);
        EXPECT_EQ(served->body, file.bytes) << file.path;
        // Must come before at(), which throws for a missing key. A new fixture file therefore
        // needs a row in the table above.
        ASSERT_TRUE(types.contains(file.path)) << "no expected type for " << file.path;
        EXPECT_EQ(served->content_type, types.at(file.path)) << file.path;
        EXPECT_EQ(served->csp.has_value(), file.path.ends_with(".html")) << file.path;
    }
}

// "/docs/" loses its slash and looks up "/docs", which is a folder and not a file; no index page
// is tried for it. "/../index.html" is looked up as written, since the key keeps its "..", and it
// names no entry.
TEST(AssetServe, OnlyTheRootFallsBackToThePageAMissingPathIsNotFound) {
    const auto& set = testing::fixture_assets();
    const struct {
        std::string_view request;
        std::string_view served;  // empty: not found
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/docs/index.html", "/docs/index.html"},
        {"/assets/app%2DAbCd1234.js", "/assets/app-AbCd1234.js"},
        {"/assets/app-AbCd1234.js/", "/assets/app-AbCd1234.js"},
        {"/about", ""},
        {"/docs", ""},
        {"/docs/", ""},
        {"/nothing/here", ""},
        {"/assets/missing-00000000.js", ""},
        {"/../index.html", ""},
    };
    const std::string page = read_text_file(fs::path(kelvo::testing::asset_fixture_dir()) / "index.html");
    for (const auto& c : cases) {
        auto served = asset_serve(set, c.request, cloud);
        if (c.served.empty()) {
            // The message is only evaluated when the assertion fails, that is when served holds a
            // value, so reading its path there is valid.
            ASSERT_FALSE(served) << c.request << " was answered with " << served->path;
            EXPECT_EQ(served.error().kind(), ErrorKind::NotFound) << c.request;
            continue;
        }
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        if (c.served == "/index.html") {
            EXPECT_EQ(served->body, page) << c.request;
            EXPECT_EQ(served->content_type, "text/html") << c.request;
            EXPECT_TRUE(served->csp.has_value()) << c.request;
        }
    }
}

TEST(AssetServe, PagePolicyCarriesEveryScriptHashAndThePagesOwn) {
    const auto& set = testing::fixture_assets();
    std::vector<std::string> script_hashes;
    for (const auto& file : files_under(kelvo::testing::asset_fixture_dir())) {
        // page_script_path also counts ".mjs" as a script, but the fixture folder has no such
        // file, so ".js" is enough here.
        if (file.path.ends_with(".js")) script_hashes.push_back(sha256_source(file.bytes));
    }
    std::sort(script_hashes.begin(), script_hashes.end());
    // Compared in order, so the set has to list its hashes ascending.
    ASSERT_EQ(std::vector<std::string>(set.script_hashes().begin(), set.script_hashes().end()),
              script_hashes);
    // 8 characters of "'sha256-", 44 of base64 for 32 bytes and the closing quote make 53.
    for (auto hash : set.script_hashes()) EXPECT_EQ(hash.size(), 53u);

    std::vector<std::string> expected{"'self'"};
    expected.insert(expected.end(), script_hashes.begin(), script_hashes.end());
    auto index = asset_serve(set, "/", cloud);
    ASSERT_TRUE(index && index->csp);
    EXPECT_EQ(directive(*index->csp, "script-src"), expected);
    EXPECT_EQ(directive(*index->csp, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
    // The index page adds no hash of its own, so its policy equals the one built from the file
    // hashes alone.
    EXPECT_EQ(*index->csp, csp_policy(cloud, set.script_hashes()));

    // about.html holds one inline script: its hash follows the file hashes.
    auto about = asset_serve(set, "/about.html", cloud);
    ASSERT_TRUE(about && about->csp);
    // This must be the exact text between the script tags of about.html; one more space or line
    // break there changes the hash. It is appended after the sorted file hashes, not sorted in
    // among them.
    expected.push_back(sha256_source("window.aboutInline = 1;"));
    EXPECT_EQ(directive(*about->csp, "script-src"), expected);
}

TEST(AssetServe, DamagedStreamIsAnErrorNotAPage) {
    const AssetEntry entries[] = {
        {"/index.html", "not a brotli stream", 40},
    };
    AssetSet set(entries, {}, {});
    auto served = asset_serve(set, "/", cloud);
    ASSERT_FALSE(served);
    // A file that is present but cannot be decoded must be told apart from a missing one:
    // BridgeServer answers NotFound with 404 and other errors with 500.
    EXPECT_EQ(served.error().kind(), ErrorKind::Io);
    EXPECT_THAT(error_message(served.error()), HasSubstr("/index.html"));

    // The root is only another name for "/index.html", so a set without that entry has nothing to
    // answer with.
    AssetSet empty({}, {}, {});
    EXPECT_FALSE(asset_serve(empty, "/", cloud));
}

// The front-end build embedded in the executable, checked against the build
// output folder it came from.
TEST(EmbeddedAssets, EveryFileOfTheFrontEndBuild) {
    const auto& set = embedded_assets();
    if (set.placeholder())
        GTEST_SKIP() << "the front-end was not built (" << kelvo::testing::ui_dist_dir()
                     << " missing); the stand-in page is embedded";
    const auto disk = files_under(kelvo::testing::ui_dist_dir());
    ASSERT_EQ(set.entries().size(), disk.size());
    std::vector<std::string> script_hashes;
    for (const auto& file : disk) {
        auto served = asset_serve(set, file.path, cloud);
        ASSERT_TRUE(served) << file.path;
        ASSERT_EQ(served->path, file.path);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
        EXPECT_TRUE(served->body == file.bytes) << file.path << " differs from the build output";
        if (file.path.ends_with(".js")) {
            script_hashes.push_back(sha256_source(file.bytes));
            EXPECT_EQ(served->content_type, "text/javascript") << file.path;
        } else if (file.path.ends_with(".css")) {
            EXPECT_EQ(served->content_type, "text/css") << file.path;
        } else if (file.path.ends_with(".html")) {
            EXPECT_EQ(served->content_type, "text/html") << file.path;
        } else if (file.path.ends_with(".woff2")) {
            EXPECT_EQ(served->content_type, "font/woff2") << file.path;
        } else if (file.path.ends_with(".woff")) {
            EXPECT_EQ(served->content_type, "font/woff") << file.path;
        } else {
            // asset_serve takes its type from this same function, so for other extensions this
            // only shows that the type is passed on.
            EXPECT_EQ(served->content_type, asset_content_type(file.path)) << file.path;
        }
    }
    std::sort(script_hashes.begin(), script_hashes.end());
    EXPECT_EQ(std::vector<std::string>(set.script_hashes().begin(), set.script_hashes().end()),
              script_hashes);

    auto page = asset_serve(set, "/", cloud);
    ASSERT_TRUE(page && page->csp);
    EXPECT_EQ(page->body, read_text_file(fs::path(kelvo::testing::ui_dist_dir()) / "index.html"));
    auto script_src = directive(*page->csp, "script-src");
    ASSERT_FALSE(script_src.empty());
    EXPECT_EQ(script_src.front(), "'self'");
    // Contains, not equality: the page may list hashes of its own inline scripts beside those of
    // the files.
    for (const auto& hash : script_hashes) EXPECT_THAT(script_src, ::testing::Contains(hash));
}

TEST(EmbeddedAssets, StandInPageWhenTheFrontEndIsMissing) {
    const auto& set = testing::standin_assets();
    ASSERT_TRUE(set.placeholder());
    EXPECT_EQ(set.entries().size(), 1u);
    auto page = asset_serve(set, "/", cloud);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_THAT(page->body, HasSubstr("<title>Kelvo</title>"));
    EXPECT_EQ(page->csp, csp_policy(cloud));
}

}  // namespace
}  // namespace kelvo::app::shell::assets
