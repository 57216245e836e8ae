#include "report.hpp"

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <system_error>

// Every line is flushed as it ends (std::endl), so a reader sees the report
// line by line; nothing is flushed within a line.

namespace random_report {

bool has_two_different_digits(int value) {
  return value >= 10 && value <= 99 && value / 10 != value % 10;
}

void write_drawn_numbers(std::ostream &out, std::span<const int> drawn) {
  out << "Wylosowane liczby to: " << std::endl;
  for (const int value : drawn) {
    out << value << ' ';
  }
  out << std::endl << std::endl;
}

void write_two_different_digits(std::ostream &out, std::span<const int> drawn) {
  out << "Liczby zlozone z dwoch roznych cyfr: " << std::endl;
  for (const int value : drawn) {
    if (has_two_different_digits(value)) {
      out << value << ' ' << std::endl;
    }
  }
}

void write_report(std::ostream &out, std::span<const int> drawn) {
  write_drawn_numbers(out, drawn);
  write_two_different_digits(out, drawn);
}

int finish_output(std::ostream &out, std::ostream &diagnostics) {
  out.flush();
  if (out) {
    return EXIT_SUCCESS;
  }
  // A failed stream stops writing, so errno still holds what the failed
  // write reported.
  const int reason = errno;
  diagnostics << "random-report: write error";
  if (reason != 0) {
    diagnostics << ": " << std::generic_category().message(reason);
  }
  diagnostics << '\n';
  return EXIT_FAILURE;
}

} // namespace random_report
