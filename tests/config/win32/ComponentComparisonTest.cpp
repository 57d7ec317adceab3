// Our reader against the platform's XML document component (version 3.0) on every file of
// the configuration corpus: the component loads the file through the calls the module was
// first built on (CoCreateInstance, put_async, load, selectSingleNode, get_childNodes,
// get_length, get_item, get_text, get_nodeName) and its map, in the ANSI code page, must be
// ours. The files marked excluded are the cases where the choice is ours.
#include <gtest/gtest.h>
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <map>
#include <string>

#include "../ConfigCorpus.h"
#include "config/ConfigurationFromTrellis.h"
#include "support/Trace.h"

namespace objstore {
namespace {

using Map = std::map<std::string, std::string>;

const CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
const IID kIXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

struct Text {
  BSTR b = nullptr;
  ~Text() { SysFreeString(b); }
};

std::string inAnsiCodePage(BSTR text) {
  const int length = static_cast<int>(SysStringLen(text));
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, length, result.data(), n, nullptr, nullptr);
  return result;
}

// What the component reads: "loaded", "no config" or "no children" with the map, or a
// text naming the call that failed.
std::string componentMap(const std::string& path, Map& map) {
  Com<IUnknown> unknown;
  HRESULT hr = CoCreateInstance(kDomDocument30, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(unknown.out()));
  if (FAILED(hr)) return "CoCreateInstance " + std::to_string(hr);
  Com<IXMLDOMDocument> document;
  if (FAILED(unknown->QueryInterface(kIXMLDOMDocument, reinterpret_cast<void**>(document.out())))) return "no IXMLDOMDocument";
  if (FAILED(document->put_async(VARIANT_FALSE))) return "put_async";
  wchar_t wide[MAX_PATH * 2];
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(wide);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->load(source, &loaded);
  VariantClear(&source);
  if (loaded != VARIANT_TRUE) return "not loaded";
  // "//config": Wine's pattern parser refuses a trailing slash.
  Text query;
  query.b = SysAllocString(L"//config");
  Com<IXMLDOMNode> config;
  hr = document->selectSingleNode(query.b, config.out());
  if (!config.p) return "no config";
  Com<IXMLDOMNodeList> children;
  if (FAILED(config->get_childNodes(children.out()))) return "get_childNodes";
  long length = 0;
  if (FAILED(children->get_length(&length))) return "get_length";
  if (length == 0) return "no children";
  for (long i = 0; i < length; ++i) {
    Com<IXMLDOMNode> item;
    if (FAILED(children->get_item(i, item.out())) || !item.p) return "get_item";
    Text text, name;
    if (FAILED(item->get_text(&text.b)) || FAILED(item->get_nodeName(&name.b))) return "get_text";
    map[inAnsiCodePage(name.b)] = inAnsiCodePage(text.b);
  }
  return "loaded";
}

class ComponentComparisonTest : public ::testing::Test {
 protected:
  void SetUp() override { initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
  void TearDown() override {
    if (initialised_) CoUninitialize();
  }
  bool initialised_ = false;
};

TEST_F(ComponentComparisonTest, OurMapIsTheComponentsForEveryFileNotExcluded) {
  ASSERT_TRUE(initialised_);
  int compared = 0;
  for (const test::CorpusFile& file : test::configCorpus()) {
    if (!file.excluded.empty()) continue;
    OBJSTORE_TRACE(file.name);
    Map theirs;
    const std::string outcome = componentMap(file.path.string(), theirs);
    ASSERT_TRUE(outcome == "loaded" || outcome == "not loaded" || outcome == "no config" || outcome == "no children")
        << outcome;
    ConfigurationFromTrellis reader;
    const bool read = reader.LoadConfig(file.path.string());
    EXPECT_EQ(read, outcome == "loaded") << outcome << " / " << failureText(reader.failure());
    if (outcome == "no config") {
      EXPECT_EQ(reader.failure(), ConfigurationFromTrellis::Failure::kNoConfig);
    } else if (outcome == "no children") {
      EXPECT_EQ(reader.failure(), ConfigurationFromTrellis::Failure::kNoChildren);
    } else if (read) {
      EXPECT_EQ(reader.entries(), theirs);
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Where the choice is ours, the component does differ: the exclusions are not stale.
TEST_F(ComponentComparisonTest, ExcludedFilesDoDifferFromTheComponent) {
  ASSERT_TRUE(initialised_);
  for (const test::CorpusFile& file : test::configCorpus()) {
    if (file.excluded.empty()) continue;
    OBJSTORE_TRACE(file.name + ": " + file.excluded);
    Map theirs;
    const std::string outcome = componentMap(file.path.string(), theirs);
    ConfigurationFromTrellis reader;
    const bool read = reader.LoadConfig(file.path.string());
    EXPECT_TRUE(read != (outcome == "loaded") || reader.entries() != theirs);
  }
}

}  // namespace
}  // namespace objstore
