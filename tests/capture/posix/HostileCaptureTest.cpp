// The capture against a second, hostile local user (uid 65534): it cannot switch capture
// on, read or list another user's capture, plant a name that a host then writes into or
// waits on, or have a host trust a drop directory it could rename files in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "CaptureCommand.h"
#include "capture/Capture.h"
#include "capture/CaptureSwitch.h"
#include "capture/CaptureTestSupport.h"
#include "platform/ErrorCodes.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"
#include "config/RegistryKey64.h"
#include "platform/SystemPaths.h"
#include "system/Exception.h"
#include "logtool/ToolTestFiles.h"
#include "platform/Registry.h"
#include "support/Trace.h"
#include "support/posix/FileModes.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each test runs as root and forks a child that acts as the hostile user against the same switch
// key and drop directory. The child reports through its return code: 0 when it found what the test
// wants, another number for the step that went wrong. Root's process then checks what the child
// left behind. Because a process remembers the switch, takeSwitchUp follows a change of it before
// a round trip is judged, and a child calls Gate::forget before it makes one.
class HostileCaptureTest : public test::CaptureTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the base class has set up, and GoogleTest then does not
    // run the test's body.
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the hostile user runs as uid 65534";
    CaptureTest::SetUp();
    // The other user needs the search right on these directories to reach what lies below. Without
    // it, its attempts would fail on the way there and the tests would pass without trying the
    // rights they are about.
    for (const fs::path& dir : {env.root(), env.allUsers(), moduleDirectory()}) fs::permissions(dir, fs::perms(0755));
  }
  // The name this process's next capture file gets.
  std::string ownName() const {
    // Call it in root's process, not inside asOtherUser: the child has a process id of its own, so
    // the name would be another one.
    return platform::currentUserName() + "-" + std::to_string(platform::currentProcessId()) + ".jsonl";
  }
};

TEST_F(HostileCaptureTest, APlainUserCannotSwitchCaptureOnNorWriteItsKey) {
  // Without a key the open below would answer that it is not found, which says nothing about
  // rights; in service mode the child would then return 14.
  ASSERT_EQ(captureTool({"off"}), 0) << toolErrors;  // the key there, root's
  const std::string key = capture::switchKeyPath(Localize::getInstance());
  const int rc = test::asOtherUser([&] {
    std::ostringstream out, err;
    if (logtool::runCapture({"on"}, out, err) != 1) return 10;
    if (err.str().find("only root may switch capture on") == std::string::npos) return 11;
    if (logtool::runCapture({"off"}, out, err) != 1) return 12;
    platform::RegistryHandle handle = nullptr;
    const int32_t code = platform::regOpenKey(platform::localMachineKey(), key.c_str(), platform::kKeySetValue, &handle);
    // Being given the handle is already the failure here, so no write is tried.
    if (code == 0) return 13;
    // Through the service the key's rights answer; the direct store is refused whole.
    return code == 5 || !test::serviceBackend() ? 0 : 14;
  });
  EXPECT_EQ(rc, 0);
  takeSwitchUp();
  EXPECT_FALSE(capture::enabled());
}

TEST_F(HostileCaptureTest, AnotherUserCanNeitherReadNorListACapture) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  takeSwitchUp();
  ASSERT_TRUE(roundTrip(1));
  const fs::path file = captures() / ownName();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::modeOf(file), 0600u);
  // 01733 gives group and others write and search but not read: they can add a file and reach a
  // name they know, but not list. The leading 1 is the sticky bit, which keeps them from renaming
  // or removing what others own.
  EXPECT_EQ(test::modeOf(captures()), 01733u);
  const int rc = test::asOtherUser([&] {
    // The child is given the full path, and the directory lets it through to the name, so the
    // EACCES comes from the file's own 0600.
    if (::open(file.c_str(), O_RDONLY) >= 0) return 10;
    if (errno != EACCES) return 11;
    std::error_code ec;
    // With the error code passed in, a refused listing sets ec instead of throwing out of the
    // child.
    fs::directory_iterator list(captures(), ec);
    if (!ec) return 12;
    // Nor rename or remove it out of the way: the directory is sticky.
    if (::rename(file.c_str(), (captures() / "mine.jsonl").c_str()) == 0 || ::unlink(file.c_str()) == 0) return 13;
    std::ostringstream out, err;
    if (logtool::runCapture({"list"}, out, err) != 1 || err.str().find("only root may list") == std::string::npos)
      return 14;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(HostileCaptureTest, ANamePlantedForTheHostsFileIsNeitherWrittenNorWaitedOn) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  const fs::path planted = captures() / ownName();
  const fs::path target = env.root() / "victim";
  test::writeFile(target, "untouched");
  // The target's mode refuses nobody, so its unchanged text shows that the host did not write
  // through the link.
  fs::permissions(target, fs::perms(0666));
  struct Case {
    const char* name;
    int (*plant)(const char* path, const char* target);
  } cases[] = {
      {"a FIFO", [](const char* p, const char*) { return ::mkfifo(p, 0666); }},
      {"a link to another file", [](const char* p, const char* t) { return ::symlink(t, p); }},
      {"a regular file", [](const char* p, const char*) {
         // O_EXCL makes the plant fail on a name that is already there, as mkfifo and symlink do
         // too.
         const int fd = ::open(p, O_CREAT | O_EXCL | O_WRONLY, 0666);
         return fd < 0 ? -1 : ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.name);
    // The plant of the case before still holds the name, and the next plant needs it free.
    for (const fs::path& f : captureFiles()) fs::remove(f);
    ASSERT_EQ(test::asOtherUser([&] { return c.plant(planted.c_str(), target.c_str()) == 0 ? 0 : 1; }), 0);
    takeSwitchUp();
    const auto start = Clock::now();
    ASSERT_TRUE(roundTrip(1));
    // Opening a FIFO for writing blocks while nobody has it open for reading, so a host that
    // simply opened the planted one would hang in the round trip. The limit also catches a wait
    // that ends by itself.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // The 6 is the length of ".jsonl": root-42.jsonl gives root-42-1.jsonl, the name a host moves
    // on to when its first is taken.
    const std::string next = planted.string().substr(0, planted.string().size() - 6) + "-1.jsonl";
    EXPECT_EQ(fs::path(capture::currentFilePath()).filename(), fs::path(next).filename());
    EXPECT_EQ(test::contentOf(target), "untouched");
    struct stat st {};
    // lstat looks at the planted name itself; stat would follow the link and report root's target.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test::kOtherUser) << "the planted name is left as it was";
    // Size is compared for the regular file alone, since a link's size is the length of the path
    // it holds.
    if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_size, 0);
    }
    // The switch goes off and on: the next file is made anew.
    ASSERT_EQ(captureTool({"off"}), 0);
    // The off is taken up before on is set again; otherwise this process would go from on to on
    // and see no change.
    takeSwitchUp();
    ASSERT_EQ(captureTool({"on"}), 0);
  }
}

TEST_F(HostileCaptureTest, ADropDirectoryOthersCouldRenameInIsNotUsed) {
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  const fs::path real = env.root() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"world-writable, not sticky", [&] { fs::permissions(captures(), fs::perms(0777)); }},
      {"sticky but listable by everyone", [&] { fs::permissions(captures(), fs::perms(01777)); }},
      {"the other user's", [&] { ASSERT_EQ(::chown(captures().c_str(), test::kOtherUser, test::kOtherGroup), 0); }},
      {"a link to a good one", [&] {
         fs::remove_all(captures());
         fs::create_directories(real);
         // The target gets the drop directory's own mode and is root's, so the link is what is
         // left to refuse. The chmod sets the mode exactly, whatever the umask took off when the
         // directory was made.
         ASSERT_EQ(::chmod(real.c_str(), 01733), 0);
         fs::create_directory_symlink(real, captures());
       }},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.name);
    std::error_code ec;
    // remove_all removes a link and not what it points to, so the link's target is removed
    // separately.
    fs::remove_all(captures(), ec);
    fs::remove_all(real, ec);
    ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;  // a good directory again
    // The directory is spoilt after the tool has made it and before this process takes the switch
    // up, so the host itself has to notice.
    c.make();
    takeSwitchUp();
    ASSERT_TRUE(roundTrip(1));
    EXPECT_EQ(capture::currentFilePath(), "");
    EXPECT_TRUE(captureFiles().empty());
    // Only the link case makes this directory; there it must stay empty, as a file in it would
    // have come through the link.
    EXPECT_FALSE(fs::exists(real) && !fs::is_empty(real));
    ASSERT_EQ(captureTool({"status"}), 0);
    EXPECT_NE(toolOutput.find("(not used: "), std::string::npos) << toolOutput;
    ASSERT_EQ(captureTool({"off"}), 0);
    takeSwitchUp();
  }
}

TEST_F(HostileCaptureTest, APlainUsersHostWritesACaptureOnlyItAndRootCanRead) {
  if (!test::serviceBackend()) GTEST_SKIP() << "service mode only: a plain user reads the switch through the service";
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  const int rc = test::asOtherUser([&] {
    // The child starts as a copy of root's process. Forgetting makes it read the switch with the
    // other user's rights.
    capture::Gate::forget();
    if (!roundTrip(1)) return 10;
    const std::string path = capture::currentFilePath();
    struct stat st {};
    if (path.empty() || ::lstat(platform::nativePath(path).c_str(), &st) != 0) return 11;
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so the mode must be 0600
    // exactly.
    if (st.st_uid != test::kOtherUser || (st.st_mode & 07777) != 0600) return 12;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  const std::vector<fs::path> files = captureFiles();
  // Root's process makes no round trip in this test, so the one file is the child's.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().find("nobody-"), 0u);
  EXPECT_EQ(linesOf(files[0]).size(), 4u);  // open, and the round trip's three calls
}

// Before root ever switched capture, a plain user makes the Capture key (the Local key is
// every user's) saying on, with or without keys of its own below it: no host takes it, root's
// neither, and root's capture on makes the key anew, the planted tree gone.
TEST_F(HostileCaptureTest, ASwitchKeyAPlainUserPlantedIsOffForEveryHostUntilRootMakesItAnew) {
  if (!test::serviceBackend()) GTEST_SKIP() << "service mode only: a plain user makes a key through the service";
  const Localize& localize = Localize::getInstance();
  const std::string key = capture::switchKeyPath(localize);
  // Two levels, so that making the key anew has to remove a tree and not just one empty sub-key.
  const std::string below = key + "\\Planted\\Deeper";
  for (const bool subKeys : {false, true}) {
    OBJSTORE_TRACE(subKeys ? "with keys below it" : "alone");
    test::deleteRegistryTree(key);
    // The Local key as the module makes it: every user's.
    RegistryKey64 local(localize.registryPath(Localize::kScopeLocal), true, platform::localMachineKey(),
                        RegistryKey64::kWriteAccess);
    const int planted = test::asOtherUser([&] {
      try {
        RegistryKey64 mine(key, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
        mine.setValue(capture::kSwitchValue, 1u);
        // A mark for later: if this value outlived root's capture on, the bound would not read
        // back as the default.
        mine.setValue(capture::kBoundValue, 8192u);
        if (subKeys) RegistryKey64(below, true, platform::localMachineKey(), RegistryKey64::kWriteAccess).setValue("x", 1u);
      } catch (const Win32Exception&) {
        return 10;
      }
      capture::Gate::forget();
      const capture::SwitchState state = capture::readSwitch(Localize::getInstance());
      if (state.on || !state.untrusted || capture::enabled()) return 11;
      return roundTrip(1) && capture::currentFilePath().empty() ? 0 : 12;
    });
    ASSERT_EQ(planted, 0);
    const capture::SwitchState state = capture::readSwitch(localize);
    EXPECT_FALSE(state.on);
    EXPECT_TRUE(state.untrusted);
    // Code 0 says that who may change the key was learnt, and that the answer is what makes it
    // untrusted. A code other than 0 would mean it could not be learnt.
    EXPECT_EQ(state.securityCode, 0);
    takeSwitchUp();
    EXPECT_FALSE(capture::enabled());
    ASSERT_TRUE(roundTrip(1));
    EXPECT_TRUE(captureFiles().empty());
    ASSERT_EQ(captureTool({"status"}), 0);
    EXPECT_NE(toolOutput.find("capture:       off (Capture 1)"), std::string::npos) << toolOutput;
    EXPECT_NE(toolOutput.find("the key is not trusted"), std::string::npos) << toolOutput;

    ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
    // This tells something in the second pass, where the sub-keys were planted; in the first there
    // was nothing below the key.
    EXPECT_EQ(RegistryKey64::tryOpen(key + "\\Planted", platform::localMachineKey(), RegistryKey64::kReadAccess),
              platform::kErrorFileNotFound);
    const capture::SwitchState now = capture::readSwitch(localize);
    EXPECT_TRUE(now.on);
    EXPECT_FALSE(now.untrusted);
    EXPECT_EQ(now.bound, capture::kDefaultBound) << "nothing of the planted key is left";
    takeSwitchUp();
    ASSERT_TRUE(roundTrip(1));
    EXPECT_EQ(captureFiles().size(), 1u);
    // The other user can change the new key no more. (Its open may be answered from what
    // this process, root, remembered before the fork; the write itself is the service's to
    // refuse.)
    EXPECT_EQ(test::asOtherUser([&] {
                platform::RegistryHandle handle = nullptr;
                int32_t code = platform::regOpenKey(platform::localMachineKey(), key.c_str(), platform::kKeySetValue,
                                                    &handle);
                if (code == platform::kErrorSuccess) {
                  const uint32_t small = 8192;
                  code = platform::regSetValue(handle, capture::kBoundValue, platform::kRegDword,
                                               reinterpret_cast<const uint8_t*>(&small), sizeof small);
                  platform::regCloseKey(handle);
                }
                // A refusal of the open or of the write ends here alike; success and every other
                // error count as failure.
                return code == platform::kErrorAccessDenied ? 0 : 1;
              }),
              0);
    EXPECT_EQ(capture::readSwitch(localize).bound, capture::kDefaultBound);
    // The next pass expects no capture file before root's capture on and exactly one after it, so
    // this pass's file must go, once the switch is taken up as off.
    ASSERT_EQ(captureTool({"off"}), 0) << toolErrors;
    takeSwitchUp();
    for (const fs::path& f : captureFiles()) fs::remove(f);
  }
}

}  // namespace
}  // namespace objstore
