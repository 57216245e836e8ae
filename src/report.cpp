#include "report.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace random_report {

bool has_two_different_digits(int value) {
  return value >= 10 && value <= 99 && value / 10 != value % 10;
}

char *put_value(char *out, int value) {
  // value_room fits every int, so the conversion cannot run out of room.
  char *end = std::to_chars(out, out + value_room - 1, value).ptr;
  *end = ' ';
  return end + 1;
}

void stream_line_writer::operator()(std::string_view line) {
  if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() ||
      std::fflush(stream_) != 0) {
    fail(errno);
  }
}

int stream_line_writer::close(std::FILE *diagnostics) {
  if (std::fflush(stream_) != 0) {
    fail(errno);
  }
  if (std::ferror(stream_) != 0) {
    fail(0);
  }
  if (std::fclose(stream_) != 0) {
    fail(errno);
  }
  if (!failed_) {
    return EXIT_SUCCESS;
  }
  // One thread: nothing else can overwrite strerror's buffer meanwhile.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char *reason = reason_ != 0 ? std::strerror(reason_) : nullptr;
  // One call, so that the line reaches an unbuffered stream in one write.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
  (void)std::fprintf(diagnostics, "random-report: write error%s%s\n",
                     reason != nullptr ? ": " : "",
                     reason != nullptr ? reason : "");
  return EXIT_FAILURE;
}

void stream_line_writer::fail(int reason) {
  // Later failures follow from the first, whose reason is the one to tell.
  if (!failed_) {
    failed_ = true;
    reason_ = reason;
  }
}

} // namespace random_report
