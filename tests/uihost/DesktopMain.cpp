// The main of the UI host's display tests: on a virtual display of their own.
#include <gtest/gtest.h>

#include "uihost/DesktopUser.h"

int main(int argc, char** argv) {
    corvex::uihost::test::runOnVirtualDisplay(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
