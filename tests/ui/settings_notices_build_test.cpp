// The notices and the source archive the build made next to kestrovane:
// every library the built executable needs directly (readelf -d) has its
// section with a licence text, under the name people know the component by;
// the compiled-in header libraries are there too; the archive lists each
// source package with its exact installed version and apt-get source line,
// and holds the compiled-in headers with their copyright files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"

namespace kv::test {
namespace {

// Holds the built executable, its notices and its source archive against each other and against
// the packages installed on the build machine. External tools give the facts: readelf names the
// linked libraries, dpkg-query the source packages and tar unpacks the archive. The fixture parses
// the notices into Section records before each test, and those records are compared with the
// tools' output and then give the list expected in SOURCES.txt. Both paths are fixed at compile
// time through KV_BINARY_DIR, so the program and its resources must exist in that build tree
// before the tests run.
const std::filesystem::path executable = KV_BINARY_DIR "/src/program/kestrovane";
const std::filesystem::path resources = KV_BINARY_DIR "/src/share/kestrovane";

// LC_ALL=C keeps the tools' output untranslated, which the pattern in neededLibraries() depends
// on. A non-zero exit marks the test as failed but does not stop it, so callers still get whatever
// output there was.
std::string run(const std::vector<std::string>& argv) {
  ProgramRun result = runProgram(argv, currentEnvironment({"LC_ALL=C"}));
  EXPECT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.errors;
  return result.output;
}

std::vector<std::string> neededLibraries() {
  std::vector<std::string> names;
  std::istringstream lines(run({"/usr/bin/readelf", "-d", "-W", executable.string()}));
  // A line ending in "(NEEDED) Shared library: [libssl.so.3]" yields "libssl.so.3". Other dynamic
  // entries, such as SONAME, do not match and are skipped.
  std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, needed)) names.push_back(match[1]);
  }
  return names;
}

// One block of the notices. "Bibliothek: libssl.so.3 (Paket libssl3)" adds libssl.so.3 to
// libraries and maps it to libssl3 in packages. Both are filled together, so packages.at() cannot
// throw for a name taken from libraries.
struct Section {
  std::string name;
  std::string source, version;
  std::set<std::string> libraries;
  std::map<std::string, std::string> packages;  // library -> binary package
  bool headers = false;
  std::string body;
};

// The sections: a rule, the name, the facts lines, a rule, then the licence texts.
std::vector<Section> sections(const std::string& text) {
  // The parentheses matter: braces would build a two-character string. Only a line of exactly 78
  // equals signs counts as a rule.
  const std::string rule(78, '=');
  std::vector<Section> result;
  std::istringstream lines(text);
  std::string line;
  // Starting in body makes the first rule open a section. From then on a rule either opens the
  // next section or, after the name, ends the facts, so a licence text must not contain such a
  // line itself.
  enum { body, name, facts } state = body;
  while (std::getline(lines, line)) {
    if (line == rule) {
      if (state == body) {
        result.emplace_back();
        state = name;
      } else {
        state = body;
      }
      continue;
    }
    // Text before the first rule belongs to no section and is dropped; back() on an empty vector
    // would be undefined.
    if (result.empty()) continue;
    Section& section = result.back();
    if (state == name) {
      section.name = line;
      state = facts;
    } else if (state == facts) {
      std::smatch match;
      if (std::regex_match(line, match, std::regex(R"(Debian-Quellpaket: (\S+) (\S+))"))) {
        section.source = match[1];
        section.version = match[2];
      } else if (std::regex_match(line, match,
                                  std::regex(R"(Bibliothek: (\S+) \(Paket (\S+)\))"))) {
        section.libraries.insert(match[1]);
        section.packages[match[1]] = match[2];
      } else if (line.starts_with("Im Programm enthalten (Header): ")) {
        // Only the flag is set here, so a header-only component keeps an empty set of libraries.
        section.headers = true;
      }
    } else {
      section.body += line + "\n";
    }
  }
  return result;
}

// Reads the notices afresh for each test. A fatal failure in SetUp() keeps the test body from
// running, so no test works on a missing file.
class NoticesBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_regular_file(resources / "ThirdPartyNotices.txt"));
    ASSERT_TRUE(std::filesystem::is_regular_file(resources / "ThirdPartySource.tar.gz"));
    all = sections(readFile(resources / "ThirdPartyNotices.txt"));
  }
  // The pointer refers into all and stays valid only while that vector is unchanged. The first
  // section with the name wins; without one the result is null.
  const Section* named(const std::string& name) const {
    for (const auto& section : all)
      if (section.name == name) return &section;
    return nullptr;
  }
  std::vector<Section> all;
};

TEST_F(NoticesBuild, EveryNeededLibraryHasItsSectionWithALicence) {
  std::vector<std::string> needed = neededLibraries();
  // Guards the loop below: with an empty list from readelf it would pass without checking
  // anything.
  ASSERT_GT(needed.size(), 10u);
  for (const std::string& library : needed) {
    SCOPED_TRACE(library);
    // Counted rather than just looked up, so a library listed in two sections fails as well as one
    // listed in none.
    int found = 0;
    for (const auto& section : all) {
      if (!section.libraries.contains(library)) continue;
      ++found;
      EXPECT_GT(section.body.size(), 200u) << section.name << ": no licence text";
      // The source and version are the installed package's.
      EXPECT_EQ(run({"/usr/bin/dpkg-query", "-W", "-f=${source:Package} ${source:Version}",
                     section.packages.at(library)}),
                section.source + " " + section.version);
    }
    EXPECT_EQ(found, 1);
  }
  // Nothing listed that the program does not need.
  for (const auto& section : all)
    for (const auto& library : section.libraries)
      EXPECT_NE(std::find(needed.begin(), needed.end(), library), needed.end()) << library;
}

TEST_F(NoticesBuild, ComponentsGoByTheirKnownNames) {
  std::vector<std::string> needed = neededLibraries();
  // Matches by prefix because the names end in a version: "libssl.so" finds "libssl.so.3".
  auto needs = [&](const std::string& prefix) {
    return std::any_of(needed.begin(), needed.end(),
                       [&](const std::string& name) { return name.starts_with(prefix); });
  };
  const std::map<std::string, std::string> components = {
      {"OpenSSL", "libssl.so"},         {"libcurl", "libcurl.so"},
      {"libnice", "libnice.so"},        {"GLib", "libglib-2.0.so"},
      {"usrsctp", "libusrsctp.so"},     {"libsecret", "libsecret-1.so"},
      {"libcups (CUPS)", "libcups.so"}, {"ICU", "libicuuc.so"},
      {"Qt", "libQt6Core.so"},          {"libqrencode", "libqrencode.so"},
      {"ZXing-C++", "libZXing.so"},     {"cairo", "libcairo.so"},
      {"qpdf", "libqpdf.so"},
  };
  for (const auto& component : components) {
    const std::string& name = component.first;
    const std::string& library = component.second;
    SCOPED_TRACE(name);
    // A component the executable does not link is passed over here; the list further down names
    // those that must be present regardless.
    if (!needs(library)) continue;
    const Section* section = named(name);
    ASSERT_TRUE(section);
    bool listed = std::any_of(section->libraries.begin(), section->libraries.end(),
                              [&](const std::string& l) { return l.starts_with(library); });
    EXPECT_TRUE(listed);
  }
  // The ones every build has.
  for (const char* name :
       {"OpenSSL", "libcurl", "libnice", "GLib", "usrsctp", "libsecret", "libcups (CUPS)", "ICU"})
    EXPECT_TRUE(named(name)) << name;
  // Compiled in from headers.
  for (const char* name : {"Asio", "nlohmann-json"}) {
    const Section* section = named(name);
    ASSERT_TRUE(section) << name;
    EXPECT_TRUE(section->headers);
    EXPECT_TRUE(section->libraries.empty());
    EXPECT_GT(section->body.size(), 200u);
  }
  // named() can be dereferenced unchecked because the assertion in the loop above has already
  // ended the test if either section is absent.
  EXPECT_TRUE(named("Asio")->body.find("Boost Software License") != std::string::npos);
  EXPECT_TRUE(named("nlohmann-json")->body.find("MIT") != std::string::npos);
}

TEST_F(NoticesBuild, ArchiveListsEverySourcePackageAndHoldsTheHeaders) {
  TempFolder folder("kv-source-archive");
  run({"/usr/bin/tar", "-xzf", (resources / "ThirdPartySource.tar.gz").string(), "-C",
       folder.path().string()});
  auto root = folder / "ThirdPartySource";
  std::string sources = readFile(root / "SOURCES.txt");
  ASSERT_FALSE(sources.empty());
  EXPECT_FALSE(readFile(root / "BUILD.txt").empty());
  std::set<std::string> listed;
  std::istringstream lines(sources);
  // "foo 1.2-3 apt-get source foo=1.2-3" gives the package and version twice, and both pairs must
  // agree. Other lines are skipped, but a malformed entry still shows up as a package absent from
  // the comparison below.
  std::regex entry(R"((\S+) (\S+) apt-get source (\S+)=(\S+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    EXPECT_EQ(match[1], match[3]);
    EXPECT_EQ(match[2], match[4]);
    listed.insert(std::string(match[1]) + " " + std::string(match[2]));
  }
  std::set<std::string> expected;
  // The set folds several sections built from one source package into a single entry. Comparing
  // whole sets catches missing and surplus packages alike.
  for (const auto& section : all) expected.insert(section.source + " " + section.version);
  EXPECT_EQ(listed, expected);

  // The exact installed versions.
  std::string asio =
      run({"/usr/bin/dpkg-query", "-W", "-f=${source:Package} ${source:Version}", "libasio-dev"});
  EXPECT_TRUE(listed.contains(asio)) << asio;

  // The headers as installed, with their licences.
  std::filesystem::path asioFolder, jsonFolder;
  for (const auto& item : std::filesystem::directory_iterator(root / "headers")) {
    std::string name = item.path().filename();
    if (name.starts_with("asio-")) asioFolder = item.path();
    if (name.starts_with("nlohmann-json3-")) jsonFolder = item.path();
  }
  // An empty path would turn the reads below into paths relative to the working directory, so the
  // test stops here instead.
  ASSERT_FALSE(asioFolder.empty());
  ASSERT_FALSE(jsonFolder.empty());
  EXPECT_EQ(readFile(asioFolder / "include/asio.hpp"), readFile("/usr/include/asio.hpp"));
  // A header from the asio subfolder shows that the copy goes deeper than the top-level asio.hpp.
  EXPECT_EQ(readFile(asioFolder / "include/asio/co_spawn.hpp"),
            readFile("/usr/include/asio/co_spawn.hpp"));
  EXPECT_EQ(readFile(jsonFolder / "include/nlohmann/json.hpp"),
            readFile("/usr/include/nlohmann/json.hpp"));
  EXPECT_FALSE(readFile(asioFolder / "copyright").empty());
  EXPECT_FALSE(readFile(jsonFolder / "copyright").empty());
}

}  // namespace
}  // namespace kv::test
