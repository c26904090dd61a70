/*
 * Runs page_module_install on real folders below a temporary one and checks what then lies on
 * disk. One test walks a table of folder states and expects the module, or an error and no file,
 * for each. The other installs into the same folder again and tells a skipped write from a new one
 * by the file's inode.
 */
#include "app/shell/gtk/page_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/temp_dir.h"
#include "tests/text_file.h"

namespace kelvo::app::shell::gtk {
namespace {

namespace fs = std::filesystem;

// WebKit loads every module in the folder, so the module is written only
// into a folder this account alone may write: never one others may write,
// one of another account's, or a link that leads elsewhere.
TEST(PageModule, IsWrittenOnlyIntoAFolderOfThisAccountsAlone) {
    enum class Folder { Missing, Private, OpenToAll, AnotherAccounts, Link };
    struct Case {
        const char* name;
        Folder folder;
        bool written;
    };
    const Case cases[] = {
        {"a folder not there yet", Folder::Missing, true},
        {"a private folder", Folder::Private, true},
        {"a folder anyone may write", Folder::OpenToAll, false},
        {"another account's folder", Folder::AnotherAccounts, false},
        {"a link to a private folder", Folder::Link, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another account takes root, so an ordinary run leaves the owner check
        // untried.
        if (c.folder == Folder::AnotherAccounts && ::geteuid() != 0) continue;  // needs chown
        kelvo::testing::TempDir top("kelvo-page-module");
        const fs::path folder = top / "web-process";
        const fs::path real = top / "elsewhere";
        // Where a module would turn up if it were written; for the link this is the target, so a
        // write that followed it would be seen.
        fs::path written_into = folder;
        switch (c.folder) {
            case Folder::Missing:
                break;
            case Folder::Private:
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                break;
            case Folder::OpenToAll:
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                // The umask cuts mkdir's mode: under 022 the folder would be 0755, which the
                // install accepts. chmod sets the write bits whatever the umask.
                ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
                break;
            case Folder::AnotherAccounts:
                ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
                // The mode stays 0700, so the owner alone is the ground for refusal.
                ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                break;
            case Folder::Link:
                // The target would pass by itself; the refusal must come from lstat seeing the
                // link and not the folder behind it.
                ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
                fs::create_directory_symlink(real, folder);
                written_into = real;
                break;
        }
        const auto installed = page_module_install(folder);
        EXPECT_EQ(static_cast<bool>(installed), c.written)
            << (installed ? "" : error_message(installed.error()));
        const fs::path module = written_into / "kelvo-page.so";
        EXPECT_EQ(fs::exists(module), c.written);
        if (c.written) {
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            EXPECT_EQ(kelvo::testing::read_text_file(module).substr(0, 4),
                      "\x7f"
                      "ELF");
        } else if (!installed) {
            // error() may be called on a failed result alone, hence the test before it.
            EXPECT_NE(error_message(installed.error()).find(folder.string()), std::string::npos);
        }
    }
}

// Each start installs it: one already there as built is left alone, one that
// differs is written again.
TEST(PageModule, IsWrittenAgainOnlyWhenWhatIsThereDiffers) {
    kelvo::testing::TempDir top("kelvo-page-module");
    const fs::path folder = top / "web-process";
    const fs::path module = folder / "kelvo-page.so";
    ASSERT_TRUE(page_module_install(folder));
    const std::string built = kelvo::testing::read_text_file(module);
    // Counts on a rewrite putting a new file in place of the old one, which changes the inode.
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(module.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto first = inode();
    ASSERT_TRUE(page_module_install(folder));
    EXPECT_EQ(inode(), first) << "the same module was written again";
    // The half that stays matches the built bytes as far as it goes, so the length has to tell
    // them apart.
    kelvo::testing::write_text_file(module, built.substr(0, built.size() / 2));
    ASSERT_TRUE(page_module_install(folder));
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
    EXPECT_TRUE(kelvo::testing::read_text_file(module) == built) << "a cut module was left as it was";
}

}  // namespace
}  // namespace kelvo::app::shell::gtk
