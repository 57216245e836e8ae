#include "report.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ios>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using random_report::drawn_numbers;

TEST(HasTwoDifferentDigits, AgreesWithTheDecimalTextForEveryDrawableValue) {
  for (int value = 0; value < random_report::draw_modulus; ++value) {
    const std::string text = std::to_string(value);
    const bool expected = text.size() == 2 && text[0] != text[1];
    EXPECT_EQ(random_report::has_two_different_digits(value), expected)
        << "value " << value;
  }
}

TEST(DrawNumbers, KeepsEachResultModuloOneThousandInDrawingOrder) {
  int calls = 0;
  // The i-th call returns i thousands plus i, so its value must be i.
  const drawn_numbers drawn = random_report::draw_numbers([&calls] {
    const int result = (calls * 1000) + calls;
    ++calls;
    return result;
  });
  EXPECT_EQ(calls, 100);
  int expected = 0;
  for (const int value : drawn) {
    EXPECT_EQ(value, expected++);
  }
}

// The lines of the report, as the line writer is handed them.
template <std::size_t Count>
std::vector<std::string> lines_of(const std::array<int, Count> &drawn) {
  std::vector<std::string> lines;
  auto keep_line = [&lines](std::string_view line) {
    lines.emplace_back(line);
  };
  random_report::write_report(drawn, keep_line);
  return lines;
}

TEST(WriteReport, HandsOverEveryValueThenTheQualifyingOnesLineByLine) {
  const std::array drawn{0, 7, 45, 100, 999, 45, 11, 21, 98, 10, 45};
  const std::vector<std::string> expected{
      "Wylosowane liczby to: \n",
      "0 7 45 100 999 45 11 21 98 10 45 \n",
      "\n",
      "Liczby zlozone z dwoch roznych cyfr: \n",
      "45 \n",
      "45 \n",
      "21 \n",
      "98 \n",
      "10 \n",
      "45 \n"};
  EXPECT_EQ(lines_of(drawn), expected);
}

TEST(WriteReport, EndsWithTheSecondHeaderWhenNothingQualifies) {
  const std::array drawn{0, 5, 11, 99, 100, 210, 999};
  const std::vector<std::string> expected{
      "Wylosowane liczby to: \n", "0 5 11 99 100 210 999 \n", "\n",
      "Liczby zlozone z dwoch roznych cyfr: \n"};
  EXPECT_EQ(lines_of(drawn), expected);
}

TEST(WriteReport, HasRoomForAFullListOfTheWidestValues) {
  drawn_numbers drawn{};
  drawn.fill(std::numeric_limits<int>::min());
  std::string expected_values;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    expected_values += std::to_string(std::numeric_limits<int>::min()) + ' ';
  }
  const std::vector<std::string> lines = lines_of(drawn);
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[1], expected_values + '\n');
}

// A file of the test's own, read back as a second reader would. Every
// build's tests may run at once in one temporary folder, so the name has a
// random part as well as the test's.
class StreamLineWriter : public testing::Test {
protected:
  std::string path =
      testing::TempDir() + "random-report-" +
      testing::UnitTest::GetInstance()->current_test_info()->name() + '-' +
      std::to_string(std::random_device{}());
  // The writer's stream, open until the writer closes it; TearDown closes
  // it when a test stops before that.
  std::FILE *stream = nullptr;

  void TearDown() override {
    if (stream != nullptr) {
      (void)std::fclose(stream);
    }
    (void)std::remove(path.c_str());
  }

  // Opens the test's file as the writer's stream: binary mode, so that the
  // bytes read back are the ones written. "rb" opens an empty file.
  std::FILE *open_stream(const char *mode) {
    if (std::string_view(mode) == "rb") {
      std::ofstream made(path);
      made.close();
    }
    stream = std::fopen(path.c_str(), mode);
    return stream;
  }

  [[nodiscard]] std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // What close() said about the stream, and its result.
  std::pair<int, std::string>
  close_and_say(random_report::stream_line_writer &writer) {
    std::FILE *diagnostics = std::tmpfile();
    if (diagnostics == nullptr) {
      ADD_FAILURE() << "no temporary file for the diagnostics";
      return {-1, {}};
    }
    const int status = writer.close(diagnostics);
    stream = nullptr;
    std::string said;
    if (std::fseek(diagnostics, 0, SEEK_SET) != 0) {
      ADD_FAILURE() << "could not read the diagnostics back";
    } else {
      for (int c = std::fgetc(diagnostics); c != EOF;
           c = std::fgetc(diagnostics)) {
        said.push_back(static_cast<char>(c));
      }
    }
    (void)std::fclose(diagnostics);
    return {status, said};
  }
};

TEST_F(StreamLineWriter, MakesEachLineVisibleAsSoonAsItIsWritten) {
  std::FILE *file = open_stream("wb");
  ASSERT_NE(file, nullptr);
  random_report::stream_line_writer writer(file);

  writer("Wylosowane liczby to: \n");
  EXPECT_EQ(contents(), "Wylosowane liczby to: \n");
  writer("7 45 \n");
  EXPECT_EQ(contents(), "Wylosowane liczby to: \n7 45 \n");

  EXPECT_EQ(close_and_say(writer), std::make_pair(0, std::string()));
}

TEST_F(StreamLineWriter, ClosesWithAFailureAndItsReasonWhenAWriteFailed) {
  // A stream open for reading only refuses every write.
  std::FILE *file = open_stream("rb");
  ASSERT_NE(file, nullptr);
  random_report::stream_line_writer writer(file);

  writer("Wylosowane liczby to: \n");
  writer("7 45 \n");

  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const std::string reason = std::strerror(EBADF);
  const std::string expected = "random-report: write error: " + reason + '\n';
  EXPECT_EQ(close_and_say(writer), std::make_pair(1, expected));
}

TEST_F(StreamLineWriter, ClosesWithAFailureWhenTheStreamFailedOutsideIt) {
  std::FILE *file = open_stream("rb");
  ASSERT_NE(file, nullptr);
  random_report::stream_line_writer writer(file);
  // A write the writer never saw leaves only the stream's error flag.
  ASSERT_EQ(std::fputc('x', file), EOF);
  ASSERT_NE(std::ferror(file), 0);

  EXPECT_EQ(close_and_say(writer),
            std::make_pair(1, std::string("random-report: write error\n")));
}

} // namespace
