#include "report.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

// A 32-bit clock stops in January 2038, and every run after it would seed
// the generator alike and print the same report.
static_assert(sizeof(std::time_t) >= 8, "time_t must be 64 bits wide");

int main() {
  // The report is the C library generator's own, seeded with whole seconds,
  // so runs started within one second repeat it; one thread calls it.
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // NOLINTNEXTLINE(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
  const auto drawn = random_report::draw_numbers([] { return std::rand(); });

  random_report::stream_line_writer standard_output(stdout);
  random_report::write_report(drawn, standard_output);
  return standard_output.close(stderr);
}
