// The state a host saves with its project when the output folder is long: the
// settings text is cut after 256 bytes without a terminator, and reading such a
// state back never takes the folder from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/driver_internal.h"
#include "settings/settings.h"
#include "tessaron/vfw.h"

using namespace tsr;

namespace {

TEST(AuditState, LongFolderIsCutAtTheStateSizeWithoutTerminator) {
  settings::CodecSettings& s = settings::codecSettings();
  const settings::CodecSettings saved = s;
  s = settings::CodecSettings{};
  s.blue = 1, s.yellow = 0;
  s.outputFolder = "/" + std::string(250, 'f') + "/";
  const std::string text = settings::formatSettingsText(s);
  ASSERT_GT(text.size(), 256u);

  unsigned char buf[300];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(driver::getState(reinterpret_cast<intptr_t>(buf), sizeof buf), vfw::ICERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 256), text.substr(0, 256));
  EXPECT_EQ(buf[256], 0xEE);  // 256 bytes, no terminator after them

  // Reading it back (sized, since it has no terminator) keeps the folder in memory.
  s.blue = 0, s.yellow = 1;
  s.outputFolder = "/kept/";
  ASSERT_EQ(driver::setState(reinterpret_cast<intptr_t>(buf), 256), vfw::ICERR_OK);
  EXPECT_EQ(s.outputFolder, "/kept/");
  EXPECT_EQ(int(s.blue), 1);  // the flags are whole inside the first 256 bytes
  EXPECT_EQ(int(s.yellow), 0);
  s = saved;
}

}  // namespace
