#include "report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <streambuf>
#include <string>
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
    const int result = calls * 1000 + calls;
    ++calls;
    return result;
  });
  EXPECT_EQ(calls, 100);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(drawn[static_cast<std::size_t>(i)], i);
  }
}

std::string report_of(const std::vector<int> &drawn) {
  std::ostringstream out;
  random_report::write_report(out, drawn);
  return out.str();
}

TEST(WriteReport, WritesEveryValueThenTheQualifyingOnesInDrawingOrder) {
  const std::vector<int> drawn{0, 7, 45, 100, 999, 45, 11, 21, 98, 10, 45};
  EXPECT_EQ(report_of(drawn), "Wylosowane liczby to: \n"
                              "0 7 45 100 999 45 11 21 98 10 45 \n"
                              "\n"
                              "Liczby zlozone z dwoch roznych cyfr: \n"
                              "45 \n"
                              "45 \n"
                              "21 \n"
                              "98 \n"
                              "10 \n"
                              "45 \n");
}

TEST(WriteReport, EndsWithTheSecondHeaderWhenNothingQualifies) {
  const std::vector<int> drawn{0, 5, 11, 99, 100, 210, 999};
  EXPECT_EQ(report_of(drawn), "Wylosowane liczby to: \n"
                              "0 5 11 99 100 210 999 \n"
                              "\n"
                              "Liczby zlozone z dwoch roznych cyfr: \n");
}

// Remembers how much had been written at each flush.
class flush_recorder : public std::streambuf {
public:
  std::string written;
  std::vector<std::size_t> flushed_at;

protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      written.push_back(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    flushed_at.push_back(written.size());
    return 0;
  }
};

TEST(WriteReport, FlushesAtTheEndOfEveryLineAndNowhereElse) {
  flush_recorder recorder;
  std::ostream out(&recorder);
  random_report::write_report(out, std::vector<int>{3, 12, 40, 500, 33, 12});

  std::vector<std::size_t> line_ends;
  for (std::size_t i = 0; i < recorder.written.size(); ++i) {
    if (recorder.written[i] == '\n') {
      line_ends.push_back(i + 1);
    }
  }
  ASSERT_EQ(line_ends.size(), 7U);
  EXPECT_EQ(recorder.flushed_at, line_ends);
}

// Fails every write the way a full disk does.
class full_device : public std::streambuf {
protected:
  int_type overflow(int_type /*unused*/) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
};

TEST(FinishOutput, ReportsAFailedWriteWithItsReasonAndFails) {
  full_device device;
  std::ostream out(&device);
  out << "lost";
  std::ostringstream diagnostics;
  EXPECT_EQ(random_report::finish_output(out, diagnostics), 1);
  EXPECT_EQ(diagnostics.str(),
            "random-report: write error: No space left on device\n");
}

TEST(FinishOutput, SaysNothingWhenEverythingWasWritten) {
  std::ostringstream out;
  out << "kept";
  std::ostringstream diagnostics;
  EXPECT_EQ(random_report::finish_output(out, diagnostics), 0);
  EXPECT_EQ(diagnostics.str(), "");
}

} // namespace
