// The diagnostic log file: appended, CR LF line ends, whole lines from every thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/common.h"
#include "platform/platform.h"

using namespace tsr;

namespace {

// Binary mode keeps CR LF pairs as they are stored, so the tests can check the line ends. A file
// that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DiagLog : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running side by side off each other's log.
  std::string path = (std::filesystem::temp_directory_path() /
                      ("tsr-diaglog-" + std::to_string(::getpid()) + ".log")).string();
  void SetUp() override { std::filesystem::remove(path); }
  // The log is closed before its file is removed. The sink is cleared because it may capture a
  // test's local string by reference, which is gone once the test body returns.
  void TearDown() override {
    common::closeLog();
    platform::setDebugSink(nullptr);
    std::filesystem::remove(path);
  }
};

TEST_F(DiagLog, LinesReachTheDebugOutputAndTheFile) {
  std::string debug;
  platform::setDebugSink([&](const char* t) { debug += t; });
  common::logLine(" before open\n");  // debug output only
  ASSERT_TRUE(common::openLog(path.c_str()));
  EXPECT_TRUE(common::logIsOpen());
  // This text has no newline, so the next call must continue the same line: a call to logLine adds
  // no line end of its own.
  common::logLine(" DXBEGIN Called:");
  common::logLine(" DXQUERY Called\n");
  common::logLine("Accepting...\n");
  common::closeLog();
  EXPECT_FALSE(common::logIsOpen());
  common::logLine(" after close\n");
  // The debug output keeps the plain LF and also gets the text logged while no file is open; the
  // file gets CR LF and only what was logged between open and close.
  EXPECT_EQ(debug, " before open\n DXBEGIN Called: DXQUERY Called\nAccepting...\n after close\n");
  EXPECT_EQ(slurp(path), " DXBEGIN Called: DXQUERY Called\r\nAccepting...\r\n");

  ASSERT_TRUE(common::openLog(path.c_str()));  // appends
  common::logLine(" OPEN Called\n");
  common::closeLog();
  EXPECT_EQ(slurp(path), " DXBEGIN Called: DXQUERY Called\r\nAccepting...\r\n OPEN Called\r\n");
}

TEST_F(DiagLog, EachLineIsInTheFileWhileTheLogIsOpen) {
  // A host that never closes the codec, or a process that dies, loses nothing logged.
  ASSERT_TRUE(common::openLog(path.c_str()));
  common::logLine(" CXBEGIN Called:Instance\n");
  // The file is read with the log still open, so text held back in a buffer until closeLog would
  // fail here.
  EXPECT_EQ(slurp(path), " CXBEGIN Called:Instance\r\n");
  common::logLine(" CX Called");
  EXPECT_EQ(slurp(path), " CXBEGIN Called:Instance\r\n CX Called");
}

TEST_F(DiagLog, UnopenablePathLeavesTheLogClosed) {
  EXPECT_FALSE(common::openLog("/nonexistent-folder/x.log"));
  EXPECT_FALSE(common::logIsOpen());
  EXPECT_FALSE(common::openLog(""));
  common::logLine(" OPEN Called\n");  // harmless
}

TEST_F(DiagLog, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(common::openLog(path.c_str()));
  constexpr int kThreads = 8, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Letter and length both depend on the thread: thread 0 writes 40 times 'a', thread 7 writes
      // 131 times 'h'. Mixed or cut lines therefore cannot match the comparison below.
      std::string line = " thread " + std::to_string(t) + " " + std::string(40 + t * 13, char('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) common::logLine(line.c_str());
    });
  for (auto& th : threads) th.join();
  common::closeLog();

  std::istringstream in(slurp(path));
  std::string line;
  std::vector<int> counts(kThreads, 0);
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    // The prefix " thread " takes indexes 0 to 7, so index 8 is the thread number. This works
    // while kThreads is at most 10.
    int t = line[8] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(line, " thread " + std::to_string(t) + " " + std::string(40 + t * 13, char('a' + t)) + "\r");
    ++counts[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kLines) << "thread " << t;
}

}  // namespace
