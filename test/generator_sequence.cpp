// Prints the first 100 values that this platform's C library generator
// gives for a seed, raw and one to a line: the reference that the
// end-to-end tests hold the program's line of drawn numbers against.
//
// usage: generator-sequence SEED
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 2) {
    (void)std::fputs("usage: generator-sequence SEED\n", stderr);
    return 2;
  }
  // The program seeds with the time in seconds cut to an unsigned int.
  const auto seed = std::strtoull(argv[1], nullptr, 10);
  // NOLINTNEXTLINE(cert-msc32-c,cert-msc51-cpp)
  std::srand(static_cast<unsigned>(seed));
  for (int i = 0; i < 100; ++i) {
    // NOLINTNEXTLINE(cert-msc30-c,cert-msc50-cpp,concurrency-mt-unsafe,cppcoreguidelines-pro-type-vararg)
    (void)std::printf("%d\n", std::rand());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
