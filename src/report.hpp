#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string_view>

namespace random_report {

inline constexpr std::size_t draw_count = 100;
inline constexpr int draw_modulus = 1000;

// Values from 0 to 999, in the order they were drawn.
using drawn_numbers = std::array<int, draw_count>;

// Takes each value as the generator's result modulo 1000, with no redraw:
// the report is defined by the generator's own sequence.
template <std::invocable Generator>
drawn_numbers draw_numbers(Generator next_random) {
  drawn_numbers drawn{};
  std::ranges::generate(drawn, [&next_random] {
    return static_cast<int>(next_random() % draw_modulus);
  });
  return drawn;
}

// True for 10 to 99 when the tens and units digits differ.
bool has_two_different_digits(int value);

// Takes one line of the report, whole and with its newline.
template <typename Writer>
concept line_writer = std::invocable<Writer &, std::string_view>;

// Room for any int in decimal form and the space after it: its sign, its
// digits (digits10 counts those that every int can hold, one fewer than the
// widest has), and the space.
inline constexpr std::size_t value_room =
    1 + (std::numeric_limits<int>::digits10 + 1) + 1;

// Puts the value in decimal form and one space at `out`, which has
// value_room characters; returns the end of what it put.
char *put_value(char *out, int value);

// The header line, all values on one line, and an empty line.
template <std::size_t Count, line_writer Writer>
void write_drawn_numbers(const std::array<int, Count> &drawn,
                         Writer &write_line) {
  write_line("Wylosowane liczby to: \n");
  std::array<char, (Count * value_room) + 1> line{};
  char *end = line.data();
  for (const int value : drawn) {
    // Plainer than folding the pointer through the values.
    // cppcheck-suppress useStlAlgorithm
    end = put_value(end, value);
  }
  *end++ = '\n';
  write_line(std::string_view(line.data(), end));
  write_line("\n");
}

// The header line, then each qualifying value on a line of its own.
template <std::size_t Count, line_writer Writer>
void write_two_different_digits(const std::array<int, Count> &drawn,
                                Writer &write_line) {
  write_line("Liczby zlozone z dwoch roznych cyfr: \n");
  for (const int value : drawn) {
    if (has_two_different_digits(value)) {
      std::array<char, value_room + 1> line{};
      char *end = put_value(line.data(), value);
      *end++ = '\n';
      write_line(std::string_view(line.data(), end));
    }
  }
}

template <std::size_t Count, line_writer Writer>
void write_report(const std::array<int, Count> &drawn, Writer &write_line) {
  write_drawn_numbers(drawn, write_line);
  write_two_different_digits(drawn, write_line);
}

// Writes each line to a C stream in one call and flushes it, so that a
// reader sees the report line by line. Remembers why the first write failed.
class stream_line_writer {
public:
  explicit stream_line_writer(std::FILE *stream) : stream_(stream) {}

  void operator()(std::string_view line);

  // Flushes and closes the stream. Returns EXIT_SUCCESS when every line
  // reached it; otherwise says why on `diagnostics`, in one line, and
  // returns EXIT_FAILURE.
  int close(std::FILE *diagnostics);

private:
  void fail(int reason);

  std::FILE *stream_;
  bool failed_ = false;
  int reason_ = 0;
};

} // namespace random_report
