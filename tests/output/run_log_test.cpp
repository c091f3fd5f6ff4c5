#include "output/run_log.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/recording_console.h"
#include "support/temp_dir.h"

namespace kelvane {
namespace {

using testing::TempDir;

using Recorder = testing::RecordingConsole;

TEST(RunLog, ConsoleAndLogGetTheSameBytesButTheErrorPrefix) {
  TempDir dir;
  Recorder console;
  {
    // The block ends the log's life before its file is read below.
    RunLog log(path_from_utf8((dir / "run.log").string()), console);
    ASSERT_TRUE(log.has_log_file());
    log.write_text("# Reading jobs from 中文.txt");
    // The first empty line only ends the open text; the second gives the blank line.
    log.write_line("");
    log.write_line("");
    log.write_error("add failed on x: Kind(NotFound)");
    log.write_line("add\tb");
  }
  EXPECT_EQ(console.out(), "# Reading jobs from 中文.txt\n\nadd\tb\n");
  EXPECT_EQ(console.err(), "add failed on x: Kind(NotFound)\n");
  EXPECT_EQ(testing::read_file(dir / "run.log"),
            "# Reading jobs from 中文.txt\n\nerror\tadd failed on x: Kind(NotFound)\nadd\tb\n");
}

TEST(RunLog, PartialLineWaitsCompleteLinesDoNot) {
  TempDir dir;
  Recorder console;
  auto log_file = dir / "run.log";
  RunLog log(path_from_utf8(log_file.string()), console);
  log.write_text("# Reading jobs from a.txt");
  EXPECT_EQ(console.out(), "# Reading jobs from a.txt");  // shown at once
  EXPECT_EQ(testing::read_file(log_file), "");           // waits for its line end
  log.write_line("");
  EXPECT_EQ(testing::read_file(log_file), "# Reading jobs from a.txt\n");

  // An error inside an open line does not end that line first.
  log.write_text("# from\t src, scanning, ");
  // In the file, the error lands inside the open line and its own line end finishes that line, so
  // "3 files found" starts a new one. On the console the two go to separate streams, and the open
  // line continues as if nothing had come between.
  log.write_error("boom");
  EXPECT_EQ(testing::read_file(log_file), "# Reading jobs from a.txt\n# from\t src, scanning, error\tboom\n");
  log.write_line("3 files found");
  EXPECT_EQ(testing::read_file(log_file),
            "# Reading jobs from a.txt\n# from\t src, scanning, error\tboom\n3 files found\n");
  EXPECT_EQ(console.out(), "# Reading jobs from a.txt\n# from\t src, scanning, 3 files found\n");
  EXPECT_EQ(console.err(), "boom\n");

  // A run that ends inside a line leaves that text at the end of the log.
  log.write_text("tail");
  log.close();
  EXPECT_EQ(testing::read_file(log_file),
            "# Reading jobs from a.txt\n# from\t src, scanning, error\tboom\n3 files found\ntail");
}

TEST(RunLog, TextLongerThanTheBufferNeverHoldsBackCompleteLines) {
  TempDir dir;
  Recorder console;
  auto log_file = dir / "run.log";
  RunLog log(path_from_utf8(log_file.string()), console);
  std::string expected;
  // Pieces around the buffer's size, with and without line ends.
  const std::size_t sizes[] = {1, 1023, 1024, 1025, 3000, 7};
  for (std::size_t size : sizes) {
    std::string piece(size, 'x');
    log.write_text(piece);
    expected += piece;
    // Whatever was written before the last line end is in the file already.
    std::string file = testing::read_file(log_file);
    // The open piece may still be held back, so the file can be shorter than expected, but what it
    // has must be a prefix. A file longer than expected fails this comparison too.
    EXPECT_EQ(expected.compare(0, file.size(), file), 0) << size;
    log.write_line("");
    expected += "\n";
    EXPECT_EQ(testing::read_file(log_file), expected) << size;
  }
  log.write_text("a\nb\nc");
  // One call may carry several lines: all up to the last line end is written, and the "c" waits
  // for close.
  EXPECT_EQ(testing::read_file(log_file), expected + "a\nb\n");
  log.close();
  EXPECT_EQ(testing::read_file(log_file), expected + "a\nb\nc");
}

TEST(RunLog, LogThatCannotBeCreatedLeavesTheConsoleAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir / "run.log");  // a folder where the log would be
  Recorder console;
  RunLog log(path_from_utf8((dir / "run.log").string()), console);
  EXPECT_FALSE(log.has_log_file());
  log.write_text("a");
  log.write_line("b");
  log.write_error("c");
  EXPECT_EQ(console.out(), "ab\n");
  EXPECT_EQ(console.err(), "c\n");
}

TEST(RunLog, CreatingEmptiesAnEarlierLog) {
  TempDir dir;
  Recorder console;
  auto log_file = dir / "run.log";
  testing::write_file(log_file, "old run\n");
  RunLog log(path_from_utf8(log_file.string()), console);
  // Nothing has been written yet, so it is the constructor that empties the file.
  EXPECT_EQ(testing::read_file(log_file), "");
}

TEST(RunLog, ALogThatAnotherRunWritesIsEmptiedAndWrittenAlike) {
  // Two configurations whose logs lead to one file are two runs: neither
  // keeps the other's log from being created.
  TempDir dir;
  Recorder console;
  auto log_file = dir / "run.log";
  testing::write_file(log_file, "old run\n");
  const Path path = path_from_utf8(log_file.string());
  RunLog first(path, console);
  first.write_line("the first run's line");
  RunLog second(path, console);
  EXPECT_TRUE(second.has_log_file());
  EXPECT_EQ(testing::read_file(log_file), "");
  second.write_line("the second run's line");
  EXPECT_EQ(testing::read_file(log_file), "the second run's line\n");
}

}  // namespace
}  // namespace kelvane
