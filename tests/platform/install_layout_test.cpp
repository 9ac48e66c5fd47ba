// Where data files are found and where a desktop start keeps the user's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "platform/install_layout.h"

namespace fs = std::filesystem;

namespace {

// An environment variable set (or unset) for one scope.
class ScopedEnv {
public:
    // Keeps the variable's current value, if any, and then sets it, or unsets it when value is
    // null.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the kept value back, or unsets the variable if it had none, so each case starts from
    // the environment as it was.
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every name in this file is a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// A folder per process under the temporary directory, emptied before and removed after each test;
// the current folder is saved too, since entering the user data folder changes it.
class InstallLayout : public ::testing::Test {
protected:
    fs::path dir;
    fs::path startFolder;
    void SetUp() override
    {
        // The process id in the name keeps test processes that run side by side apart.
        dir = fs::temp_directory_path() / ("install_layout_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        startFolder = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(startFolder);
        fs::remove_all(dir);
    }
    // Creates a small file, with its parent folders, as a found copy of a data file.
    void Touch(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "page";
    }
};

}  // namespace

TEST_F(InstallLayout, DataFilesAreFoundInTheCurrentFolderFirstThenBesideTheProgramThenInstalled)
{
    const fs::path current = dir / "work";
    const fs::path bin = dir / "usr" / "bin";
    // The installed place lies beside bin, at usr/share/PACKAGE_FOLDER_NAME.
    const fs::path installed = dir / "usr" / "share" / PACKAGE_FOLDER_NAME / "Sounder.htm";
    fs::create_directories(current);
    fs::create_directories(bin);
    // Each step adds one more copy; the lookup must always take the best placed.
    EXPECT_EQ(FindDataFile("Sounder.htm", current.string(), bin.string()), (current / "Sounder.htm").string())
        << "none anywhere: the current folder's path, as before";
    Touch(installed);
    EXPECT_EQ(FindDataFile("Sounder.htm", current.string(), bin.string()), installed.string());
    Touch(bin / "Sounder.htm");
    EXPECT_EQ(FindDataFile("Sounder.htm", current.string(), bin.string()), (bin / "Sounder.htm").string());
    Touch(current / "Sounder.htm");
    EXPECT_EQ(FindDataFile("Sounder.htm", current.string(), bin.string()), (current / "Sounder.htm").string());
    // A folder of that name is no page.
    fs::remove(current / "Sounder.htm");
    // A folder where the page would be is passed over, and the lookup takes the copy beside the
    // program.
    fs::create_directories(current / "Sounder.htm");
    EXPECT_EQ(FindDataFile("Sounder.htm", current.string(), bin.string()), (bin / "Sounder.htm").string());
    // With no program folder and no copy anywhere, the path in the given current folder is
    // returned.
    EXPECT_EQ(FindDataFile("Sounder.htm", (dir / "elsewhere").string(), ""),
              (dir / "elsewhere" / "Sounder.htm").string());
}

TEST_F(InstallLayout, TheProgramFolderIsThatOfTheRunningProgram)
{
    // /proc/self/exe is resolved to the real program, so links do not change the expected folder.
    EXPECT_EQ(fs::path(ProgramFolder()), fs::canonical("/proc/self/exe").parent_path());
}

TEST_F(InstallLayout, TheUserDataFolderFollowsXdgDataHomeThenHome)
{
    const std::string home = (dir / "home").string();
    struct Case {
        const char* xdgDataHome;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {nullptr, home.c_str(), home + "/.local/share/psk-sounder"},
        {"/srv/data", home.c_str(), "/srv/data/psk-sounder"},
        {"relative/data", home.c_str(), home + "/.local/share/psk-sounder"},  // ignored, as XDG says
        {"", home.c_str(), home + "/.local/share/psk-sounder"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Both variables are set for each case and put back when the iteration ends, the later
        // ScopedEnv first.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
        ScopedEnv homeVariable("HOME", c.home);
        EXPECT_EQ(UserDataFolder(), c.expected) << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
}

TEST_F(InstallLayout, EnteringTheUserDataFolderCreatesItAndMakesItCurrent)
{
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", (dir / "home").string().c_str());
    std::string folder, error;
    ASSERT_TRUE(EnterUserDataFolder(folder, error)) << error;
    EXPECT_EQ(folder, (dir / "home" / ".local" / "share" / "psk-sounder").string());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::current_path(), fs::path(folder));
    // Entered again it is kept as it is.
    std::ofstream("STANAG.SET") << "9600\r\n";
    // Leaving the folder and entering it again must keep its files.
    fs::current_path(dir);
    ASSERT_TRUE(EnterUserDataFolder(folder, error)) << error;
    EXPECT_TRUE(fs::exists("STANAG.SET"));
}

TEST_F(InstallLayout, AFolderThatCannotBeMadeGivesAOneLineReason)
{
    // A plain file used as HOME, so no data folder can be made under it.
    std::ofstream(dir / "file") << "not a folder";
    struct Case {
        std::optional<std::string> home;
        const char* reason;
    } cases[] = {
        {(dir / "file").string(), "cannot use the data folder"},
        {std::nullopt, "neither XDG_DATA_HOME nor HOME is set"},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
        std::string folder, error;
        EXPECT_FALSE(EnterUserDataFolder(folder, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The reason must fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // A failed enter leaves the current folder where it was.
        EXPECT_EQ(fs::current_path(), startFolder);
    }
}
