#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fwtools_version.h"

namespace {

TEST(VersionText, IsTheProjectVersion) {
  EXPECT_EQ(fwcommon::kProjectVersion, FWTOOLS_EXPECTED_VERSION);
}

// The generated header must hold real texts: an unfilled @VARIABLE@ or a git
// message in place of the revision would show here.
TEST(VersionText, NamesTheToolThenTheVersionThenTheSourceRevision) {
  const std::string text = fwcommon::VersionText("libsurvey");
  const std::string expectedStart = std::string("libsurvey ") + FWTOOLS_EXPECTED_VERSION;
  ASSERT_EQ(text.compare(0, expectedStart.size(), expectedStart), 0) << text;
  if (fwcommon::kSourceRevision.empty()) {
    EXPECT_EQ(text, expectedStart);
  } else {
    EXPECT_EQ(text, expectedStart + " (" + std::string(fwcommon::kSourceRevision) + ")");
    EXPECT_TRUE(std::regex_match(std::string(fwcommon::kSourceRevision), std::regex("[0-9A-Za-z._+-]+")))
        << fwcommon::kSourceRevision;
  }
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
