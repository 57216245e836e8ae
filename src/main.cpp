#include "report.hpp"

#include <cstdlib>
#include <ctime>
#include <iostream>

int main() {
  // Seeded with whole seconds: runs started within one second repeat their
  // report.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const auto drawn = random_report::draw_numbers([] { return std::rand(); });
  random_report::write_report(std::cout, drawn);
  return random_report::finish_output(std::cout, std::cerr);
}
