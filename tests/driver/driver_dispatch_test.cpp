// DriverProc's dispatch: driver messages, routing, defaults for unknown messages,
// and identifiers that are not live instances.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/driver_harness.h"

using namespace tsr::vfw;
using tsrtest::send;

namespace {

// Needs nothing beyond the base fixture: the library is loaded and enabled before each test, and
// the registry file does not exist unless something writes it.
class Dispatch : public tsrtest::DriverTest {};

TEST_F(Dispatch, DriverMessagesAnswerOneAndShowNothing) {
  uintptr_t id = open();
  for (uint32_t m : {DRV_ENABLE, DRV_DISABLE, DRV_CONFIGURE, DRV_QUERYCONFIGURE, DRV_INSTALL, DRV_REMOVE}) {
    // Identifier 0 goes first, to show that these answers do not depend on an open instance.
    EXPECT_EQ(send(0, m), 1) << "message " << m << " without an instance";
    EXPECT_EQ(send(id, m), 1) << "message " << m << " with an instance";
  }
}

TEST_F(Dispatch, MessagesWithFixedAnswers) {
  // The messages are sent with both parameters 0, so the ICERR_OK rows also show that these
  // messages accept null parameters.
  struct Case {
    uint32_t message;
    intptr_t expected;
  } cases[] = {
      {0x4001, ICERR_UNSUPPORTED},           // an ICM message the codec does not handle
      {0x4FFF, ICERR_UNSUPPORTED},
      {0x7FFFFFFF, ICERR_UNSUPPORTED},
      {0x3FF7, 0},                           // below ICM_USER: the default driver procedure
      {0x3FF5, 0},
      {0x3FF9, 0},
      {0x3FFF, 0},
      {0, 0},
      {11, 0},
      {ICM_SET_STATUS_PROC, ICERR_OK},
      {ICM_GETDEFAULTKEYFRAMERATE, ICERR_OK},
      {ICM_COMPRESS_FRAMES_INFO, ICERR_OK},
      {ICM_SETQUALITY, ICERR_OK},
  };
  uintptr_t id = open();
  for (const Case& c : cases) EXPECT_EQ(send(id, c.message), c.expected) << std::hex << "message 0x" << c.message;
}

TEST_F(Dispatch, QualityMessages) {
  uintptr_t id = open();
  // A value the codec would not answer with, so that the 10000 below must have been written by the
  // call.
  int32_t quality = -7;
  EXPECT_EQ(send(id, ICM_GETDEFAULTQUALITY, reinterpret_cast<intptr_t>(&quality)), ICERR_OK);
  EXPECT_EQ(quality, 10000);
  quality = 1234;
  EXPECT_EQ(send(id, ICM_GETQUALITY, reinterpret_cast<intptr_t>(&quality)), ICERR_OK);
  EXPECT_EQ(quality, 1234);  // left as the caller had it
  // The default quality is returned through the pointer, so a null one is refused instead of being
  // ignored.
  EXPECT_EQ(send(id, ICM_GETDEFAULTQUALITY, 0), ICERR_BADPARAM);
}

TEST_F(Dispatch, QueriesForDialogsShowNothing) {
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_CONFIGURE, -1), ICERR_OK);
  EXPECT_EQ(send(id, ICM_ABOUT, -1), ICERR_OK);
  // The About query is answered without an instance as well.
  EXPECT_EQ(send(0, ICM_ABOUT, -1), ICERR_OK);
}

TEST_F(Dispatch, OpenWithoutIcopenCreatesAnInstance) {
  auto id = uintptr_t(send(0, DRV_OPEN, 0, 0));
  ASSERT_NE(id, 0u);
  // This identifier did not come from open(), so it is registered by hand for TearDown to close.
  opened.push_back(id);
}

// The handler code has no say: TSRN, dvh1 and 0 all open under type vidc, while TSRN under type
// vids or 0 is refused with identifier 0.
TEST_F(Dispatch, OpenChecksOnlyTheDriverType) {
  struct Case {
    uint32_t type, handler;
    bool opens;
    intptr_t error;
  } cases[] = {
      {FOURCC_vidc, FOURCC_TSRN, true, ICERR_OK},
      {FOURCC_vidc, FOURCC_dvh1, true, ICERR_OK},
      {FOURCC_vidc, 0, true, ICERR_OK},
      {FOURCC_vids, FOURCC_TSRN, false, ICERR_UNSUPPORTED},
      {0, FOURCC_TSRN, false, ICERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    ICOPEN icopen{};
    icopen.dwSize = sizeof icopen;
    icopen.fccType = c.type;
    icopen.fccHandler = c.handler;
    // Neither expected code is 555, so the check below proves that dwError is written on success
    // as well as on refusal.
    icopen.dwError = 555;
    auto id = uintptr_t(send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&icopen)));
    EXPECT_EQ(id != 0, c.opens) << std::hex << c.type;
    EXPECT_EQ(icopen.dwError, c.error) << std::hex << c.type;
    if (id) opened.push_back(id);
  }
}

TEST_F(Dispatch, InstancesAreIndependent) {
  uintptr_t a = open(), b = open();
  EXPECT_NE(a, b);
  // Closing the first instance must leave the second usable. close() also takes the identifier off
  // the list, so TearDown does not close it a second time.
  EXPECT_EQ(close(a), 1);
  EXPECT_EQ(send(b, ICM_DECOMPRESS_END), ICERR_OK);
  EXPECT_EQ(close(b), 1);
}

// An identifier the codec did not hand out (or has released) is never used as an
// instance: instance messages refuse it, DRV_CLOSE answers 0.
TEST_F(Dispatch, UnknownIdentifiersAreRefused) {
  uintptr_t gone = open();
  // Stops the test if the close fails, since the identifier would then still be live. Nothing is
  // opened afterwards, so its value cannot be handed out again during the checks.
  ASSERT_EQ(close(gone), 1);
  alignas(16) static unsigned char notAnInstance[1024];
  std::memset(notAnInstance, 0x5A, sizeof notAnInstance);
  // Four kinds of wrong identifier: null, one already released, the address of readable memory
  // that holds no instance, and a small number that is no usable address. The third would not
  // crash a codec that merely followed the pointer, so only the answer can give it away.
  uintptr_t bogus[] = {0, gone, reinterpret_cast<uintptr_t>(notAnInstance), 0x10};
  for (uintptr_t id : bogus) {
    for (uint32_t m : {ICM_COMPRESS_BEGIN, ICM_COMPRESS, ICM_COMPRESS_END, ICM_DECOMPRESS_BEGIN, ICM_DECOMPRESS,
                       ICM_DECOMPRESS_END, ICM_DECOMPRESSEX_BEGIN, ICM_DECOMPRESSEX, ICM_DECOMPRESSEX_END})
      EXPECT_EQ(send(id, m), ICERR_BADPARAM) << std::hex << "id 0x" << id << " message 0x" << m;
    EXPECT_EQ(send(id, DRV_CLOSE), 0) << std::hex << "id 0x" << id;
  }
  // Messages that need no instance answer whatever the identifier.
  EXPECT_EQ(send(0x10, ICM_GETINFO, 0, 0), 568);
  // With no buffer the call returns the size of the state text, the 256 bytes other tests pass as
  // their buffer.
  EXPECT_EQ(send(0x10, ICM_GETSTATE, 0, 0), 256);
}

TEST_F(Dispatch, PlainDecompressWithoutItsRecordIsRefused) {
  // The instance is live, so ICERR_BADPARAM here can only come from the null record and not from
  // the identifier.
  uintptr_t id = open();
  EXPECT_EQ(send(id, ICM_DECOMPRESS, 0, 0), ICERR_BADPARAM);
}

// Closing an instance whose sessions were never ended still releases it; the
// identifier is dead afterwards.
TEST_F(Dispatch, CloseWithoutEndingSessions) {
  uintptr_t id = open();
  BITMAPINFOHEADER in{};
  in.biSize = 40;
  in.biWidth = 1920;
  in.biHeight = 1080;
  in.biCompression = FOURCC_dvh1;
  // The results of both begin calls are left unchecked on purpose of scope: the test is about the
  // close, which must answer 1 whether or not a session started.
  send(id, ICM_DECOMPRESS_BEGIN, reinterpret_cast<intptr_t>(&in), 0);
  send(id, ICM_COMPRESS_BEGIN, 0, 0);
  EXPECT_EQ(close(id), 1);
  // A live instance answers ICERR_OK to this message, as InstancesAreIndependent shows, so the
  // refusal proves that the identifier is dead.
  EXPECT_EQ(send(id, ICM_DECOMPRESS_END), ICERR_BADPARAM);
}

// Hosts open, query and close instances from several threads at once.
TEST_F(Dispatch, InstancesFromManyThreads) {
  // Four threads of 200 rounds make 800 instances opened and closed against the one library that
  // SetUp loaded.
  std::vector<std::thread> threads;
  // The threads only add to this counter; the single expectation runs on the main thread after the
  // joins.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ICOPEN icopen{};
        icopen.fccType = FOURCC_vidc;
        auto id = uintptr_t(send(0, DRV_OPEN, 0, reinterpret_cast<intptr_t>(&icopen)));
        char state[256];
        // The steps run in order and stop at the first that fails, so a round adds at most one
        // failure.
        if (!id || send(id, ICM_GETSTATE, reinterpret_cast<intptr_t>(state), sizeof state) != ICERR_OK ||
            send(id, ICM_DECOMPRESS_END) != ICERR_OK || send(id, DRV_CLOSE) != 1)
          ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
