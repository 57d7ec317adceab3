// objstore-host config run by a user who may not read the file: the tool says so, and as
// which user, where the system's answer (access denied) would read like a directory's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../ConfigTestSupport.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

// What the tool prints when the other user runs it on file, and its exit status.
std::string configReportAsOtherUser(const std::string& file, int& status) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  status = test::asOtherUser([&] {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execl(OBJSTORE_HOST_TOOL, OBJSTORE_HOST_TOOL, "config", file.c_str(), static_cast<char*>(nullptr));
    return 125;
  });
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  return text;
}

TEST(ConfigToolPermissionTest, AFileTheUserMayNotReadIsNamedSoWithTheUser) {
  if (!test::canBecomeOtherUser()) GTEST_SKIP() << "only root can run the tool as another user";
  test::TestEnvironment env;
  namespace fs = std::filesystem;
  fs::permissions(env.root(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path open = env.root() / "open", closed = env.root() / "closed";
  test::writeFile(open / "unreadable.xml", test::vendorConfig("Acme", "ac", "Acme", "1"));
  test::writeFile(closed / "communicationconfig.xml", test::vendorConfig("Acme", "ac", "Acme", "1"));
  fs::permissions(open, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(open / "unreadable.xml", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(closed, fs::perms::owner_all);
  for (const fs::path& file : {open / "unreadable.xml", closed / "communicationconfig.xml"}) {
    SCOPED_TRACE(file.string());
    int status = -1;
    const std::string report = configReportAsOtherUser(file.string(), status);
    EXPECT_EQ(status, 1) << report;
    EXPECT_NE(report.find("\nnot read: no permission to read it as user nobody (system error 5: Access is denied.)\n"
                          "the module uses its built-in vendor table:\n"),
              std::string::npos)
        << report;
  }
}

}  // namespace
}  // namespace objstore
