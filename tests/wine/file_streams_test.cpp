// The named data streams that a copy through handles carries over.
// Cross-built and run under Wine by run_e2e.sh; Wine's drives keep no
// streams, so the listings Windows gives are built here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_streams_windows.h"
#include "windows_fixtures.h"

namespace kelvane {
namespace {

// A FILE_STREAM_INFO listing as the system lays it out: entries one after
// another, each at an offset that is a multiple of eight.
std::vector<std::uint64_t> listing(const std::vector<std::pair<std::wstring, std::int64_t>>& streams) {
  std::vector<unsigned char> bytes;
  std::size_t last = 0;
  for (const auto& [name, size] : streams) {
    const std::size_t at = bytes.size();
    const std::size_t length = offsetof(FILE_STREAM_INFO, StreamName) + name.size() * sizeof(wchar_t);
    bytes.resize(at + ((length + 7) & ~std::size_t{7}), 0);
    FILE_STREAM_INFO entry{};
    entry.StreamNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    entry.StreamSize.QuadPart = size;
    entry.StreamAllocationSize.QuadPart = size;
    std::memcpy(bytes.data() + at, &entry, offsetof(FILE_STREAM_INFO, StreamName));
    std::memcpy(bytes.data() + at + offsetof(FILE_STREAM_INFO, StreamName), name.data(), name.size() * sizeof(wchar_t));
    if (at != 0) {
      const DWORD next = static_cast<DWORD>(at - last);
      std::memcpy(bytes.data() + last, &next, sizeof next);
    }
    last = at;
  }
  std::vector<std::uint64_t> aligned((bytes.size() + 7) / 8);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  return aligned;
}

TEST(WindowsStreams, AListingGivesTheNamedDataStreamsAndTheirSizes) {
  const auto downloaded = listing({{L"::$DATA", 2000000}, {L":Zone.Identifier:$DATA", 26}, {L":summary:$DATA", 0}});
  const auto streams = windows_fs::named_data_streams(downloaded.data(), downloaded.size() * 8);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].name, L":Zone.Identifier:$DATA");
  EXPECT_EQ(streams[0].size, 26u);
  EXPECT_EQ(streams[1].name, L":summary:$DATA");
  EXPECT_EQ(streams[1].size, 0u);

  // A file with its own data only, and names that are no named data stream.
  const auto plain = listing({{L"::$DATA", 5}});
  EXPECT_TRUE(windows_fs::named_data_streams(plain.data(), plain.size() * 8).empty());
  const auto odd = listing({{L"::$DATA", 5}, {L":$DATA", 1}, {L"x:$DATA", 1}, {L":a:$BITMAP", 1}});
  EXPECT_TRUE(windows_fs::named_data_streams(odd.data(), odd.size() * 8).empty());

  // A listing cut short is read no further than it goes.
  const auto cut = listing({{L"::$DATA", 5}, {L":Zone.Identifier:$DATA", 26}});
  EXPECT_TRUE(windows_fs::named_data_streams(cut.data(), 40).empty());
  EXPECT_TRUE(windows_fs::named_data_streams(cut.data(), 0).empty());
}

TEST(WindowsStreams, AFileSystemWithoutStreamsListsNone) {
  const testing::TestFolder dir;
  HANDLE made = CreateFileW((dir / L"file.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  windows_fs::Handle held(made);
  Result<std::vector<windows_fs::NamedStream>> streams = windows_fs::list_named_streams(held.get());
  ASSERT_TRUE(streams) << display(streams.error());
  EXPECT_TRUE(streams.value().empty());
}

}  // namespace
}  // namespace kelvane
