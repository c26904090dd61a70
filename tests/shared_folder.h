#pragma once
// A folder two accounts both write to, as /tmp is (root's, sticky, open to
// all), and what another account put in it to lead a user's download into
// the user's home: its own folder "drop" holding a link "sub" to the home's
// folder, a link "drop2" to it, and its file "report.txt"; beside them the
// user's own folder "mine" holding a link "sub" the user made. The remote
// tree of the same names, for the download. For tests that run as root and
// act as the two accounts (tests/as_account.h).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/text_file.h"

namespace kelvo::testing {

class SharedFolder {
  public:
    static constexpr uid_t user = 65534, other = 65533;

    // Below `root`, a folder of root's that this opens to all.
    explicit SharedFolder(const std::filesystem::path& root)
        : root_(root), victim_(root / "home" / "victimdir"), shared_(root / "tmp") {}

    const std::filesystem::path& shared() const { return shared_; }
    std::string quoted(const std::string& name) const { return "\"" + (shared_ / name).string() + "\""; }
    // The texts that refuse what stands in the way at `name`.
    std::string another_account(const std::string& name) const {
        return quoted(name) + " belongs to another account: nothing is written into it";
    }
    std::string a_link(const std::string& name) const {
        return quoted(name) + " is a link: nothing is written through it";
    }

    // Both sides: the shared folder here, the server's tree below `remote`
    // (to be given to the server's user).
    void plant(const std::filesystem::path& remote) const {
        plant_here();
        remote_tree(remote);
    }

  private:
    void plant_here() const {
        namespace fs = std::filesystem;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        fs::create_directories(victim_);
        write_text_file(victim_ / "secret", "mine");
        for (const auto& path : {victim_.parent_path(), victim_, victim_ / "secret"}) give(path, user);
        ASSERT_EQ(::chmod((victim_ / "secret").c_str(), 0600), 0);
        fs::create_directories(shared_);
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        fs::create_directories(shared_ / "drop");
        give(shared_ / "drop", other);
        ASSERT_EQ(::chmod((shared_ / "drop").c_str(), 0777), 0);
        fs::create_directory_symlink(victim_, shared_ / "drop" / "sub");
        give(shared_ / "drop" / "sub", other);
        fs::create_directory_symlink(victim_, shared_ / "drop2");
        give(shared_ / "drop2", other);
        write_text_file(shared_ / "report.txt", "theirs");
        give(shared_ / "report.txt", other);
        fs::create_directories(shared_ / "mine");
        give(shared_ / "mine", user);
        fs::create_directory_symlink(victim_, shared_ / "mine" / "sub");
        give(shared_ / "mine" / "sub", user);
    }

    static void remote_tree(const std::filesystem::path& remote) {
        for (const char* folder : {"drop/sub", "drop2", "mine/sub"}) {
            std::filesystem::create_directories(remote / folder);
            write_text_file(remote / folder / "secret", "the server's");
        }
        write_text_file(remote / "drop" / "top", "t");
        write_text_file(remote / "report.txt", "the server's");
    }

  public:
    // The user's file as it was, the other account's too, and nothing of
    // the downloads' own left in the shared folder.
    void expect_untouched() const {
        namespace fs = std::filesystem;
        EXPECT_EQ(read_text_file(victim_ / "secret"), "mine");
        struct stat kept {};
        ASSERT_EQ(::stat((victim_ / "secret").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0600u);
        EXPECT_EQ(names(victim_), (std::set<std::string>{"secret"}));
        EXPECT_EQ(read_text_file(shared_ / "report.txt"), "theirs");
        EXPECT_EQ(names(shared_), (std::set<std::string>{"drop", "drop2", "mine", "report.txt"}));
        EXPECT_EQ(names(shared_ / "drop"), (std::set<std::string>{"sub"}));
        EXPECT_EQ(names(shared_ / "mine"), (std::set<std::string>{"sub"}));
    }

  private:
    static void give(const std::filesystem::path& path, uid_t uid) {
        ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
    }
    static std::set<std::string> names(const std::filesystem::path& folder) {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            out.insert(entry.path().filename().string());
        return out;
    }

    std::filesystem::path root_, victim_, shared_;
};

}  // namespace kelvo::testing
