#include "report.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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
  // Nothing is left to tell if standard error fails too.
  const auto say = [diagnostics](const char *text) {
    (void)std::fputs(text, diagnostics);
  };
  say("random-report: write error");
  if (reason_ != 0) {
    say(": ");
    // One thread: nothing else can overwrite strerror's buffer meanwhile.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    say(std::strerror(reason_));
  }
  say("\n");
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
