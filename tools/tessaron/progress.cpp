// tessaron host: the progress line of decode and encode on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "host.h"

namespace host {

namespace {
// Counts finished frames and keeps a progress line with the rate and the estimated time left on
// standard error. frameDone counts each frame and decides whether a print is due, print builds the
// line, and end finishes the run. The flag here is shared by the whole file, so clearProgressLine
// works without a Progress object and does nothing when no line is showing.
bool lineOnTerminal = false;  // a progress line is on the terminal now

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

bool progressOption(const std::string& arg, ProgressMode& mode) {
  if (arg == "--quiet" || arg == "-q") return mode = ProgressMode::kQuiet, true;
  if (arg == "--progress") return mode = ProgressMode::kAlways, true;
  return false;
}

Progress::Progress(ProgressMode mode, const char* verb, int total)
    : mode_(mode), verb_(verb), total_(total), terminal_(::isatty(2) == 1), start_(now()) {
  // Auto mode stays silent when standard error is not a terminal; a log gets lines only with
  // kAlways.
  if (mode_ == ProgressMode::kAuto && !terminal_) mode_ = ProgressMode::kQuiet;
}

void Progress::frameDone() {
  ++done_;
  if (mode_ == ProgressMode::kQuiet) return;
  const double t = now();
  const double elapsed = t - start_;
  if (mode_ == ProgressMode::kAuto && elapsed < 1.0) return;
  // A terminal's line is redrawn four times a second; a log gets a line a second.
  const double every = terminal_ ? 0.25 : 1.0;
  if (lastPrint_ >= 0 && t - lastPrint_ < every) return;
  lastPrint_ = t;
  print(false);
}

void Progress::print(bool last) {
  const double elapsed = now() - start_;
  const double fps = elapsed > 0 ? done_ / elapsed : 0;
  char line[160];
  int n;
  if (total_ > 0) {
    n = std::snprintf(line, sizeof line, "tessaron: %s frame %d of %d, %.1f fps", verb_, done_, total_, fps);
    if (!last && fps > 0 && total_ > done_) {
      // Rounded to whole seconds: 300 of 1800 frames at 12 fps leaves 1500 / 12 = 125, shown as
      // 2:05.
      const int left = int((total_ - done_) / fps + 0.5);
      n += std::snprintf(line + n, sizeof line - size_t(n), ", %d:%02d left", left / 60, left % 60);
    }
  } else {
    n = std::snprintf(line, sizeof line, "tessaron: %s frame %d, %.1f fps", verb_, done_, fps);
  }
  if (terminal_) {
    // The line is redrawn in place without a newline, and the escape erases what a longer earlier
    // line left behind.
    std::fprintf(stderr, "\r%s\033[K", line);
    lineOnTerminal = true;
  } else {
    std::fprintf(stderr, "%s\n", line);
  }
  std::fflush(stderr);
  shown_ = true;
  printed_ = done_;
}

void Progress::end() {
  if (mode_ == ProgressMode::kQuiet) return;
  // The time limit in frameDone may have skipped the final count.
  if (mode_ == ProgressMode::kAlways && !terminal_ && done_ > 0 && printed_ != done_) print(true);  // the last count
  if (shown_ && terminal_) clearProgressLine();
  mode_ = ProgressMode::kQuiet;
}

void clearProgressLine() {
  if (!lineOnTerminal) return;
  std::fprintf(stderr, "\r\033[K");
  lineOnTerminal = false;
}

}  // namespace host
