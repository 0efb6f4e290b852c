// Information and state messages through DriverProc: ICM_GETINFO, ICM_GETSTATE,
// ICM_SETSTATE, and the settings an open reads from the registry.
#include <cstring>
#include <string>

#include "driver/driver_harness.h"

using namespace tsr::vfw;
using tsrtest::send;

namespace {

const std::string kDefaultText = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\tessaron\\";

std::u16string wide(const char16_t* s) { return std::u16string(s); }

class Info : public tsrtest::DriverTest {
 protected:
  std::string state(uintptr_t id) {
    char buf[256];
    EXPECT_EQ(send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(buf), sizeof buf), ICERR_OK);
    return std::string(buf, strnlen(buf, sizeof buf));
  }
  intptr_t setState(uintptr_t id, const std::string& text) {
    char buf[256] = {};
    std::memcpy(buf, text.data(), std::min(text.size(), sizeof buf));
    return send(id, ICM_SETSTATE, reinterpret_cast<intptr_t>(buf), sizeof buf);
  }
};

TEST_F(Info, GetInfo) {
  EXPECT_EQ(send(0, ICM_GETINFO, 0, 0), 568);

  ICINFO info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(send(0, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), 567), 0);
  EXPECT_EQ(info.dwSize, 0xABABABABu);  // nothing written
  EXPECT_EQ(send(0, ICM_GETINFO, reinterpret_cast<intptr_t>(&info), -1), 568);  // sizes are unsigned

  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(send(open(), ICM_GETINFO, reinterpret_cast<intptr_t>(&info), 568), 568);
  EXPECT_EQ(info.dwSize, 568u);
  EXPECT_EQ(info.fccType, FOURCC_vidc);
  EXPECT_EQ(info.fccHandler, FOURCC_TSRN);
  EXPECT_EQ(info.dwFlags, 0x0Au);
  EXPECT_EQ(info.dwVersion, 0x20000u);
  EXPECT_EQ(info.dwVersionICM, 0x104u);
  EXPECT_EQ(wide(info.szName), u"TSRN");
  EXPECT_EQ(wide(info.szDescription), u"Morvek TESSARON");
  EXPECT_EQ(info.szDriver[0], char16_t(0xABAB));  // not written
}

TEST_F(Info, GetStateWithDefaults) {
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_GETSTATE, 0, 0), 256);
  unsigned char buf[300];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(buf), 256), ICERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), kDefaultText);
  for (size_t i = kDefaultText.size(); i < 256; ++i) ASSERT_EQ(buf[i], 0) << "byte " << i;
  EXPECT_EQ(buf[256], 0xEE);  // never beyond the state

  // Never more than the caller's size.
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(buf), 10), ICERR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), kDefaultText.substr(0, 10));
  EXPECT_EQ(buf[10], 0xEE);
}

TEST_F(Info, OpenReadsStoredSettings) {
  const std::string stored = "4 1 0 0 0 0 1 1 0 1 0 1 0 1 0 1 /srv/clips with blanks/";
  writeRegistry({{"strSettings", stored}});
  EXPECT_EQ(state(open()), stored);
}

TEST_F(Info, SetStateAppliesItsOwnStateAndTaggedStates) {
  const std::string stored = "4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 /stored/";
  writeRegistry({{"strSettings", stored}});
  uintptr_t id = open();
  struct Case {
    std::string text;
    std::string after;
  } cases[] = {
      // The codec's own state (version 4) and the FourCC-tagged state carry the
      // same fifteen flags; the folder always stays this machine's.
      {"4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 1 /elsewhere/", "4 1 0 0 0 0 1 0 0 0 0 0 0 0 0 1 /stored/"},
      {"1314018132 0 1 0 0 1 0 1 1 1 1 1 1 1 1 0 /elsewhere/", "4 0 1 0 0 1 0 1 1 1 1 1 1 1 1 0 /stored/"},
      // A number that cannot be read stops the reading there.
      {"4 0 0 0 1 x 1 1 1 1 1 1 1 1 1 1", "4 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 /stored/"},
      // Any other leading number, or none, changes nothing.
      {"3 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", stored},
      {"0 1 0 1 0", stored},
      {"TSRN 1 1 1", stored},
      {"", stored},
  };
  for (const Case& c : cases) {
    writeRegistry({{"strSettings", stored}});
    uintptr_t fresh = open();  // back to the stored settings
    EXPECT_EQ(setState(fresh, c.text), ICERR_OK) << c.text;
    EXPECT_EQ(state(id), c.after) << c.text;
  }
  EXPECT_EQ(send(id, ICM_SETSTATE, 0, 0), 256);
  EXPECT_EQ(state(id), stored);  // a null state resets nothing
}

TEST_F(Info, StateRoundTripAndNoRegistryWrite) {
  const std::string stored = "4 0 1 0 0 0 1 1 0 0 1 0 0 0 1 0 /stored/";
  writeRegistry({{"strSettings", stored}});
  uintptr_t id = open();
  char buf[256];
  ASSERT_EQ(send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(buf), sizeof buf), ICERR_OK);
  ASSERT_EQ(send(id, ICM_SETSTATE, reinterpret_cast<intptr_t>(buf), sizeof buf), ICERR_OK);
  EXPECT_EQ(state(id), stored);

  std::string before = registryContent();
  ASSERT_EQ(setState(id, "4 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"), ICERR_OK);
  EXPECT_EQ(registryContent(), before);  // in memory only
  EXPECT_EQ(state(open()), stored);      // the next open reads the stored values again
}

TEST_F(Info, SetStateReadsNoFurtherThanTheGivenSize) {
  uintptr_t id = open();
  char buf[8];
  std::memcpy(buf, "4 1 0 0 ", 8);  // no terminator within the given size
  EXPECT_EQ(send(id, ICM_SETSTATE, reinterpret_cast<intptr_t>(buf), sizeof buf), ICERR_OK);
  EXPECT_EQ(state(id).substr(0, 8), "4 1 0 0 ");
}

// Leaving the configuration dialog stores the settings, whichever button closed it.
TEST_F(Info, ConfigureStoresTheSettings) {
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_CONFIGURE, 0), ICERR_OK);
  EXPECT_NE(registryContent().find("\"strSettings\"=\"4 0 0 1 0 1 0 0 0 0 0 0 0 0 0 0 c:\\\\tessaron\\\\\""),
            std::string::npos)
      << registryContent();
}

}  // namespace
