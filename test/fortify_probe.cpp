// Copies its first argument, however long, into a buffer on the stack: a
// call that _FORTIFY_SOURCE checks, built with the program's own flags, so
// that the hardening test can see those flags turn the checking variant on.
// The program itself makes no call of this kind.
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

int main(int argc, char **argv) {
  const std::span arguments(argv, static_cast<std::size_t>(argc));
  std::array<char, 16> copy{};
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
  std::strcpy(copy.data(), argc > 1 ? arguments[1] : "");
  return std::puts(copy.data()) >= 0 ? 0 : 1;
}
