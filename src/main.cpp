#include "report.hpp"

#include <cstdlib>
#include <ctime>
#include <iostream>

int main() {
  // The report is the C library generator's own, seeded with whole seconds,
  // so runs started within one second repeat it; one thread calls it.
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // NOLINTNEXTLINE(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe)
  const auto next_random = [] { return std::rand(); };

  const auto drawn = random_report::draw_numbers(next_random);
  random_report::write_report(std::cout, drawn);
  return random_report::finish_output(std::cout, std::cerr);
}
