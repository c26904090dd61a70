// The updater's pieces on their own (versions, manifests, signatures made by
// the minisign tool, the installation id, the feed address, the progress rule,
// replacing a program file) and the update commands against our own cloud
// server on loopback.
#include "app/update/update_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>

#include "app/application/application.h"
#include "app/update/feed.h"
#include "app/update/manifest.h"
#include "app/update/signature.h"
#include "core/cloud/default_server.h"
#include "core/cloud/keys.h"
#include "core/json/parse.h"
#include "core/json/writer.h"
#include "core/text/white_space.h"
#include "tests/cloud_server.h"
#include "tests/fake_window_shell.h"
#include "tests/folder_sync_fault.h"
#include "tests/stderr_file.h"
#include "tests/temp_dir.h"
#include "tests/text_file.h"
#include "tests/unprivileged.h"
#include "tests/update_signing.h"

namespace kelvo::app::update {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::as_nobody;
using kelvo::testing::CloudServer;
using kelvo::testing::FakeWindowShell;
using kelvo::testing::PackageMode;
using kelvo::testing::SigningKey;
using kelvo::testing::TempDir;

using kelvo::testing::read_text_file;
using kelvo::testing::write_text_file;

// The span borrows the string's memory and copies nothing, so the string must stay alive for as
// long as the callee reads the bytes.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A folder nobody but its owner may write to.
void make_read_only(const fs::path& dir) {
    ::chmod(dir.c_str(), 0755);
}

TEST(SemverOrder, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        // No value means that at least one of the two texts is not a valid version, which is a
        // different answer from 0, equal.
        std::optional<int> order;
    };
    // Numbers compare as numbers, so 0.2.10 is above 0.2.9. A pre-release ranks below its release,
    // a numeric part below a word (alpha.1 before alpha.beta), and build data after the plus does
    // not count. Leading zeros, a missing third number, an empty pre-release and a leading v make
    // the text no version.
    const Case cases[] = {
        {"0.2.3", "0.2.3", 0},
        {"0.3.0", "0.2.3", 1},
        {"0.2.10", "0.2.9", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"10.0.0", "9.9.9", 1},
        {"01.0.0", "1.0.0", std::nullopt},
        {"1.0", "1.0.0", std::nullopt},
        {"1.0.0-", "1.0.0", std::nullopt},
        {"1.0.0-01", "1.0.0", std::nullopt},
        {"v1.0.0", "1.0.0", std::nullopt},
        {"", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = semver_compare(c.a, c.b);
        // Just the sign of the result is compared: any positive number becomes 1 and any negative
        // one -1. An empty result stays empty, so it can match the nullopt rows.
        if (got) *got = *got < 0 ? -1 : *got > 0 ? 1 : 0;
        EXPECT_EQ(got, c.order) << c.a << " vs " << c.b;
    }
}

TEST(ManifestRead, MembersAndFaults) {
    // Both the platform entry and the top level carry an address and a signature here, with
    // different values, so the result shows which of them wins.
    auto platform =
        R"({"version":"0.3.0","notes":"n","platforms":{"linux-x86_64":{"url":"u","signature":"s"}},"url":"top","signature":"t"})";
    auto m = manifest_parse(platform, "linux-x86_64");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->version, "0.3.0");
    EXPECT_EQ(m->url, "u");
    EXPECT_EQ(m->signature, "s");
    EXPECT_EQ(m->notes, "n");

    // Without a platforms member the top-level address and signature are used, and missing notes
    // are no fault.
    auto top = manifest_parse(R"({"version":"0.3.0","url":"top","signature":"t"})", "linux-x86_64");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->url, "top");
    EXPECT_FALSE(top->notes);

    // Each text has one fault: not JSON, an array as the root, no version, a version that is a
    // number, a version that does not parse, an entry for another platform with no top-level
    // address to fall back on, and no signature.
    const char* bad[] = {
        "not json",
        "[1]",
        R"({"notes":"x","url":"u","signature":"s"})",
        R"({"version":3,"url":"u","signature":"s"})",
        R"({"version":"three","url":"u","signature":"s"})",
        R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
        R"({"version":"0.3.0","url":"u"})",
    };
    for (const char* text : bad) {
        auto got = manifest_parse(text, "linux-x86_64");
        ASSERT_FALSE(got) << text;
        // LinuxUpdater::check passes a manifest error on unchanged, so its kind must already be
        // Update here.
        EXPECT_EQ(got.error().kind(), ErrorKind::Update) << text;
    }
}

class Signatures : public ::testing::Test {
  protected:
    // Declared before the key, which is built from this folder's path. Members are destroyed in
    // reverse order, so the folder also outlasts the key.
    TempDir dir{"kelvo-sign"};
    SigningKey key{dir.path()};
};

TEST_F(Signatures, MinisignPackagesVerifyInBothForms) {
    auto public_key = public_key_parse(key.public_key());
    ASSERT_TRUE(public_key) << public_key.error().text();
    EXPECT_EQ(key.public_key().size(), 152u);
    const std::string package = "a package\n\x01\x02 with bytes";
    // Minisign has two forms: the legacy one signs the file's bytes, the newer one signs their
    // hash. The parsed signature must say which it is, since the two are verified differently.
    for (bool legacy : {false, true}) {
        auto sig = signature_parse(key.sign(package, "kelvo 0.3.0 linux-x86_64", legacy));
        ASSERT_TRUE(sig) << sig.error().text();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_TRUE(signature_verify(*public_key, *sig, bytes_of(package), "kelvo 0.3.0 linux-x86_64"));
        // One byte changed: the signature no longer holds.
        std::string changed = package;
        // Length and comment stay the same, so the refusal can come from nothing but the content
        // of the package.
        changed[0] = 'A';
        auto refused = signature_verify(*public_key, *sig, bytes_of(changed), "kelvo 0.3.0 linux-x86_64");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "the update's signature does not verify");
    }
}

TEST_F(Signatures, OldPackageOfferedAsNewIsRefused) {
    auto public_key = public_key_parse(key.public_key());
    ASSERT_TRUE(public_key);
    // A genuine package of 0.2.1 named 0.3.0 by the manifest.
    auto sig = signature_parse(key.sign("old", "kelvo 0.2.1 linux-x86_64"));
    ASSERT_TRUE(sig);
    // The signature does match these bytes. What fails is the comment, which names 0.2.1 where
    // 0.3.0 is expected; without that comparison an older signed package could be passed off as an
    // update.
    auto got = signature_verify(*public_key, *sig, bytes_of("old"), "kelvo 0.3.0 linux-x86_64");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "the update's signature is not for this version");
}

TEST_F(Signatures, AnotherKeyAndDamagedTexts) {
    TempDir other_dir{"kelvo-sign-other"};
    SigningKey other{other_dir.path()};
    auto public_key = public_key_parse(key.public_key());
    ASSERT_TRUE(public_key);
    // Parsing succeeds because it looks at the form alone. That the signature belongs to another
    // key shows when it is verified against the public key.
    auto foreign = signature_parse(other.sign("p", "kelvo 0.3.0 linux-x86_64"));
    ASSERT_TRUE(foreign);
    auto got = signature_verify(*public_key, *foreign, bytes_of("p"), "kelvo 0.3.0 linux-x86_64");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "the update is signed with another key");

    const std::string good = key.sign("p", "kelvo 0.3.0 linux-x86_64");
    // The signature travels as base64 around minisign's text, so it is decoded here to be cut at a
    // line end and encoded again.
    auto raw = cloud::b64_decode_strict(good);
    ASSERT_TRUE(raw);
    const std::string text(raw->begin(), raw->end());
    // The search starts at size - 2 to step over the final line end. For "a\nb\nc\nd\n", 8
    // characters long, it starts at 6 and finds the line end at 5, and the 6 characters kept are
    // "a\nb\nc\n".
    const std::string three_lines = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
    // The cut text keeps a multiple of four characters (size 300 gives 300 / 8 * 4 = 148), so it
    // is still well-formed base64 and must fail on its content. The last text has the four lines,
    // but its fields decode to 2 and 3 bytes, far too short.
    const std::string bad[] = {
        "", "%%%%", good.substr(0, good.size() / 8 * 4), kelvo::testing::base64_of(three_lines),
        kelvo::testing::base64_of("untrusted comment: x\nRWQ=\ntrusted comment: x\nAAAA\n")};
    for (const auto& b : bad) {
        auto parsed = signature_parse(b);
        ASSERT_FALSE(parsed) << b;
        EXPECT_EQ(parsed.error().text(), "the update's signature is not valid");
    }
    EXPECT_FALSE(public_key_parse("not a key"));
    // A valid signature text is not accepted in place of a public key.
    EXPECT_FALSE(public_key_parse(good));
}

TEST(InstallId, KeptOrReplaced) {
    struct Case {
        std::string stored;
        bool kept;
    };
    // An id is kept when it is 32 hex digits of either case once surrounding white space is
    // trimmed. A hyphenated form, 31 or 33 digits, a letter past f, or bytes that are not text
    // lead to a new id.
    const Case cases[] = {
        {"0123456789abcdefABCDEF0123456789\n", true},
        {"  0123456789abcdef0123456789abcdef  ", true},
        {"01234567-89ab-cdef-0123-456789abcdef", false},
        {"0123456789abcdef0123456789abcde", false},
        {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdeg", false},
        {"\xff\xfe junk", false},
    };
    // Each case has a folder of its own, so an id written for one cannot be read back by the next.
    for (const auto& c : cases) {
        TempDir dir{"kelvo-id"};
        write_text_file(dir / "install_id", c.stored);
        auto id = install_id_load(dir.path());
        ASSERT_TRUE(id) << c.stored;
        if (c.kept) {
            // The caller gets the trimmed id, while the file keeps its white space.
            EXPECT_EQ(*id, std::string(text::text_trim(c.stored)));
            EXPECT_EQ(read_text_file(dir / "install_id"), c.stored) << "a kept id is not rewritten";
        } else {
            EXPECT_EQ(id->size(), 32u);
            EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
            // In a UUID without hyphens the version digit follows the groups of 8 and 4 digits, so
            // it is at index 12.
            EXPECT_EQ((*id)[12], '4') << "version 4";
            EXPECT_EQ(read_text_file(dir / "install_id"), *id) << "32 bytes, no line end";
        }
    }
    TempDir fresh{"kelvo-id"};
    auto first = install_id_load(fresh.path());
    ASSERT_TRUE(first);
    // The second load must find what the first one stored. A new id at each call would make one
    // installation look like many.
    EXPECT_EQ(install_id_load(fresh.path()), first);
}

TEST(InstallId, FolderNotWritableGivesNone) {
    TempDir dir{"kelvo-id"};
    make_read_only(dir.path());
    // Mode 0755 keeps out other users but not the owner, and root passes over mode bits, so the
    // load has to run as an unprivileged user. The 0 stands for a failed load.
    EXPECT_EQ(as_nobody([&] { return install_id_load(dir.path()) ? 1 : 0; }), 0);
    EXPECT_FALSE(fs::exists(dir / "install_id"));
}

TEST(FeedUrl, Parts) {
    const std::string_view server = cloud::default_cloud_server;
    // The placeholders stay as they are in the address built by update_feed_url; update_feed_fill
    // puts the values in later, when LinuxUpdater::check runs.
    const std::string base =
        "https://cloud.kelvo.app/updates/latest.json?v={{current_version}}&os={{target}}&arch={{arch}}";
    EXPECT_EQ(update_feed_url(server, std::nullopt, false), base + "&acct=false");
    EXPECT_EQ(update_feed_url(server, std::nullopt, true), base + "&acct=true");
    // The id goes in before the account flag with its letter case unchanged, and the whole
    // parameter is left out when there is none.
    EXPECT_EQ(update_feed_url(server, "0123456789abcdef0123456789ABCDEF", false),
              base + "&id=0123456789abcdef0123456789ABCDEF&acct=false");
    EXPECT_EQ(update_feed_fill(base + "&acct=false"),
              "https://cloud.kelvo.app/updates/latest.json?v=0.2.3&os=linux&arch=" +
                  std::string(target_arch) + "&acct=false");
    // The braces may arrive percent-encoded, with the hex digits in either case, and are still
    // recognised as placeholders.
    EXPECT_EQ(update_feed_fill("x?v=%7B%7Bcurrent_version%7D%7D&os=%7b%7btarget%7d%7d"),
              "x?v=0.2.3&os=linux");
}

TEST(Progress, AtMostOncePer80Milliseconds) {
    using namespace std::chrono;
    auto now = steady_clock::time_point{} + hours(1);
    // The gate reads the clock once in its constructor, so the first 80 ms count from here. The
    // lambda captures by reference, which lets the test move time by changing the variable.
    ProgressGate gate([&] { return now; });
    EXPECT_EQ(gate.chunk(10), std::nullopt);
    now += milliseconds(79);
    EXPECT_EQ(gate.chunk(10), std::nullopt);
    now += milliseconds(1);
    // Exactly 80 ms is enough, as the gate holds back only below that. The answer is the running
    // total, 10 + 10 + 10, not the size of the last chunk.
    EXPECT_EQ(gate.chunk(10), 30u);
    now += milliseconds(40);
    // The 40 ms count from the last message given out, not from the last chunk. These 5 bytes are
    // held back but still added, which makes the next total 30 + 5 + 5 = 40.
    EXPECT_EQ(gate.chunk(5), std::nullopt);
    now += seconds(1);
    EXPECT_EQ(gate.chunk(5), 40u);
    // A clock that went back counts as no time passed.
    now -= seconds(5);
    EXPECT_EQ(gate.chunk(1), std::nullopt);
    // Bytes are counted even when no message is due: 40 and the 1 that arrived under the clock set
    // back.
    EXPECT_EQ(gate.received(), 41u);
}

TEST(ProgramFile, ReplacedAtomicallyEvenWhileItRuns) {
    TempDir dir{"kelvo-program"};
    const auto program = dir / "kelvo";
    // A real executable is needed, because Linux refuses to open a running program's file for
    // writing. The replacement therefore has to swap in a new file rather than write into the old
    // one.
    fs::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0700);
    struct stat before {};
    ASSERT_EQ(::stat(program.c_str(), &before), 0);
    pid_t running = ::fork();
    if (running == 0) {
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    const std::string next = read_text_file("/bin/true");
    ::umask(077);
    // The umask of 077 would cut a new file's mode from 0755 to 0700, so the mode must be set in a
    // way the umask does not touch.
    auto done = program_file_replace(program, bytes_of(next));
    ::umask(022);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ASSERT_TRUE(done) << done.error().text();
    struct stat after {};
    ASSERT_EQ(::stat(program.c_str(), &after), 0);
    // A different inode shows that a new file was moved to the name. The running process keeps the
    // old inode until it ends.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The old file had 0700, so 0755 can be neither copied from it nor the result of the umask.
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_EQ(read_text_file(program), next);
    // Counts the folder's entries: the program alone may remain, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
        << "no file left over";
}

TEST(ProgramFile, FolderNotWritableKeepsTheOldFile) {
    TempDir dir{"kelvo-program"};
    const auto program = dir / "kelvo";
    write_text_file(program, "old");
    make_read_only(dir.path());
    // The new bytes first go to a temporary file in the same folder. Where that cannot be created
    // the replacement stops before it touches the program.
    EXPECT_EQ(as_nobody([&] { return program_file_replace(program, bytes_of("new")) ? 1 : 0; }), 0);
    EXPECT_EQ(read_text_file(program), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// The folder's flush comes after the rename, so its failure leaves the new
// program in place: the update is done, and the failure is logged.
TEST(ProgramFile, AFailedFolderFlushAfterTheRenameIsLoggedNotFailed) {
    TempDir dir{"kelvo-program"};
    const auto program = dir / "kelvo";
    write_text_file(program, "old");
    kelvo::testing::StderrFile log;
    // Declared outside the block so that the outcome outlives the fault. A default Result<void>
    // already counts as success, so it is the refused count and the new file content that prove
    // the call did its work.
    Result<void> done;
    {
        // The block bounds the fault's lifetime, so the reads after it run without the fault.
        kelvo::testing::FolderSyncFault fault(dir.path());
        done = program_file_replace(program, bytes_of("new"));
        EXPECT_EQ(fault.refused(), 1);
    }
    EXPECT_TRUE(done) << done.error().text();
    EXPECT_EQ(read_text_file(program), "new");
    // The file and the system's reason must both be in the warning, since the caller sees a
    // success and the log is the one place where the failed flush shows.
    EXPECT_NE(log.text().find("kelvo: warn: update: the folder of " + program.string() +
                              " could not be flushed to the disk after the update: Input/output error"),
              std::string::npos)
        << log.text();
}

// The commands through the dispatcher, the feed on our own cloud server.
class UpdateCommands : public ::testing::Test {
  protected:
    // 8 << 20 is 8388608 bytes. The updater shifts the limit back by 20 for its message, hence the
    // "8 MiB" in the refusals below.
    static constexpr std::uint64_t package_limit = 8ull << 20;

    // The server has to run before launch, because platform() asks it for its endpoint. The
    // pending slot is one object for the whole process, so it is emptied here and in TearDown lest
    // a package from one test be waiting in the next.
    void SetUp() override {
        auto started = CloudServer::start(server_dir.path());
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
        fs::create_directories(bin);
        write_text_file(bin / "kelvo", "the running program");
        // A small limit, so that a package past it goes past quickly on a busy machine too.
        server->set_package_ceiling(package_limit);
        (void)pending_update().take();
        launch(platform());
    }
    // The application goes first, while the server it talks to still exists; the slot is emptied
    // after that, and the server goes last.
    void TearDown() override {
        app.reset();
        (void)pending_update().take();
        server.reset();
    }

    // The test's server, key and program file.
    state::Platform platform() const {
        auto platform = state::platform_system();
        platform.cloud = server->endpoint();
        // The program file is a plain file in the test's own folder. With the system's setting
        // left in place an install could replace a real program.
        platform.update = {
            .public_key = key.public_key(), .program_file = bin / "kelvo", .package_limit = package_limit};
        return platform;
    }
    // The application on the test's data folder, launched afresh with `platform`.
    void launch(state::Platform platform) {
        // The old application must be gone before the next one opens the same data folder. The
        // shell is kept, so its channel messages and restart count add up over launches.
        app.reset();
        app = application::Application::create({.data_dir = data.path(), .platform = std::move(platform)});
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->setup(shell));
    }

    // "resolve <json>" or "reject <json>".
    std::string call(const std::string& name, std::string_view args) {
        // The record is shared with the call, so the answer can be awaited after the delivered
        // call itself has gone out of scope. The arguments must be valid JSON, as the parse result
        // is used without a check.
        std::shared_ptr<kelvo::testing::CallRecord> record;
        {
            auto delivered = kelvo::testing::make_call(name, *json::parse_value(args), record);
            EXPECT_TRUE(app->invoke(delivered, shell)) << name;
        }
        EXPECT_TRUE(record->wait_done(std::chrono::seconds(60))) << name << " was never answered";
        if (record->resolved) return "resolve " + record->value;
        return "reject " + json::write_compact(record->error);
    }

    // The message goes into the JSON text without escaping, so it must not hold quotes or
    // backslashes. Answers are compared as whole strings, so the member order counts too.
    static std::string refusal(std::string_view message) {
        return "reject {\"code\":\"update\",\"detail\":\"" + std::string(message) +
               "\",\"message\":\"the app could not be updated: " + std::string(message) + "\"}";
    }

    // A manifest for `version` offering the package `name`, signed for it
    // unless another comment is given.
    void offer(const std::string& version, const std::string& name, const std::string& bytes,
               PackageMode mode = PackageMode::Whole, std::optional<std::string> comment = {},
               const SigningKey* signer = nullptr) {
        // For version 0.3.0 on x86_64 the default comment is "kelvo 0.3.0 linux-x86_64", which has
        // to equal what the updater expects for the manifest's version. A caller's comment or
        // signer breaks one of the two on purpose.
        const std::string sig =
            (signer ? signer : &key)
                ->sign(bytes, comment.value_or("kelvo " + version + " linux-" + std::string(target_arch)));
        json::Object entry;
        entry["url"] = package_url.value_or(server->address() + "/updates/packages/" + name);
        entry["signature"] = sig;
        json::Object platforms;
        platforms["linux-" + std::string(target_arch)] = json::Value(std::move(entry));
        json::Object manifest;
        manifest["version"] = version;
        manifest["notes"] = "  what changed";
        manifest["pub_date"] = "2026-12-01T10:00:00.5+01:00";
        manifest["platforms"] = json::Value(std::move(platforms));
        server->set_update_manifest(200, json::write_compact(json::Value(std::move(manifest))));
        // The package is handed over apart from its signature, so a test can afterwards put other
        // bytes under the same name and leave the signature stale.
        server->set_update_package(name, bytes, mode);
    }

    // The 7 is the channel number in the "__CHANNEL__:7" argument. Messages of earlier installs in
    // the same test are included, so callers compare with an earlier count.
    std::vector<std::string> progress_messages() {
        std::vector<std::string> out;
        for (const auto& [id, text] : shell.channel_messages())
            if (id == 7) out.push_back(text);
        return out;
    }

    // Where the next offers say their package is, instead of the feed's server.
    std::optional<std::string> package_url;
    // Folders are declared ahead of the server, the key and the application that use them, so they
    // are removed after those are destroyed.
    TempDir server_dir{"kelvo-update-server"};
    TempDir data{"kelvo-update-data"};
    TempDir keys{"kelvo-update-keys"};
    TempDir place{"kelvo-update-bin"};
    fs::path bin = place / "bin";
    SigningKey key{keys.path()};
    std::unique_ptr<CloudServer> server;
    FakeWindowShell shell;
    std::unique_ptr<application::Application> app;
};

TEST_F(UpdateCommands, NoUpdateAnswers) {
    // Having nothing newer is an ordinary answer for a check but an error for an install, which
    // has been asked for something it cannot deliver.
    EXPECT_EQ(call("update_check", "{}"), "resolve null");
    EXPECT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"),
              refusal("there is no newer version to install"));
    // Not newer is no update either.
    offer("0.2.3", "same", "bytes");
    // The offered version equals the running one, so the comparison gives 0, and check makes an
    // offer only above 0.
    EXPECT_EQ(call("update_check", "{}"), "resolve null");
    // The request: placeholders filled, an id, the account flag, JSON asked for.
    auto log = server->log();
    ASSERT_FALSE(log.empty());
    // The id is read back from the data folder, as it is made at random and cannot be written into
    // the test.
    const auto id = read_text_file(data / "install_id");
    EXPECT_EQ(log.back().target, "/updates/latest.json?v=0.2.3&os=linux&arch=" + std::string(target_arch) +
                                     "&id=" + id + "&acct=false");
    EXPECT_EQ(log.back().headers["accept"], "application/json");
}

TEST_F(UpdateCommands, CheckDescribesTheOffer) {
    offer("0.3.0", "p1", "package one");
    EXPECT_EQ(
        call("update_check", "{}"),
        R"(resolve {"version":"0.3.0","current":"0.2.3","notes":"  what changed","date":"2026-12-01T10:00:00.5+01:00"})");
    // Notes of nothing but white space become null, while the leading spaces of "  what changed"
    // above are kept. The address "u" does no harm here, because it is compared with the feed's
    // server only at download.
    server->set_update_manifest(200, R"({"version":"0.3.0","notes":" \n\t ","url":"u","signature":"s"})");
    EXPECT_EQ(call("update_check", "{}"),
              R"(resolve {"version":"0.3.0","current":"0.2.3","notes":null,"date":null})");
    for (const char* bad : {"not json", R"({"version":"x.y","url":"u","signature":"s"})"}) {
        server->set_update_manifest(200, bad);
        EXPECT_TRUE(call("update_check", "{}").starts_with(R"(reject {"code":"update")")) << bad;
    }
    server->set_update_manifest(500, "down");
    EXPECT_EQ(call("update_check", "{}"), refusal("the update feed answered 500 Internal Server Error"));
}

TEST_F(UpdateCommands, InstallFillsTheSlotAndReportsProgress) {
    const std::string package(300000, 'k');
    offer("0.3.0", "p1", package);
    EXPECT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"), "resolve null");
    auto messages = progress_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), R"({"downloaded":300000,"total":300000})");
    // The server announces the length of a whole package, so the total is known from the first
    // message on.
    for (const auto& m : messages) EXPECT_TRUE(m.ends_with(R"("total":300000})")) << m;
    ASSERT_TRUE(pending_update().holds());
    EXPECT_EQ(server->log().back().headers["accept"], "application/octet-stream");

    // Without a length the messages say none, the last one says the count.
    const std::size_t before = messages.size();
    // With no length announced the total stays null while bytes arrive. It is known once the body
    // has ended, so the last message alone carries it.
    offer("0.3.1", "p2", std::string(200000, 's'), PackageMode::NoLength);
    EXPECT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"), "resolve null");
    messages = progress_messages();
    ASSERT_GT(messages.size(), before);
    EXPECT_EQ(messages.back(), R"({"downloaded":200000,"total":200000})");
    // Starts after the first install's messages and stops before the last one. The loop may run
    // zero times, as messages in between depend on 80 ms having passed.
    for (std::size_t i = before; i + 1 < messages.size(); ++i)
        EXPECT_TRUE(messages[i].ends_with(R"("total":null})")) << messages[i];

    // The later download is what waits.
    auto waiting = pending_update().take();
    // Taking the package empties the slot, so version and bytes are both checked on this one copy.
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->offer.manifest.version, "0.3.1");
    EXPECT_EQ(waiting->bytes.size(), 200000u);
}

TEST_F(UpdateCommands, FailedDownloadsLeaveTheSlotAsItWas) {
    // This package fills the slot first. A failing download below must neither replace nor remove
    // it, which the end of the test checks by its bytes.
    offer("0.3.0", "good", "good package");
    ASSERT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"), "resolve null");
    TempDir other_dir{"kelvo-update-other"};
    SigningKey other{other_dir.path()};
    struct Case {
        const char* what;
        // Called when its case is reached, not when the table is built, because each offer
        // replaces what the server hands out.
        std::function<void()> arrange;
        // Empty where the text depends on how the connection broke; then just the error code is
        // compared.
        std::string refusal;
    };
    const Case cases[] = {
        {"another key", [&] { offer("0.4.0", "p", "bytes", PackageMode::Whole, {}, &other); },
         refusal("the update is signed with another key")},
        {"an old package",
         [&] { offer("0.4.0", "p", "bytes", PackageMode::Whole, "kelvo 0.2.1 linux-x86_64"); },
         refusal("the update's signature is not for this version")},
        {"a cut body", [&] { offer("0.4.0", "p", std::string(100000, 'c'), PackageMode::Cut); }, ""},
        // One byte changed after signing, in the middle of a package that
        // arrives in many pieces: each piece counts, not just the first or last.
        {"bytes other than the signed ones",
         [&] {
             // 300000 bytes are more than the 262144 the updater gathers before it wakes its
             // hashing thread, so a package this long goes past one step.
             std::string signed_bytes(300000, 'a');
             offer("0.4.0", "p", signed_bytes);
             // The signature was made in offer() over the unchanged bytes, and the altered ones
             // replace them on the server below.
             signed_bytes[150000] = 'b';
             server->set_update_package("p", signed_bytes);
         },
         refusal("the update's signature does not verify")},
        {"a 500", [&] { offer("0.4.0", "p", "bytes", PackageMode::Fails); },
         refusal("Download request failed with status: 500 Internal Server Error")},
        // Refused on its announced length, before a byte of the body is taken.
        {"a length past the limit",
         [&] { offer("0.4.0", "p", std::string(100000, 'o'), PackageMode::Overstated); },
         refusal("the update package is larger than 8 MiB")},
        // A small length announced, then more: the bytes received are what count.
        {"more than it announces, past the limit",
         [&] { offer("0.4.0", "p", "small", PackageMode::Understated); },
         refusal("the update package is larger than 8 MiB")},
    };
    for (const auto& c : cases) {
        c.arrange();
        // Counted before the call, so that a message sent for this case would show as a
        // difference.
        const std::size_t messages = progress_messages().size();
        auto answer = call("update_install", R"({"progress":"__CHANNEL__:7"})");
        if (std::string_view(c.what) == "a length past the limit") {
            EXPECT_EQ(progress_messages().size(), messages) << "a progress message for a refused package";
        }
        if (c.refusal.empty())
            EXPECT_TRUE(answer.starts_with(R"(reject {"code":"update")")) << c.what << ": " << answer;
        else
            EXPECT_EQ(answer, c.refusal) << c.what;
    }
    auto waiting = pending_update().take();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(std::string(waiting->bytes.begin(), waiting->bytes.end()), "good package");
}

TEST_F(UpdateCommands, APackageOffTheFeedsServerIsNeverFetched) {
    // Another server the client would trust as well, as a public authority's
    // certificates would be: its package is signed and would install.
    TempDir other_dir{"kelvo-update-other-server"};
    auto other = CloudServer::start(other_dir.path());
    ASSERT_TRUE(other) << (other ? "" : other.error().text());
    // A PEM file may hold several certificates. With both authorities in it the TLS connection to
    // either server would succeed, so the refusal must come from comparing addresses.
    write_text_file(other_dir / "both.pem",
                    read_text_file(server->ca_file()) + read_text_file((*other)->ca_file()));
    auto trusting_both = platform();
    trusting_both.cloud.ca_file = other_dir / "both.pem";
    launch(std::move(trusting_both));
    const std::string port = std::to_string(server->port());
    const std::string path = "/updates/packages/p";
    // Scheme, host and port must each match the feed's. In the third address the text before the @
    // is a user name and the real host is localhost, so comparing the start of the strings would
    // be fooled.
    const std::pair<const char*, std::string> cases[] = {
        {"another port", (*other)->address() + path},
        // The leaf names localhost too: the same server under another name.
        {"another host", "https://localhost:" + port + path},
        {"the feed's address as a user name", server->address() + "@localhost:" + port + path},
        {"another scheme", "http://127.0.0.1:" + port + path},
    };
    for (const auto& [what, url] : cases) {
        package_url = url;
        // Signed with the right key and for the right version, so nothing except the address can
        // cause the refusal.
        offer("0.3.0", "p", "a package from elsewhere");
        (*other)->set_update_package("p", "a package from elsewhere");
        // Cleared for each case, so a request left from an earlier one cannot be taken for this
        // one's.
        server->clear_log();
        EXPECT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"),
                  refusal("the update package is not on the update server"))
            << what;
        // The manifest request is expected in the log. The package path must be missing from both
        // servers, which shows that the refusal came before any fetch.
        for (const auto& log : {server->log(), (*other)->log()})
            for (const auto& request : log)
                EXPECT_NE(request.target, path) << what << ": the package was fetched";
        EXPECT_FALSE(pending_update().holds()) << what;
    }
}

TEST_F(UpdateCommands, RestartInstallsAndKeepsTheTabs) {
    offer("0.3.0", "p1", "the new program");
    ASSERT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"), "resolve null");
    // The tabs are handed over as a string that holds JSON, not as an object, and come back as the
    // same string.
    const std::string tabs =
        R"({"at":1,"tabs":[{"hostId":"00000000-0000-0000-0000-000000000000","group":null,"active":true}]})";
    auto args = json::Object{};
    args["tabs"] = tabs;
    call("update_restart", json::write_compact(json::Value(std::move(args))));
    EXPECT_EQ(shell.restarts(), 1u);
    EXPECT_EQ(read_text_file(bin / "kelvo"), "the new program");
    EXPECT_FALSE(pending_update().holds());
    // Reading the tabs also uses them up, so the second call gives null and a later start does not
    // reopen them again.
    EXPECT_EQ(call("update_reopen_take", "{}"), "resolve " + json::write_compact(json::Value(tabs)));
    EXPECT_EQ(call("update_reopen_take", "{}"), "resolve null");

    // Without tabs an earlier file stays as it was.
    write_text_file(data / "reopen.json", "earlier");
    // The slot is empty by now, and the restart still takes place: a waiting package is not a
    // condition for it.
    call("update_restart", R"({"tabs":null})");
    EXPECT_EQ(shell.restarts(), 2u);
    EXPECT_EQ(read_text_file(data / "reopen.json"), "earlier");

    // Not UTF-8: nothing, and the file goes.
    write_text_file(data / "reopen.json", "\xff\xfe{}");
    EXPECT_EQ(call("update_reopen_take", "{}"), "resolve null");
    EXPECT_FALSE(fs::exists(data / "reopen.json"));
}

TEST_F(UpdateCommands, RestartWhoseInstallFailsDropsTheTabs) {
    offer("0.3.0", "p1", "the new program");
    ASSERT_EQ(call("update_install", R"({"progress":"__CHANNEL__:7"})"), "resolve null");
    // The program's folder went away meanwhile.
    fs::remove_all(bin);
    // With the folder gone the temporary file cannot be created, so the install fails before the
    // restart is requested.
    auto answer = call("update_restart", R"({"tabs":"{}"})");
    EXPECT_TRUE(answer.starts_with(R"(reject {"code":"update")")) << answer;
    EXPECT_EQ(shell.restarts(), 0u);
    // Tabs left behind here would be reopened at some later, unrelated start.
    EXPECT_FALSE(fs::exists(data / "reopen.json"));
    // The package is used up by the attempt even though it failed, so another try needs a new
    // download.
    EXPECT_FALSE(pending_update().holds());
}

TEST_F(UpdateCommands, StatusSaysWhetherThisCopyUpdatesItself) {
    EXPECT_NE(call("app_status", "{}").find(R"("updates":true)"), std::string::npos);
    auto not_updating = platform();
    // Without a program file there is nothing to replace, so update_self_updating answers false.
    not_updating.update.program_file = std::nullopt;
    launch(std::move(not_updating));
    EXPECT_NE(call("app_status", "{}").find(R"("updates":false)"), std::string::npos);
    // A copy that does not update itself has no feed, and the check answers as if there were
    // nothing new instead of failing.
    EXPECT_EQ(call("update_check", "{}"), "resolve null");
}

}  // namespace
}  // namespace kelvo::app::update
