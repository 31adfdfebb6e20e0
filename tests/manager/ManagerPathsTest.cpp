// The PKCS#11 library the manager loads: the build tree's program takes the build's library
// before an install at the configured prefix; an installed program takes its own prefix's.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/ManagerPaths.h"
#include "tests/manager/ManagerTestSupport.h"

namespace corvex::manager {
namespace {

TEST(ManagerPaths, BuildTreeProgramLoadsTheBuildsLibraryFirst) {
    namespace fs = std::filesystem;
    const std::string program = CORVEX_MANAGER_PROGRAM_DIR;
    // The build folder as named, and through a link to it (the loader gives the resolved path).
    const fs::path link = test::processDirectory("manager-paths") / "build-link";
    fs::remove(link);
    fs::create_directory_symlink(program, link);
    for (const std::string& dir : {program + "/", link.string()}) {
        SCOPED_TRACE(dir);
        const std::vector<std::string> candidates = ManagerPaths::moduleCandidatesFor(dir);
        ASSERT_FALSE(candidates.empty());
        EXPECT_EQ(fs::weakly_canonical(candidates[0]), fs::weakly_canonical(CORVEX_PKCS11_LIBRARY));
    }
    // An installed program: its prefix's library first, the build's nowhere.
    const std::vector<std::string> installed = ManagerPaths::moduleCandidatesFor("/opt/prefix/bin/");
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(installed[0], "/opt/prefix/bin/../lib/libcorvex-pkcs11.so");
    for (const std::string& c : installed) EXPECT_NE(c, CORVEX_PKCS11_LIBRARY);
    EXPECT_EQ(installed.back(), ManagerPaths::kLegacyModuleName);
}

}  // namespace
}  // namespace corvex::manager
