// objstore-reg: a round trip through export and import gives the same tree; bad input is
// refused with a clear message and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "../ConfigTestSupport.h"
#include "RegTool.h"
#include "config/BasicSettings64.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/Registry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace objstore {
namespace {

// Drives objstore-reg through its entry point inside the test process, with string streams in
// place of the console, and judges exit code, output and error text. A typical test builds keys
// with ok(), takes a snapshot of everything below HKLM\Software with tree(), runs a command
// through reg() and compares a second snapshot. Cases that need a fresh process, or that might
// hang, fork a child or start the installed tool. Which store a command reaches depends on
// OBJSTORE_REGISTRY and OBJSTORE_REGISTRY_SOCKET, which belong to the whole process, so a test
// that points them elsewhere sets them again at its end.
struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// With input left empty, a command that asks a question meets end of input at once instead of
// waiting for a console.
ToolRun reg(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = tools::runRegTool(args, in, out, err);
  return {code, out.str(), err.str()};
}

// A literal with NUL characters in it, whole.
template <size_t N>
std::string withNul(const char (&text)[N]) {
  // N counts the NUL that ends the literal, so N - 1 drops that one and keeps those inside: "a\0b"
  // has N = 4 and gives three characters. Built from a plain pointer, the string would stop after
  // "a".
  return std::string(text, N - 1);
}

class RegToolTest : public ::testing::Test {
 protected:
  // Everything below HKLM\Software, as query /s shows it.
  std::string tree() {
    // EXPECT and not ASSERT, because a gtest ASSERT returns void and this method returns a string.
    // Callers add a key first, so there is a tree to show.
    ToolRun r = reg({"query", "HKLM\\Software", "/s"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
  }
  // The output must be the success line and nothing else, so a command that asked a question fails
  // here as well. A failed ASSERT leaves only this helper; the calling test goes on.
  void ok(const std::vector<std::string>& args) {
    ToolRun r = reg(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
  }

  // Must stay above file: members are initialised in the order of their declaration, and file
  // takes its path from env.
  test::TestEnvironment env;
  // Only a path: nothing exists there until a test writes, links or exports to it.
  std::string file = (env.root() / "export.txt").string();
};

TEST_F(RegToolTest, ExportThenImportGivesTheSameTree) {
  const std::string key = "HKLM\\Software\\Vendor\\Kry";
  ok({"add", key + "\\Local\\abcd\\Logger", "/v", "startLog", "/t", "REG_DWORD", "/d", "0x10", "/f"});
  // The type name is taken in lower case too, and 4294967295 is the largest value 32 bits hold;
  // one more is refused in the bad input test.
  ok({"add", key + "\\Local\\abcd\\Logger", "/v", "All", "/t", "reg_dword", "/d", "4294967295"});
  // Quotes and backslashes have a meaning of their own inside the quoted strings of an export
  // file, so both have to survive the escaping.
  ok({"add", key + "\\Shared", "/v", "Name with spaces", "/d", "a \"quoted\" text\\with\\backslashes"});
  ok({"add", key + "\\Shared", "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%ALLUSERSPROFILE%\\x"});
  ok({"add", key + "\\Shared", "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"});
  ok({"add", key + "\\Shared", "/v", "NoBytes", "/t", "REG_BINARY"});
  ok({"add", key + "\\Shared", "/ve", "/d", "the default"});
  ok({"add", key + "\\Empty\\Deeper"});
  {
    // Types and shapes the tool does not write itself: kept byte for byte.
    platform::RegistryHandle h = nullptr;
    // Goes past the tool to the registry calls, since add would not produce the values below.
    ASSERT_EQ(platform::regOpenKey(platform::localMachineKey(), "Software\\Vendor\\Kry\\Shared",
                                   platform::kKeyAllAccess, &h),
              0);
    // One array serves three values by its length: all 5 bytes, then 1 byte ('a' with no NUL after
    // it), then 2 bytes ('a' and its NUL).
    const uint8_t multi[] = {'a', 0, 'b', 0, 0};
    ASSERT_EQ(platform::regSetValue(h, "Multi", 7, multi, sizeof multi), 0);
    // Stored as a string of one byte. An export or import that supplied the absent NUL would turn
    // it into two.
    ASSERT_EQ(platform::regSetValue(h, "Unterminated", platform::kRegSz, multi, 1), 0);
    // The export format is read line by line, so a raw newline in a name would break its value
    // line in two.
    ASSERT_EQ(platform::regSetValue(h, "Control\x01\nName", platform::kRegSz, multi, 2), 0);
    platform::regCloseKey(h);
  }
  const std::string before = tree();
  // Comparing two snapshots would also pass if query left values out of both, so a few lines are
  // checked in full. Data comes back in query's own spelling: 00ff10 went in, 00FF10 is shown.
  EXPECT_NE(before.find("    startLog    REG_DWORD    0x10\n"), std::string::npos) << before;
  EXPECT_NE(before.find("    (Default)    REG_SZ    the default\n"), std::string::npos) << before;
  EXPECT_NE(before.find("    Blob    REG_BINARY    00FF10\n"), std::string::npos) << before;

  ok({"export", "HKLM\\Software\\Vendor", file});
  ok({"delete", "HKLM\\Software\\Vendor", "/f"});
  // Proves that the tree is really gone; otherwise the import could do nothing and the comparison
  // would still hold.
  EXPECT_EQ(reg({"query", "HKLM\\Software\\Vendor"}).code, 1);
  ok({"import", file});
  EXPECT_EQ(tree(), before);
  // Importing again changes nothing.
  ok({"import", file});
  EXPECT_EQ(tree(), before);
}

TEST_F(RegToolTest, QueryShowsValuesAndSubKeys) {
  ok({"add", "HKLM\\Software\\V", "/v", "n", "/t", "REG_DWORD", "/d", "5"});
  ok({"add", "HKLM\\Software\\V\\Child"});
  // The root is accepted by its long name, and both root and path in any case, though the key was
  // added as HKLM\Software\V.
  ToolRun r = reg({"query", "hkey_local_machine\\software\\v"});
  EXPECT_EQ(r.code, 0);
  // The key as it was asked for, names below it as they are stored.
  EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\software\\v\n    n    REG_DWORD    0x5\n\nHKEY_LOCAL_MACHINE\\software\\v\\Child\n");
  // N finds the value stored as n, which is printed under its stored name. With /v the subkey
  // Child is not listed.
  r = reg({"query", "HKLM\\Software\\V", "/v", "N"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\Software\\V\n    n    REG_DWORD    0x5\n\n");
}

// Every case runs against the same snapshot, so a command that fails halfway shows up as a changed
// tree.
TEST_F(RegToolTest, BadInputIsRefusedClearlyAndChangesNothing) {
  ok({"add", "HKLM\\Software\\V", "/v", "keep", "/t", "REG_DWORD", "/d", "1"});
  test::writeFile(env.root() / "bad.txt",
                  "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\New\"\nvalue \"a\" dword 00000001\n"
                  "value \"b\" dword 123\n");
  test::writeFile(env.root() / "late.txt",
                  "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\New\"\nvalue \"a\" dword 00000001\n"
                  "key \"HKLM\\\\Software\\\\" + std::string(300, 'k') + "\"\n");
  test::writeFile(env.root() / "foreign.txt", "Windows Registry Editor Version 5.00\n");
  const std::string before = tree();
  struct Case {
    std::vector<std::string> args;
    const char* message;  // part of the error line
  };
  const std::string bad = (env.root() / "bad.txt").string();
  // A NUL would end the name where the store reads it: Good\x00\Evil would land in Good, a
  // value in the hive's root.
  const std::string nulKey = (env.root() / "nulkey.txt").string();
  // The file holds the four characters \x00, not a NUL byte; the NUL appears only when import
  // decodes the escape. A check on the raw text would miss it.
  test::writeFile(nulKey, "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\V\\x00\\\\Evil\"\nvalue \"a\" dword 00000001\n");
  const std::string nulValue = (env.root() / "nulvalue.txt").string();
  // The escape is two digits long: the b after it belongs to the name, otherwise no NUL would
  // result and the expected message would not come.
  test::writeFile(nulValue, "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\V\"\nvalue \"a\\x00b\" dword 00000001\n");
  const std::string longValue = (env.root() / "longvalue.txt").string();
  // 16384 is one character more than a value name may have.
  test::writeFile(longValue, "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\V\"\nvalue \"" + std::string(16384, 'n') +
                                 "\" dword 00000001\n");
  std::string deep = "HKLM\\Software";
  // Software is itself a level, so the path has 513 levels, one more than allowed.
  for (int level = 1; level <= 512; ++level) deep += "\\d";  // Software and 512 below it
  // The numbers sit just outside what is accepted: 4294967296 is 2 to the power of 32, "abc" has
  // an odd count of hex digits, and "zz" has none. Each message is matched as a part of the error
  // text, so its start is enough.
  const Case cases[] = {
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_QWORD", "/d", "1"}, "Invalid type: REG_QWORD"},
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "-1"}, "Invalid data for REG_DWORD: -1"},
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"}, "Invalid data for REG_DWORD"},
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "12abc"}, "Invalid data for REG_DWORD"},
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_BINARY", "/d", "abc"}, "Invalid data for REG_BINARY"},
      {{"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_BINARY", "/d", "zz"}, "Invalid data for REG_BINARY"},
      {{"add", "HKCU\\Software\\V", "/v", "x"}, "Invalid key name: HKCU"},
      {{"add", "HKLM\\Software\\V", "/v"}, "/v needs a value"},
      {{"add", "HKLM\\Software\\V", "/x"}, "unknown switch /x"},
      {{"add", "HKLM\\Software\\V\\" + std::string(256, 'k')}, "a key name is at most 255 characters"},
      {{"add", deep}, "keys nest at most 512 levels deep"},
      {{"add", "HKLM\\Software\\V", "/v", std::string(16384, 'n')}, "a value name is at most 16383 characters"},
      {{"add", withNul("HKLM\\Software\\V\0\\Evil")}, "it holds a NUL character"},
      {{"query", withNul("HKLM\\Software\\V\0x"), "/s"}, "it holds a NUL character"},
      {{"add", "HKLM\\Software\\V", "/v", withNul("a\0b")}, "it holds a NUL character"},
      {{"import", nulKey}, "line 2: Invalid key name: it holds a NUL character"},
      {{"import", nulValue}, "line 3: Invalid value name: it holds a NUL character"},
      {{"import", longValue}, "line 3: Invalid value name: a value name is at most 16383"},
      {{"query", "HKLM\\Software\\Missing"}, "unable to find"},
      {{"query", "HKLM\\Software\\V", "/v", "missing"}, "unable to find"},
      {{"delete", "HKLM\\Software\\Missing", "/f"}, "unable to find"},
      {{"delete", "HKLM\\Software\\V", "/v", "missing", "/f"}, "unable to find"},
      {{"delete", "HKLM", "/f"}, "root cannot be deleted"},
      {{"export", "HKLM\\Software\\Missing", file}, "unable to find"},
      {{"import", bad}, "line 4: expected eight hex digits"},
      {{"import", (env.root() / "late.txt").string()}, "line 4: Invalid key name: a key name is at most 255"},
      {{"import", (env.root() / "foreign.txt").string()}, "not an objstore-reg export file"},
      {{"import", (env.root() / "absent.txt").string()}, "Cannot read"},
      {{"frobnicate"}, "Unknown operation frobnicate"},
  };
  for (const Case& c : cases) {
    // An operation can stand alone, as frobnicate does, hence the size check before the second
    // argument is read.
    OBJSTORE_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    ToolRun r = reg(c.args);
    EXPECT_EQ(r.code, 1);
    // rfind from position 0 can match only at the very start, so this asks whether the text begins
    // with "ERROR: ".
    EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(tree(), before);
  }
  // The refused export of a missing key must not leave even an empty file behind.
  EXPECT_FALSE(std::ifstream(file).good());
}

// Links planted at the export's name or beside it (as another user could in a shared
// directory) are never written through: the export is a new file renamed into place.
TEST_F(RegToolTest, ExportNeverWritesThroughALink) {
  ok({"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "1"});
  const std::filesystem::path precious = env.root() / "precious";
  test::writeFile(precious, "keep");
  // The export's own name leads to precious, so opening it for writing in the ordinary way would
  // empty that file.
  std::filesystem::create_symlink(precious, file);
  // Occupies the names ending in .tmp1 to .tmp63. A temporary file opened under one of them
  // without refusing links would also land in precious.
  for (int pid = 1; pid < 64; ++pid) std::filesystem::create_symlink(precious, file + ".tmp" + std::to_string(pid));
  ok({"export", "HKLM\\Software\\V", file, "/y"});
  std::ifstream kept(precious);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  // A rename replaces the link itself and not what it points to. This has to be checked apart,
  // since reading the file below would follow a link.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  std::ifstream exported(file);
  std::getline(exported, text);
  EXPECT_EQ(text, "objstore-reg export 1");
}

TEST_F(RegToolTest, WithoutForceTheToolAsksFirst) {
  ok({"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "1"});
  const std::string before = tree();
  ToolRun r = reg({"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "2"}, "no\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Value x exists, overwrite (Yes/No)?"), std::string::npos);
  // End of input counts as a refusal, just like "no", so a script without a console deletes
  // nothing by accident.
  r = reg({"delete", "HKLM\\Software\\V"}, "");
  EXPECT_EQ(r.code, 1);
  // One comparison covers both refusals above: neither the overwrite nor the delete took effect.
  EXPECT_EQ(tree(), before);
  r = reg({"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "2"}, "yes\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(tree().find("x    REG_DWORD    0x2"), std::string::npos);
  r = reg({"delete", "HKLM\\Software\\V", "/v", "x"}, "Y\n");
  EXPECT_EQ(r.code, 0);
  // The blanks on both sides are the indent and separator of a value line, so an x elsewhere in
  // the output does not match.
  EXPECT_EQ(tree().find("    x    "), std::string::npos);
}

// A store the tool cannot open is named in the error: the reason alone does not tell which
// file. One that is not there yet is said to be missing, with how it is made.
TEST_F(RegToolTest, AStoreThatCannotBeOpenedIsNamed) {
  test::writeFile(env.root() / "garbage.db", "not a registry store at all");
  const std::string missing = (env.root() / "missing" / "x.db").string();
  // Pairs of store path and expected part of the error. The missing store is listed twice to check
  // two parts of its message; the last store is a directory.
  const std::pair<std::string, std::string> cases[] = {
      {(env.root() / "garbage.db").string(), "(registry store " + (env.root() / "garbage.db").string() + ")"},
      {missing, "The private store " + missing + " (OBJSTORE_REGISTRY) does not exist. It is made on the first write"},
      {missing, "make it first with 'mkdir -m 0700 -p " + (env.root() / "missing").string() + "'"},
      {env.root().string(), "(registry store " + env.root().string() + ")"}};
  for (const auto& [store, expected] : cases) {
    OBJSTORE_TRACE(store);
    // The tool runs in this process, so it sees the new value on its next call.
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY", store.c_str());
    // Both a write and a read have to name the store. The write matters most for the missing one:
    // it must not create the directory, which is checked after the loop.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"add", "HKLM\\Software\\V", "/f"},
                                                 std::vector<std::string>{"query", "HKLM\\Software\\V"}}) {
      ToolRun r = reg(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(env.root() / "missing")) << "made by a failed command";
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", env.registryStore().string().c_str());
}

// A store of another user is named with its file and who asked for it.
TEST_F(RegToolTest, AStoreOfAnotherUserIsRefusedNamingTheFileAndTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the store is given to uid 65534";
  std::filesystem::create_directory(env.root() / "theirs");
  // Leaves the directory to its owner alone, so that the file's owner is the only thing wrong with
  // this store.
  std::filesystem::permissions(env.root() / "theirs", std::filesystem::perms::owner_all);
  const std::string store = (env.root() / "theirs" / "objstore.db").string();
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", store.c_str());
  // Makes the store as root; only then can the file be given away.
  ok({"add", "HKLM\\Software\\V", "/f"});
  ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
  // The installed tool, in a process that has not opened the store before.
  const std::string errors = (env.root() / "errors.txt").string();
  // The child inherits a copy of whatever stdio has buffered; emptied first, it cannot be written
  // twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Becomes the tool's standard error, which the parent reads once the child has ended. If the
    // tool cannot be started the child exits with 99, which fails the check for 1.
    const int fd = ::open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::execl(OBJSTORE_REG_TOOL, OBJSTORE_REG_TOOL, "query", "HKLM\\Software\\V", static_cast<char*>(nullptr));
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code and is recorded as -1, so it cannot pass for the
  // expected 1.
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
  std::ifstream in(errors);
  // With NUL as the delimiter, getline takes the whole file, newlines included.
  std::getline(in, r.err, '\0');
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(store), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("uid 0"), std::string::npos) << r.err;
  // With a service the variable has to be absent; otherwise it names the private store again.
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", env.usesService() ? nullptr : env.registryStore().c_str());
}

// Without a service the tool says so, where it looked, and what to do.
TEST_F(RegToolTest, WithoutTheServiceTheToolSaysHowToStartIt) {
  const std::string socket = (env.root() / "nobody-listens.sock").string();
  // While this variable names a private store the tool does not turn to the service, so it has to
  // go before the socket path counts.
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "HKLM\\Software\\V"}, std::vector<std::string>{"add", "HKLM\\Software\\V", "/f"}}) {
    ToolRun r = reg(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("The registry service is not running"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(socket), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("systemctl start objstored.socket"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("OBJSTORE_REGISTRY"), std::string::npos) << r.err;
  }
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", env.registrySocket().c_str());
  if (!env.usesService()) platform::setEnvironmentVariable("OBJSTORE_REGISTRY", env.registryStore().c_str());
}

// The service makes at most a bounded batch at once: an import past it is refused whole there,
// with the way out, and made whole on a private store.
TEST_F(RegToolTest, AnImportLargerThanTheServiceTakesIsRefusedWholeThere) {
  std::ostringstream text;
  text << "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\Big\"\n";
  // Has to stay above what the service takes in one batch, or the first branch below would see the
  // import succeed.
  constexpr int kValues = 1500;
  for (int i = 0; i < kValues; ++i) text << "value \"v" << i << "\" dword 00000001\n";
  {
    // The inner block closes the stream, so the text is complete on disk before import reads it.
    std::ofstream out(file, std::ios::binary);
    out << text.str();
  }
  ToolRun r = reg({"import", file});
  if (env.usesService()) {
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Split the file into smaller imports; nothing was changed."), std::string::npos) << r.err;
    // Not even the key, which comes before all the values in the file, may have been made.
    EXPECT_EQ(reg({"query", "HKLM\\Software\\Big"}).code, 1);
  } else {
    ASSERT_EQ(r.code, 0) << r.err;
    // v1499 is the last of the 1500 values, so finding it shows that the import went through to
    // the end.
    ToolRun q = reg({"query", "HKLM\\Software\\Big", "/v", "v1499"});
    EXPECT_EQ(q.code, 0) << q.err;
  }
}

// Export and import onto something that is not a regular file (a FIFO nobody writes would
// hang a reader for ever) are refused at once.
TEST_F(RegToolTest, ExportAndImportRefuseWhatIsNotARegularFile) {
  // The key exists, so the exports below can fail only because of their target.
  ok({"add", "HKLM\\Software\\V", "/v", "x", "/t", "REG_DWORD", "/d", "1"});
  const std::string fifo = (env.root() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = env.root().string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The FIFO is tried with and without /y: agreeing to overwrite does not make it an acceptable
  // target.
  const Case cases[] = {
      {{"import", fifo}, "Cannot read"},
      {{"import", dir}, "Cannot read"},
      {{"export", "HKLM\\Software\\V", fifo}, "not a regular file"},
      {{"export", "HKLM\\Software\\V", fifo, "/y"}, "not a regular file"},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.args[0] + " " + c.args.back());
    // In a child, so that a tool that hangs is seen (and ended) instead of hanging the test.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      // The child reports by exit code, 0 when the refusal was the expected one. It leaves with
      // _exit, which runs no destructors, so the environment it shares with the parent is not torn
      // down under it.
      ToolRun r = reg(c.args);
      ::_exit(r.code == 1 && r.err.find(c.message) != std::string::npos ? 0 : 1);
    }
    // -1 does not read as a normal exit, so the check below fails if waitpid never fills it in.
    int status = -1;
    // waitpid gives 0 while the child runs, so this waits up to 2000 times 10 ms, about 20
    // seconds.
    for (int tick = 0; tick < 2000 && ::waitpid(child, &status, WNOHANG) == 0; ++tick) ::usleep(10000);
    // Gives 0 only if the child is still running. One already collected by the loop yields -1 here
    // and leaves status as it was.
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "objstore-reg hung";
      continue;
    }
    // The text after << is evaluated only on failure, so the command is run again in this process
    // just to show its error.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << reg(c.args).err;
  }
  struct stat st {};
  // lstat looks at the name itself: a refused export must not have renamed a regular file over the
  // FIFO.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The installed tool writes what the module's settings read.
TEST_F(RegToolTest, WhatTheToolWritesSettingsRead) {
  platform::ChildProcess tool;
  ASSERT_TRUE(tool.start(OBJSTORE_REG_TOOL, {"add", "HKLM\\Software\\V\\Kry\\Local\\abcd\\Logger", "/v", "startLog",
                                             "/t", "REG_DWORD", "/d", "3", "/f"}));
  ASSERT_EQ(tool.wait(), 0);
  // Vendor path, family abcd, kLocal and "Logger" together lead to the key the tool was given in
  // full above.
  BasicSettings64 settings("Software\\V\\Kry\\", "abcd", platform::localMachineKey());
  uint32_t value = 0;
  // The default is 1 and the tool stored 3, so reading 3 shows that the value came from the
  // registry and not from the default.
  EXPECT_TRUE(settings.getDwordOrDefault("Logger", "startLog", value, 1, BasicSettings64::kLocal));
  EXPECT_EQ(value, 3u);
  platform::ChildProcess failing;
  // Shows that a failure also reaches the caller as the exit code of the real process, not only as
  // a return value.
  ASSERT_TRUE(failing.start(OBJSTORE_REG_TOOL, {"query", "HKLM\\Software\\Nothing"}));
  EXPECT_EQ(failing.wait(), 1);
}

}  // namespace
}  // namespace objstore
