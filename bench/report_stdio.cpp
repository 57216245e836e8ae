// The same report in plain C stdio, each value through printf: the baseline
// that the program's own line assembly with std::to_chars is measured against.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
  int drawn[100];
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::fputs("Wylosowane liczby to: \n", stdout);
  std::fflush(stdout);
  for (int &value : drawn) {
    value = std::rand() % 1000;
    std::printf("%d ", value);
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
  std::fputs("Liczby zlozone z dwoch roznych cyfr: \n", stdout);
  std::fflush(stdout);
  for (const int value : drawn) {
    if (value >= 10 && value <= 99 && value / 10 != value % 10) {
      std::printf("%d \n", value);
      std::fflush(stdout);
    }
  }
  return 0;
}
