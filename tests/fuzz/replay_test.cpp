// Replays every file of the fuzzing corpus through the entry points the fuzzers use, so that each
// fault once found stays fixed. The corpus folders are listed when the test runs: a reproducer added
// there is picked up without touching the build.

#include "tests/fuzz/fuzz_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace morvex::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles(const std::string& harness) {
  const fs::path dir = fs::path(MORVEX_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / harness;
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const std::string& harness, Finding (*entry)(const std::uint8_t*, std::size_t)) {
  const std::vector<fs::path> files = corpusFiles(harness);
  if (files.empty()) GTEST_SKIP() << "no reproducers in corpus/" << harness;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<std::uint8_t> bytes = contents(file);
    const Finding finding = entry(bytes.data(), bytes.size());
    EXPECT_FALSE(finding.has_value()) << finding.value_or("");
  }
}

TEST(FuzzCorpus, ProjectReproducersLoadRoundTripAndCheckCleanly) { replay("project", projectRoundTrip); }
TEST(FuzzCorpus, TimeReproducersReadAndRoundTripCleanly) { replay("time", timeText); }
TEST(FuzzCorpus, MediaReproducersReadCleanlyThroughBothPaths) { replay("media", mediaBytes); }

// A refusal is what hostile input should get: the replay must not mistake one for a fault.
TEST(FuzzCorpus, OrdinaryRefusalsAreNoFindings) {
  // Well-formed times pass; a text that cannot be read is an ordinary refusal, not a finding.
  for (const std::string text : {"1001/30000s\n5s", "x", "9223372036854775807/1s\n1/0s"})
    EXPECT_FALSE(timeText(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).has_value()) << text;
  const std::string garbage = "not a project";
  EXPECT_FALSE(projectRoundTrip(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size()));
  const std::vector<std::uint8_t> noise(64, 0x5a);
  EXPECT_FALSE(mediaBytes(noise.data(), noise.size()));
}

}  // namespace
}  // namespace morvex::fuzz
