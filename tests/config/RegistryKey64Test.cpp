// RegistryKey64 against the registry of the build: the real one under Wine (64-bit prefix,
// the tests under 32-bit emulation), the SQLite store natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"

namespace objstore {
namespace {

using platform::localMachineKey;

// Drives RegistryKey64 through opening, creating, typed values, listing and recursive deletion,
// and checks the exact message and code of each failure it provokes. The tests work below root,
// which comes from the shared fixture. Raw platform calls prepare states the class itself wouldn't
// write and test the limits beneath it, while raised() turns an expected exception into a value to
// compare. A key made inside its own braces is released before the next step, so later opens start
// without that object.
constexpr uint32_t kWrite = RegistryKey64::kWriteAccess;
constexpr uint32_t kRead = RegistryKey64::kReadAccess;

// Writes a value of any type and size, as another program could have left it.
void writeRaw(RegistryKey64& key, const std::string& name, uint32_t type, const std::string& bytes) {
  // The bytes go in exactly as given, so a terminating zero must be part of the string and of its
  // length. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(platform::regSetValue(key.handle(), name.c_str(), type, reinterpret_cast<const uint8_t*>(bytes.data()),
                                  static_cast<uint32_t>(bytes.size())),
            0);
}

// Runs the callable and hands back a copy of the Win32Exception it throws, so that a test can
// check message and code in plain lines. Other exception types pass through to the test framework.
template <typename F>
Win32Exception raised(F&& f) {
  try {
    f();
  } catch (const Win32Exception& e) {
    return e;
  }
  ADD_FAILURE() << "no Win32Exception";
  // ASSERT and FAIL can't be used in a function that returns a value, so the failure is recorded
  // above and a filler is returned. Its code of -1 lets the caller's checks run on without looking
  // like success.
  return Win32Exception("", -1, "", 0);
}

class RegistryKey64Test : public test::RegistryTest {};

TEST_F(RegistryKey64Test, MissingKeyRaisesWithoutCreateAndIsCreatedWithIt) {
  // Two missing levels, so that creating the key must also make the parent A.
  const std::string path = root + "\\A\\B";
  Win32Exception e = raised([&] { RegistryKey64 key(path, false, localMachineKey(), kRead); });
  EXPECT_EQ(e.message(), "RegistryKey64::regOpenKeyEx()");
  EXPECT_EQ(e.code(), platform::kErrorFileNotFound);
  {
    RegistryKey64 created(path, true, localMachineKey(), kWrite);
    EXPECT_NE(created.handle(), nullptr);
  }
  // Opening without the create flag proves that the key outlived the object that made it.
  RegistryKey64 reopened(path, false, localMachineKey(), kRead);
  EXPECT_NE(reopened.handle(), nullptr);
}

TEST_F(RegistryKey64Test, TheNonThrowingOpenAnswersWhatTheThrowingOneRaises) {
  const std::string present = root + "\\Present";
  { RegistryKey64 created(present, true, localMachineKey(), kWrite); }
  struct Case {
    const char* label;
    std::string path;
    int32_t code;
  };
  const Case cases[] = {
      {"present", present, platform::kErrorSuccess},
      {"missing", root + "\\Missing", platform::kErrorFileNotFound},
      {"missing parent", root + "\\Missing\\Child", platform::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.label);
    // Both ways of opening start from the same last error. Without this reset, a value left by the
    // first could pass for the result of the second.
    platform::setLastError(4711);
    EXPECT_EQ(RegistryKey64::tryOpen(c.path, localMachineKey(), kWrite), c.code);
    const int32_t afterTry = platform::lastError();
    platform::setLastError(4711);
    // Stays at success when the constructor doesn't throw, which is the expected code for the
    // present key.
    int32_t raisedCode = platform::kErrorSuccess;
    try {
      RegistryKey64 key(c.path, false, localMachineKey(), kWrite);
    } catch (const Win32Exception& e) {
      raisedCode = e.code();
    }
    EXPECT_EQ(raisedCode, c.code);
    // The two must agree on the thread's last error as well as on the code, so a caller can switch
    // between them without seeing a difference there.
    EXPECT_EQ(afterTry, platform::lastError());
  }
}

// The platform's limits, with its code for them, on every build: a key name of 255
// characters, 512 levels of keys, a value name of 16,383 characters.
TEST_F(RegistryKey64Test, TheRegistrysLimitsHoldOnEveryBuild) {
  using platform::RegistryHandle;
  // Calls the platform directly, so the codes checked are its own and not something RegistryKey64
  // made of them.
  auto create = [](RegistryHandle parent, const std::string& path, RegistryHandle* key) {
    return platform::regCreateKey(parent, path.c_str(), platform::kKeyAllAccess, nullptr, key);
  };
  RegistryHandle base = nullptr;  // in the view the clean-up looks in
  ASSERT_EQ(platform::regCreateKey(localMachineKey(), root.c_str(), platform::kKeyAllAccess | platform::kKeyWow64_64Key,
                                   nullptr, &base),
            0);
  RegistryHandle key = nullptr;
  EXPECT_EQ(create(base, std::string(255, 'k'), &key), 0);
  platform::regCloseKey(key);
  EXPECT_EQ(create(base, std::string(256, 'k'), &key), platform::kErrorInvalidParameter);

  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(platform::regSetValue(base, std::string(16383, 'v').c_str(), platform::kRegDword, one, 4), 0);
  EXPECT_EQ(platform::regSetValue(base, std::string(16384, 'v').c_str(), platform::kRegDword, one, 4),
            platform::kErrorInvalidParameter);

  // root is two levels deep; a call creates at most 32 levels on the platform.
  RegistryHandle deepest = base;
  int depth = 2;
  while (depth < 512) {
    // From depth 2, fifteen calls of 32 levels reach 482, and the last call adds the remaining 30
    // to land exactly on 512.
    const int levels = std::min(32, 512 - depth);
    // The path starts with one level, so the loop below adds levels - 1 more.
    std::string path = "d";
    for (int i = 1; i < levels; ++i) path += "\\d";
    RegistryHandle next = nullptr;
    ASSERT_EQ(create(deepest, path, &next), 0) << "at depth " << depth;
    // Each step closes the key before it, but base stays open, as it is closed once at the end.
    if (deepest != base) platform::regCloseKey(deepest);
    deepest = next;
    depth += levels;
  }
  // This would be level 513.
  EXPECT_EQ(create(deepest, "one-more", &key), platform::kErrorInvalidParameter);
  platform::regCloseKey(deepest);
  platform::regCloseKey(base);
}

TEST_F(RegistryKey64Test, KeysOfOtherLetterCaseAreTheSameKey) {
  { RegistryKey64 key(root + "\\MixedCase", true, localMachineKey(), kWrite); }
  RegistryKey64 parent(root, false, localMachineKey(), kWrite);
  { RegistryKey64 again(root + "\\MIXEDcase", true, localMachineKey(), kWrite); }
  // The second creation opens the existing key. One name must be listed, in the letter case of the
  // first creation.
  std::list<std::string> names;
  parent.getChildrenNames(names, 10);
  EXPECT_EQ(names, (std::list<std::string>{"MixedCase"}));
}

TEST_F(RegistryKey64Test, TypedValuesReadBackAsWritten) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  key.setValue("Number", 0xDEADBEEFu);
  key.setValue("Text", std::string("some text"));
  key.setValue("Empty", std::string());
  key.setValue("Bytes", std::vector<uint8_t>{0, 1, 2, 255});
  key.setValue("NoBytes", std::vector<uint8_t>{});

  uint32_t number = 0;
  EXPECT_TRUE(key.getValue("number", number));  // value names ignore case too
  EXPECT_EQ(number, 0xDEADBEEFu);
  // Starts with other text, so that an output the call never touched can't pass for the value
  // read.
  std::string text = "poison";
  EXPECT_TRUE(key.getValue("Text", text));
  EXPECT_EQ(text, "some text");
  // The string still holds "some text" here, so an empty value has to clear it, not just answer
  // true. The empty byte value is checked the same way.
  EXPECT_TRUE(key.getValue("Empty", text));
  EXPECT_EQ(text, "");
  std::vector<uint8_t> bytes{9};
  EXPECT_TRUE(key.getValue("Bytes", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_TRUE(key.getValue("NoBytes", bytes));
  EXPECT_TRUE(bytes.empty());

  key.setValue("Number", 7u);  // overwriting keeps one value
  EXPECT_TRUE(key.getValue("Number", number));
  EXPECT_EQ(number, 7u);
}

// Absence is an answer, not an error, so callers can put a default in the variable first and
// ignore the result. A value of the wrong type raises instead.
TEST_F(RegistryKey64Test, MissingValuesAnswerFalseAndLeaveTheOutputs) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  uint32_t number = 42;
  std::string text = "kept";
  std::vector<uint8_t> bytes{1};
  EXPECT_FALSE(key.getValue("absent", number));
  EXPECT_FALSE(key.getValue("absent", text));
  EXPECT_FALSE(key.getValue("absent", bytes));
  EXPECT_EQ(number, 42u);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(bytes, std::vector<uint8_t>{1});
}

TEST_F(RegistryKey64Test, ValuesOfTheWrongTypeRaiseWithTheirName) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  // The explicit length of 3 keeps the terminator. These 3 bytes fit a four-byte number, so the
  // read succeeds and only the type is wrong, which gives code 0.
  writeRaw(key, "shortText", platform::kRegSz, std::string("ab\0", 3));
  // At 17 bytes this doesn't fit a four-byte number: the read reports more data, yet the message
  // still speaks of the type.
  writeRaw(key, "longText", platform::kRegSz, std::string("longer than four\0", 17));
  writeRaw(key, "dword", platform::kRegDword, std::string("\1\0\0\0", 4));
  // Right type but 8 bytes long, so the message has no words about the type and the code alone
  // tells the reason.
  writeRaw(key, "longDword", platform::kRegDword, std::string("12345678", 8));
  writeRaw(key, "bytes", platform::kRegBinary, "xyz");

  struct Case {
    const char* label;
    std::function<void()> read;
    const char* message;
    int32_t code;
  };
  // The lambdas below hold references to these three, so they must be declared first and outlive
  // the cases.
  uint32_t number = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  // Message texts are compared whole, so the spacing after the closing bracket, which the string
  // form has and the others lack, is part of what is checked.
  const Case cases[] = {
      {"sz as ulong", [&] { key.getValue("shortText", number); },
       "RegistryKey64::getValue(ulong)shortText : incorrect value type", 0},
      {"long sz as ulong: more data", [&] { key.getValue("longText", number); },
       "RegistryKey64::getValue(ulong)longText : incorrect value type", platform::kErrorMoreData},
      {"8-byte dword as ulong", [&] { key.getValue("longDword", number); }, "RegistryKey64::getValue(ulong)longDword",
       platform::kErrorMoreData},
      {"dword as string", [&] { key.getValue("dword", text); },
       "RegistryKey64::getValue(string) dword : incorrect value type", 0},
      {"binary as string", [&] { key.getValue("bytes", text); },
       "RegistryKey64::getValue(string) bytes : incorrect value type", 0},
      {"dword as binary", [&] { key.getValue("dword", bytes); },
       "RegistryKey64::getValue(binary)dword : incorrect value type", 0},
      {"sz as binary", [&] { key.getValue("shortText", bytes); },
       "RegistryKey64::getValue(binary)shortText : incorrect value type", 0},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.label);
    Win32Exception e = raised(c.read);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), c.code);
  }
}

TEST_F(RegistryKey64Test, TextStopsAtTheFirstZeroAndExpandTextStaysUnexpanded) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  // All 11 bytes are stored, zeros included; reading gives back only the 5 before the first zero.
  writeRaw(key, "embedded", platform::kRegSz, std::string("front\0back\0", 11));
  // The length of 20 counts the 19 characters and the terminator.
  writeRaw(key, "expand", platform::kRegExpandSz, std::string("%ALLUSERSPROFILE%\\x\0", 20));
  std::string text;
  EXPECT_TRUE(key.getValue("embedded", text));
  EXPECT_EQ(text, "front");
  EXPECT_TRUE(key.getValue("expand", text));
  EXPECT_EQ(text, "%ALLUSERSPROFILE%\\x");
}

TEST_F(RegistryKey64Test, DeleteValueRemovesItAndRaisesForAMissingOne) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  key.setValue("gone", 1u);
  // The name in capitals must find the value written in small letters.
  key.deleteValue("GONE");
  uint32_t number = 0;
  EXPECT_FALSE(key.getValue("gone", number));
  // Unlike getValue(), which answers false for a missing value, deleting one raises.
  Win32Exception e = raised([&] { key.deleteValue("gone"); });
  EXPECT_EQ(e.message(), "RegistryKey64::deleteValue()");
  EXPECT_EQ(e.code(), platform::kErrorFileNotFound);
}

TEST_F(RegistryKey64Test, ChildrenAndValueNamesAreListedUpToTheMaximum) {
  RegistryKey64 key(root, true, localMachineKey(), kWrite);
  for (const char* child : {"Gamma", "alpha", "Beta"}) RegistryKey64 made(root + "\\" + child, true, localMachineKey(), kWrite);
  key.setValue("Second", 2u);
  key.setValue("first", 1u);

  // The list starts with an entry to show that names are appended and that the maximum counts only
  // the new ones: a maximum of 2 gives 3 entries in all.
  std::list<std::string> names{"already"};
  key.getChildrenNames(names, 0);
  EXPECT_EQ(names, std::list<std::string>{"already"});
  key.getChildrenNames(names, 2);
  EXPECT_EQ(names.size(), 3u);
  names.clear();
  key.getChildrenNames(names, 100);
  // The order of listing isn't part of the check. Sorting goes by character code, so capitals come
  // first and "alpha" last.
  names.sort();
  EXPECT_EQ(names, (std::list<std::string>{"Beta", "Gamma", "alpha"}));

  std::list<std::string> values;
  key.getValueNames(values);
  values.sort();
  EXPECT_EQ(values, (std::list<std::string>{"Second", "first"}));
}

TEST_F(RegistryKey64Test, ListingNeedsTheRightToEnumerate) {
  { RegistryKey64 key(root + "\\child", true, localMachineKey(), kWrite); }
  // Each handle has just the right that the other listing needs: child names take the right to
  // enumerate, value names the right to query. A handle with both would hide a mix-up.
  RegistryKey64 queryOnly(root, false, localMachineKey(), platform::kKeyQueryValue);
  std::list<std::string> names;
  Win32Exception e = raised([&] { queryOnly.getChildrenNames(names, 10); });
  EXPECT_EQ(e.message(), "RegistryKey64::getChildrenNames()");
  EXPECT_EQ(e.code(), platform::kErrorAccessDenied);
  RegistryKey64 enumerateOnly(root, false, localMachineKey(), platform::kKeyEnumerateSubKeys);
  e = raised([&] { enumerateOnly.getValueNames(names); });
  EXPECT_EQ(e.message(), "RegistryKey64:getValueNames()");
  EXPECT_EQ(e.code(), platform::kErrorAccessDenied);
}

// A key opened for reading only refuses every write; each form names itself and the value.
TEST_F(RegistryKey64Test, FailedWritesRaiseWithTheirFormAndTheValueName) {
  { RegistryKey64 key(root, true, localMachineKey(), kWrite); }
  // The key must exist before this, since opening without the create flag makes nothing.
  RegistryKey64 readOnly(root, false, localMachineKey(), kRead);
  struct Case {
    std::function<void()> write;
    const char* message;
  } cases[] = {
      {[&] { readOnly.setValue("number", 1u); }, "RegistryKey64::setValue(ulong): Unable to set number"},
      {[&] { readOnly.setValue("text", std::string("t")); }, "RegistryKey64::setValue(string): Unable to set text"},
      {[&] {
         readOnly.setValue("bytes", std::vector<uint8_t>{1, 2});
       },
       "RegistryKey64::setValue(string): Unable to set bytes"},  // the bytes form reports the text form's words
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.message);
    Win32Exception e = raised(c.write);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), platform::kErrorAccessDenied);
  }
}

// A key name longer than the registry allows cannot be made.
TEST_F(RegistryKey64Test, AKeyThatCannotBeMadeRaisesWithTheCreateCall) {
  Win32Exception e =
      raised([&] { RegistryKey64 key(root + "\\" + std::string(300, 'k'), true, localMachineKey(), kWrite); });
  EXPECT_EQ(e.message(), "RegistryKey64::regCreateKeyEx()");
  // Only a failure is asked for here, not a certain code; the message shows that it came from the
  // create call and not from an open.
  EXPECT_NE(e.code(), 0);
}

// Below a key deleted while it is open nothing can be opened, not even to delete it.
TEST_F(RegistryKey64Test, RecurseDeleteKeyRaisesWhenItCannotOpenTheTree) {
  { RegistryKey64 key(root + "\\Gone\\child", true, localMachineKey(), kWrite); }
  // Has to be opened before the tree is deleted: the object then holds a handle to a key that no
  // longer exists, which a later open couldn't produce.
  RegistryKey64 gone(root + "\\Gone", false, localMachineKey(), kWrite);
  test::deleteRegistryTree(root + "\\Gone");
  Win32Exception e = raised([&] { gone.recurseDeleteKey("child", gone.handle()); });
  EXPECT_EQ(e.message(), "RegistryKey64::recurseDeleteKey() RegOpenKey()");
  EXPECT_EQ(e.code(), platform::kErrorKeyDeleted);
}

TEST_F(RegistryKey64Test, RecurseDeleteKeyDeletesTheWholeTree) {
  for (const char* path : {"\\T\\a\\x", "\\T\\a\\y", "\\T\\b", "\\Keep"}) {
    RegistryKey64 key(root + path, true, localMachineKey(), kWrite);
    key.setValue("v", 1u);
  }
  // The object only lends its method. The tree to delete is named by the path and the parent
  // handle passed in, not by the key the object holds.
  RegistryKey64 any(root, false, localMachineKey(), kWrite);
  EXPECT_TRUE(any.recurseDeleteKey(root + "\\T", localMachineKey()));
  EXPECT_FALSE(test::registryKeyExists(root + "\\T"));
  // The neighbour must survive, which shows that the walk stays below the named key.
  EXPECT_TRUE(test::registryKeyExists(root + "\\Keep"));
  // Nothing there: quietly true, nothing changed.
  EXPECT_TRUE(any.recurseDeleteKey(root + "\\T", localMachineKey()));
  EXPECT_TRUE(test::registryKeyExists(root + "\\Keep"));
}

TEST_F(RegistryKey64Test, RecurseDeleteKeyEmptiesButKeepsSoftwareInAnyCase) {
  // Registry names ignore case, so all three spellings reach one key. It survives each round, and
  // the next round puts a new subtree into it.
  for (const char* name : {"software", "SOFTWARE", "SoftWare"}) {
    OBJSTORE_TRACE(name);
    const std::string tree = root + "\\" + name;
    { RegistryKey64 key(tree + "\\Vendor\\Deep", true, localMachineKey(), kWrite); }
    RegistryKey64 parent(root, false, localMachineKey(), kWrite);
    // Emptying the key counts as success although the key itself stays.
    EXPECT_TRUE(parent.recurseDeleteKey(name, parent.handle()));
    EXPECT_TRUE(test::registryKeyExists(tree));
    EXPECT_FALSE(test::registryKeyExists(tree + "\\Vendor"));
  }
}

// A SOFTWARE key deep inside the tree survives its own deletion: the walk must step past it
// and end, and the parent that still holds it cannot go.
TEST_F(RegistryKey64Test, RecurseDeleteKeyEndsWhenANestedSoftwareKeySurvives) {
  // By name, one neighbour of Software sorts before it and one after. Both must go, so the walk
  // can't stop at the key that stays, nor ask for the same first child for ever.
  for (const char* path : {"\\T\\Software\\inner", "\\T\\after", "\\T\\Before"}) {
    RegistryKey64 key(root + path, true, localMachineKey(), kWrite);
  }
  RegistryKey64 any(root, false, localMachineKey(), kWrite);
  // T still has a child when its own turn comes, and the registry refuses to delete a key with
  // children.
  Win32Exception e = raised([&] { any.recurseDeleteKey(root + "\\T", localMachineKey()); });
  EXPECT_EQ(e.message(), "RegistryKey64::recurseDeleteKey() RegDeleteKey()");
  EXPECT_EQ(e.code(), platform::kErrorAccessDenied);
  RegistryKey64 t(root + "\\T", false, localMachineKey(), kWrite);
  std::list<std::string> left;
  t.getChildrenNames(left, 10);
  // The children were deleted before the failure and are not put back; the surviving Software key
  // is itself emptied.
  EXPECT_EQ(left, std::list<std::string>{"Software"});
  EXPECT_FALSE(test::registryKeyExists(root + "\\T\\Software\\inner"));
}

TEST_F(RegistryKey64Test, AKeyDeletedWhileOpenAnswersKeyDeleted) {
  RegistryKey64 key(root + "\\Doomed", true, localMachineKey(), kWrite);
  test::deleteRegistryTree(root + "\\Doomed");
  Win32Exception e = raised([&] { key.setValue("x", 1u); });
  EXPECT_EQ(e.code(), platform::kErrorKeyDeleted);
  uint32_t number = 0;
  // Reading must raise as well. Answering false would make a deleted key look like one that merely
  // lacks the value.
  e = raised([&] { key.getValue("x", number); });
  EXPECT_EQ(e.code(), platform::kErrorKeyDeleted);
}

// Under 32-bit emulation the keys live in the 64-bit view, where the product's other
// (64-bit) processes and an administrator's reg /reg:64 find them.
TEST_F(RegistryKey64Test, KeysAreCreatedInTheSixtyFourBitView) {
  { RegistryKey64 key(root + "\\Viewed", true, localMachineKey(), kWrite); }
  platform::RegistryHandle h = nullptr;
  // Opens without naming a view, so a 32-bit process is led to its own view, where the key must be
  // missing. Elsewhere the same call finds it.
  const int32_t own = platform::regOpenKey(localMachineKey(), (root + "\\Viewed").c_str(), kRead, &h);
  if (own == 0) platform::regCloseKey(h);
  // Compares two truths: the key is missing exactly when the build expects 32-bit emulation.
  EXPECT_EQ(own == platform::kErrorFileNotFound, OBJSTORE_EXPECT_WOW64 == 1) << own;
  const int32_t wide =
      platform::regOpenKey(localMachineKey(), (root + "\\Viewed").c_str(), kRead | platform::kKeyWow64_64Key, &h);
  EXPECT_EQ(wide, 0);
  if (wide == 0) platform::regCloseKey(h);
}

// Systems that create one level per call: each prefix of the path in turn.
class StepwiseKey : public RegistryKey64 {
 public:
  // The constructor opens or creates the starting key, so the object already holds a valid one
  // before createStepwise() moves it on.
  StepwiseKey(const std::string& path) : RegistryKey64(path, true, localMachineKey(), kWrite) {}
  // Gives the test a way to call the creation by components directly, whatever the system it runs
  // on would choose.
  void createStepwise(const std::string& path) { createKeyByComponents(path, localMachineKey()); }
};

TEST_F(RegistryKey64Test, ComponentWiseCreationMakesEveryLevelAndOpensTheLast) {
  // Holds root at first, so the value written below would land there if the object failed to
  // change over to the new key.
  StepwiseKey key(root);
  key.createStepwise(root + "\\one\\two\\three");
  EXPECT_TRUE(test::registryKeyExists(root + "\\one\\two\\three"));
  key.setValue("here", 3u);  // the object now holds the deepest key
  // Reads through a separate object opened by the full path, which proves where the value went.
  RegistryKey64 check(root + "\\one\\two\\three", false, localMachineKey(), kRead);
  uint32_t number = 0;
  EXPECT_TRUE(check.getValue("here", number));
  EXPECT_EQ(number, 3u);
}

}  // namespace
}  // namespace objstore
