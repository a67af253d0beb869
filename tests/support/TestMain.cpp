#include <gtest/gtest.h>

#include "platform/FileSystem.h"

int main(int argc, char** argv)
{
    platform::UseOwnerOnlyWriteMask();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
