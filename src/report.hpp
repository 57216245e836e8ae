#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <span>

namespace random_report {

inline constexpr std::size_t draw_count = 100;
inline constexpr int draw_modulus = 1000;

// Values from 0 to 999, in the order they were drawn.
using drawn_numbers = std::array<int, draw_count>;

// Takes each value as the generator's result modulo 1000, with no redraw:
// the report is defined by the generator's own sequence.
template <std::invocable Generator>
drawn_numbers draw_numbers(Generator &&next_random) {
  drawn_numbers drawn{};
  std::ranges::generate(drawn, [&next_random] {
    return static_cast<int>(next_random() % draw_modulus);
  });
  return drawn;
}

// True for 10 to 99 when the tens and units digits differ.
bool has_two_different_digits(int value);

// The header line, all values on one line, and an empty line.
void write_drawn_numbers(std::ostream &out, std::span<const int> drawn);

// The header line, then each qualifying value on a line of its own.
void write_two_different_digits(std::ostream &out, std::span<const int> drawn);

void write_report(std::ostream &out, std::span<const int> drawn);

// Flushes out and returns the exit status: 0 when everything reached it,
// otherwise 1 after one line on diagnostics naming the reason.
int finish_output(std::ostream &out, std::ostream &diagnostics);

} // namespace random_report
