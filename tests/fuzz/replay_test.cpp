// Replays every file of the fuzzing corpus through the entry points the fuzzers use, so that each
// fault once found stays fixed. The corpus folders are listed when the test runs: a reproducer added
// there is picked up without touching the build.

#include "tests/fuzz/fuzz_entries.h"

#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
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

using Entry = Finding (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> filesIn(const fs::path& dir) {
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

// The corpus is part of the checkout: a folder that is gone or empty is a fault, since nothing would be
// replayed.
void replayFolder(const fs::path& dir, Entry entry) {
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_FALSE(files.empty()) << "no reproducers in " << dir;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::vector<std::uint8_t> bytes = contents(file);
    const Finding finding = entry(bytes.data(), bytes.size());
    EXPECT_FALSE(finding.has_value()) << finding.value_or("");
  }
}

void replay(const std::string& harness, Entry entry) {
  replayFolder(fs::path(MORVEX_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / harness, entry);
}

TEST(FuzzCorpus, ProjectReproducersLoadRoundTripAndCheckCleanly) { replay("project", projectRoundTrip); }
TEST(FuzzCorpus, TimeReproducersReadAndRoundTripCleanly) { replay("time", timeText); }
TEST(FuzzCorpus, MediaReproducersReadCleanlyThroughBothPaths) { replay("media", mediaBytes); }

// The folder the failure check below replays; a static, since the check's statement runs in a scope of
// its own.
fs::path gReplayedFolder;

TEST(FuzzCorpus, AMissingOrEmptyCorpusFolderFailsTheReplay) {
  QTemporaryDir temporary;
  ASSERT_TRUE(temporary.isValid());
  const fs::path scratch = temporary.path().toStdString();
  ASSERT_TRUE(fs::create_directories(scratch / "empty"));
  ASSERT_TRUE(fs::create_directories(scratch / "hidden-only"));
  std::ofstream(scratch / "hidden-only" / ".keep") << "x";
  for (const char* folder : {"missing", "empty", "hidden-only"}) {
    SCOPED_TRACE(folder);
    gReplayedFolder = scratch / folder;
    EXPECT_FATAL_FAILURE(replayFolder(gReplayedFolder, timeText), "no reproducers in");
  }
}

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
