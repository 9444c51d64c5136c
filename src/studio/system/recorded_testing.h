#pragma once
// Tests only: the outputs of the system's tools and files as recorded on real machines (testdata/).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace studio::systemtest {

// The recorded output `name`, empty (and the test failed) when it is missing.
inline std::string Recorded(const std::string& name) {
    std::ifstream f(std::string(ORVALIS_SOURCE_DIR) + "/src/studio/system/testdata/" + name);
    EXPECT_TRUE(f) << name;
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace studio::systemtest
