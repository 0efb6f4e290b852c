// The dialog manager on Linux, a terminal form: the dialog laid out in character cells
// on the process's terminal, driven by the keyboard.
//
//   Tab, Shift-Tab        next / previous control
//   arrow keys            the nearest control in that direction (in the edit
//                         box Left and Right move the caret)
//   Space                 clicks the focused button, toggles a check box
//   Enter                 the focused push button, else the default button
//   Escape                Cancel; Ctrl-C the window's close box
// Message boxes appear as a modal box over the form; the file-open dialog as a
// small directory browser (Enter opens a folder or chooses a file; Open with the
// file-name text takes that name in the folder shown).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/dialog_form.h"
#include "platform/platform.h"

namespace tsr::platform {

namespace {
// Both standard input and output must be terminals even though the form talks to /dev/tty, so a
// process with either one redirected gets no form. The open is only a probe; Terminal opens its
// own descriptor later.
bool terminalAvailable() {
  if (!isatty(0) || !isatty(1)) return false;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Values below 256 are the bytes the terminal sends, and key() also returns ordinary characters as
// their own byte. The named keys without such a byte start at 1000, so a typed character cannot be
// mistaken for an arrow key.
enum Key : int {
  kNone = -1, kTab = 9, kEnter = 13, kEscape = 27, kSpace = 32, kBackspace = 127,
  kUp = 1000, kDown, kLeft, kRight, kHome, kEnd, kDelete, kPageUp, kPageDown, kBackTab, kF1, kCtrlC, kEof,
};

// The terminal as the form found it, for a signal that ends the process while
// the form is up: the handler puts it back (screen, caret and modes) before the
// signal takes its course.  Only async-signal-safe calls are made there.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The order matters: gPreviousActions and guarded_ hold their entries at the same indexes, and
// loops elsewhere count to 3 for this array.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
// -1 while no form is up, which makes restoreTerminal do nothing.
volatile sig_atomic_t gTerminalFd = -1;
// Copies outside Terminal, because the signal handler receives no pointer to the object.
termios gSavedModes{};
termios gFormModes{};
struct sigaction gPreviousActions[3];

// Leaves the alternate screen and puts back the modes saved by guardSignals. The write's length
// leaves out the string's terminating zero.
void restoreTerminal(int fd) {
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, kLeaveScreen, sizeof kLeaveScreen - 1);
  (void)ignored;
  tcsetattr(fd, TCSAFLUSH, &gSavedModes);
}

// Runs with the signals blocked that sa_mask names, so a second ending signal waits until this one
// has been dealt with. errno is kept for the code that was interrupted.
void onEndingSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  const int fd = gTerminalFd;
  restoreTerminal(fd);
  // The search stops at index 2 without comparing, since SIGHUP is the only signal left by then.
  size_t i = 0;
  while (i < 2 && kEndingSignals[i] != sig) ++i;
  const struct sigaction& previous = gPreviousActions[i];
  if (previous.sa_handler == SIG_DFL) {
    // Ends the process as the signal would have without the form.
    sigaction(sig, &previous, nullptr);
    // The signal is still blocked here, so the raised one stays pending and ends the process under
    // the default action once the handler returns.
    raise(sig);
    return;
  }
  // The process's own handler decides; if the process goes on, so does the form.
  if (previous.sa_flags & SA_SIGINFO) previous.sa_sigaction(sig, info, context);
  else previous.sa_handler(sig);
  // Reached only when the earlier handler returned: the form goes on reading single keys, so its
  // modes must replace the ones just restored.
  if (fd >= 0) tcsetattr(fd, TCSAFLUSH, &gFormModes);
  errno = saved;
}

class Terminal {
 public:
  // Switches the terminal to single-key input and to the alternate screen, which leaves the user's
  // shell contents untouched underneath. On failure fd_ is -1 and the destructor has nothing to
  // undo.
  bool open() {
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (tcgetattr(fd_, &saved_) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    termios raw = saved_;
    // Without ICRNL Enter arrives as byte 13; without ISIG Ctrl-C arrives as byte 3 instead of
    // raising SIGINT, so the form can treat it as its close box. Without ECHO and ICANON keys come
    // at once and are not printed.
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    // A read waits for at least one byte and has no timer of its own; the time limits in key()
    // come from poll.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Done before the modes change, so a signal arriving between the two steps already finds the
    // saved modes to put back.
    guardSignals(raw);
    tcsetattr(fd_, TCSAFLUSH, &raw);
    write("\x1b[?1049h\x1b[?25l\x1b[2J");
    return true;
  }
  // The handlers stay installed until the terminal is restored, so a signal in the middle still
  // leaves it usable. The descriptor is closed last, after gTerminalFd no longer names it.
  ~Terminal() {
    if (fd_ < 0) return;
    write(kLeaveScreen);
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    unguardSignals();
    ::close(fd_);
  }
  // A terminal may accept only part of the text, so the loop continues after the bytes taken. An
  // error drops the remainder, and the next draw sends the whole screen again.
  void write(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
      if (w <= 0) break;
      done += size_t(w);
    }
  }
  // Falls back to 80 x 24 when the terminal does not report a size or reports zero for either
  // dimension.
  void size(int& cols, int& rows) {
    winsize ws{};
    cols = 80, rows = 24;
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) cols = ws.ws_col, rows = ws.ws_row;
  }
  // One key, or kNone after a short wait (so a resized terminal is redrawn).
  int key() {
    pollfd p{fd_, POLLIN, 0};
    // An interrupted poll also gives kNone, so a signal the process survives merely leads to
    // another redraw.
    if (poll(&p, 1, 250) <= 0) return kNone;
    unsigned char c;
    if (::read(fd_, &c, 1) != 1) return kEof;
    if (c == 3) return kCtrlC;
    if (c == '\n' || c == '\r') return kEnter;
    if (c == 8 || c == 127) return kBackspace;
    // Other bytes are returned as they are, Tab and Space included. A character of several UTF-8
    // bytes therefore comes as several keys.
    if (c != 27) return c;
    std::string seq;
    // Escape alone and the start of a key sequence are the same byte; only what follows within 40
    // ms tells them apart. The length cap keeps a stray stream of bytes from holding the loop.
    while (seq.size() < 8) {
      pollfd q{fd_, POLLIN, 0};
      if (poll(&q, 1, 40) <= 0) break;
      unsigned char n;
      if (::read(fd_, &n, 1) != 1) break;
      seq += char(n);
      // A final letter or '~' ends the sequence, but not as its first byte: in "OP" the 'O' is
      // only the introducer. "[[A" ends at its third byte, because the second '[' is not a letter.
      if (seq.size() >= 2 && (std::isalpha(n) || n == '~')) break;
    }
    if (seq.empty()) return kEscape;
    static const struct {
      const char* s;
      int k;
    } kSeqs[] = {{"[A", kUp}, {"[B", kDown}, {"[C", kRight}, {"[D", kLeft}, {"OA", kUp}, {"OB", kDown},
                 {"OC", kRight}, {"OD", kLeft}, {"[H", kHome}, {"[F", kEnd}, {"OH", kHome}, {"OF", kEnd},
                 {"[1~", kHome}, {"[4~", kEnd}, {"[7~", kHome}, {"[8~", kEnd}, {"[3~", kDelete},
                 {"[5~", kPageUp}, {"[6~", kPageDown}, {"[Z", kBackTab}, {"OP", kF1},
                 {"[11~", kF1}, {"[[A", kF1}};
    for (const auto& e : kSeqs)
      if (seq == e.s) return e.k;
    // Unknown sequences are dropped whole, so their bytes do not end up as text in an edit box.
    return kNone;
  }

 private:
  // A signal that ends the process (or one sent from elsewhere while the form
  // is up) puts the terminal back first.  Ignored signals stay ignored.
  void guardSignals(const termios& raw) {
    // The handler reads these globals, so they must be filled before the first sigaction below
    // installs it.
    gSavedModes = saved_;
    gFormModes = raw;
    gTerminalFd = fd_;
    for (size_t i = 0; i < 3; ++i) {
      struct sigaction ours{};
      ours.sa_sigaction = onEndingSignal;
      ours.sa_flags = SA_SIGINFO;
      // Blocks other signals while the handler runs, so a SIGTERM during a SIGHUP cannot interrupt
      // the restoring.
      sigfillset(&ours.sa_mask);
      // The current action is queried first, without changing it, so an ignored signal is never
      // replaced even for a moment.
      sigaction(kEndingSignals[i], nullptr, &gPreviousActions[i]);
      guarded_[i] = gPreviousActions[i].sa_handler != SIG_IGN;
      if (guarded_[i]) sigaction(kEndingSignals[i], &ours, nullptr);
    }
  }
  void unguardSignals() {
    for (size_t i = 0; i < 3; ++i)
      if (guarded_[i]) sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
    gTerminalFd = -1;
  }

  int fd_ = -1;
  termios saved_{};
  bool guarded_[3] = {};
};

// The variable's value is lowered before the search, so `what` must be given in lower case.
// "en_US.UTF-8" contains "utf-8".
bool envHas(const char* name, const char* what) {
  const char* v = std::getenv(name);
  if (!v) return false;
  std::string s(v);
  for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s.find(what) != std::string::npos;
}

// The locale variables are taken in their standard precedence, and an empty one counts as unset.
// LC_ALL=C therefore turns UTF-8 off even when LANG names a UTF-8 locale. NO_COLOR turns colour
// off by being present, whatever its value.
RenderStyle terminalStyle() {
  RenderStyle st;
  const char* lcAll = std::getenv("LC_ALL");
  const char* lcType = std::getenv("LC_CTYPE");
  const char* name = lcAll && *lcAll ? "LC_ALL" : lcType && *lcType ? "LC_CTYPE" : "LANG";
  st.utf8 = envHas(name, "utf-8") || envHas(name, "utf8");
  const char* term = std::getenv("TERM");
  st.colour = term && *term && std::strcmp(term, "dumb") != 0 && !std::getenv("NO_COLOR");
  st.focus = true;
  return st;
}

bool trueColour() { return envHas("COLORTERM", "truecolor") || envHas("COLORTERM", "24bit"); }

// The nearest entry of the 256-colour palette's 6 x 6 x 6 cube.
int paletteIndex(int rgb) {
  // The cube's levels are 0, 95, 135, 175, 215 and 255, and the limits lie midway between them.
  // For 0xFF8000 the levels are 5, 2 and 0, which gives 16 + 180 + 12 + 0 = 208.
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  return 16 + 36 * level((rgb >> 16) & 0xFF) + 6 * level((rgb >> 8) & 0xFF) + level(rgb & 0xFF);
}

// Gives only the parameters of a colour sequence; screenText adds the escape in front and the
// closing 'm', so several can be joined in one sequence.
std::string colourCode(bool foreground, int rgb) {
  if (trueColour())
    return std::string(foreground ? "38;2;" : "48;2;") + std::to_string((rgb >> 16) & 0xFF) + ";" +
           std::to_string((rgb >> 8) & 0xFF) + ";" + std::to_string(rgb & 0xFF);
  return std::string(foreground ? "38;5;" : "48;5;") + std::to_string(paletteIndex(rgb));
}

// Copies src from row srcRow0 down, with that row landing on row0. Cells for which dst.at yields
// null are skipped, which clips a form larger than the screen.
void blit(Grid& dst, const Grid& src, int col0, int row0, int srcRow0) {
  for (int r = srcRow0; r < src.rows; ++r)
    for (int c = 0; c < src.cols; ++c)
      if (Cell* d = dst.at(col0 + c, row0 + r - srcRow0)) *d = src.cells[size_t(r) * src.cols + c];
}

// Builds the whole screen as one string, so it goes out in one piece. The caret is hidden first
// and shown again only at the end, so it does not run across the screen while rows are painted.
std::string screenText(const Grid& g, int caretCol, int caretRow) {
  std::string out = "\x1b[?25l";
  for (int r = 0; r < g.rows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H\x1b[0m";
    // Matches the reset just written at the row's start: -1 stands for the terminal's own colour.
    int fg = -1, bg = -1;
    bool rev = false, bold = false;
    for (int c = 0; c < g.cols; ++c) {
      const Cell& cell = g.cells[size_t(r) * g.cols + c];
      // A sequence is written only where the look changes, so a run of equal cells costs one. It
      // begins with 0 to clear the old attributes, since bold or reverse would otherwise carry on.
      if (cell.fg != fg || cell.bg != bg || cell.reverse != rev || cell.bold != bold) {
        out += "\x1b[0";
        if (cell.bold) out += ";1";
        if (cell.reverse) out += ";7";
        if (cell.fg >= 0) out += ";" + colourCode(true, cell.fg);
        if (cell.bg >= 0) out += ";" + colourCode(false, cell.bg);
        out += "m";
        fg = cell.fg, bg = cell.bg, rev = cell.reverse, bold = cell.bold;
      }
      out += cell.glyph;
    }
  }
  out += "\x1b[0m";
  // Cells count from 0 here and from 1 in the terminal, so cell (0, 0) becomes "1;1H".
  if (caretCol >= 0 && caretRow >= 0)
    out += "\x1b[" + std::to_string(caretRow + 1) + ";" + std::to_string(caretCol + 1) + "H\x1b[?25h";
  return out;
}

// A one-line text field with a caret.
struct Field {
  std::string text;
  size_t caret = 0;
  // Returns whether the key belongs to the field, not whether the text changed: Backspace at the
  // start returns true and does nothing. The caret is a byte index from 0 to text.size(), and each
  // edit removes or inserts one byte.
  bool key(int k) {
    if (k == kLeft) caret = caret ? caret - 1 : 0;
    else if (k == kRight) caret = std::min(text.size(), caret + 1);
    else if (k == kHome) caret = 0;
    else if (k == kEnd) caret = text.size();
    else if (k == kBackspace) {
      if (caret) text.erase(--caret, 1);
    } else if (k == kDelete) {
      if (caret < text.size()) text.erase(caret, 1);
    } else if (k >= 32 && k < 256 && k != 127) {
      text.insert(caret++, 1, char(k));
    } else {
      return false;
    }
    return true;
  }
};

class TerminalSession : public DialogSession {
 public:
  // Keeps references, so the terminal and the dialog window must outlive the session.
  TerminalSession(Terminal& t, DialogWindow& d) : term_(t), d_(d), style_(terminalStyle()) {}

  void run(intptr_t param) {
    // Set before kDialogInit is sent, so code run by that message already finds the session.
    d_.session = this;
    d_.send(kDialogInit, 0, param);
    caret_ = std::string::npos;
    while (!d_.ended) {
      draw(nullptr);
      int k = term_.key();
      if (k == kNone) continue;
      // With the input gone no key can come any more. The window is asked to close first; if it
      // refuses, the dialog is ended with -1, as the loop would otherwise never finish.
      if (k == kEof) {
        d_.send(kDialogClose, 0, 0);
        if (!d_.ended) endDialog(&d_, -1);
        break;
      }
      formKey(k);
    }
    d_.session = nullptr;
  }

  // Runs its own key loop and returns only when the box is closed; each closing key, Escape
  // included, gives kIdOk. The box takes the widest of the lines plus 6, the caption plus 8, and
  // 20: a 30-byte line under a 5-byte caption gives 36.
  int messageBox(DialogWindow*, const char* text, const char* caption, uint32_t) override {
    const std::vector<std::string> lines = wrapText(text, 56);
    int width = int(std::strlen(caption)) + 8;
    for (const auto& l : lines) width = std::max(width, int(l.size()) + 6);
    width = std::max(width, 20);
    const int height = int(lines.size()) + 6;
    for (;;) {
      // Returning true without setting caretCol_ and caretRow_ leaves them at the -1 that draw
      // gave them, so no caret shows while the box is up.
      draw([&](Grid& g) {
        CellRect in = drawModalFrame(g, width, height, caption, style_);
        for (size_t i = 0; i < lines.size(); ++i)
          g.text(in.col + (in.cols - int(lines[i].size())) / 2, in.row + 1 + int(i), lines[i], in.col + in.cols - 1);
        const std::string ok = "<   OK   >";
        g.text(in.col + (in.cols - int(ok.size())) / 2, in.row + in.rows - 2, ok, in.col + in.cols - 1, true, true);
        return true;
      });
      int k = term_.key();
      if (k == kEnter || k == kSpace || k == kEscape || k == kCtrlC || k == kEof) return kIdOk;
    }
  }

  bool openFile(DialogWindow*, char* buffer, size_t size) override;
  void showHelp(DialogWindow*, const std::string& path) override;

 private:
  // Draws the form, then the overlay (which returns true when it owns the caret).
  void draw(const std::function<bool(Grid&)>& overlay) {
    int cols, rows;
    term_.size(cols, rows);
    int cc = -1, cr = -1;
    const Grid full = renderForm(d_, style_, &cc, &cr, caret_);
    const int avail = rows - 1;  // the last row holds the key help
    // A short screen shows the form without its empty rows and with its
    // pictures in fewer rows; if that is still too long, it scrolls.
    kept_ = rowsToKeep(full, avail);
    const Grid form = keepRows(full, kept_);
    // The caret was reported in rows of the full form; it becomes -1 if its row was left out.
    cr = keptRow(cr);
    Grid screen(cols, rows);
    int col0 = std::max(0, (cols - form.cols) / 2), row0 = 0, first = 0;
    // A form that fits is centred: 20 rows on a 24-row terminal leave avail at 23 and start at row
    // 1.
    if (form.rows <= avail) {
      row0 = (avail - form.rows) / 2;
      scroll_ = 0;
    } else {
      // Scrolls just far enough to keep the focused row in view with one row above and below it.
      // With avail 10, scroll_ 0 and the focus on row 14, scroll_ becomes 6 and rows 6 to 15 show.
      const int fr = keptRow(focusRow());
      if (fr >= 0) {
        if (fr - 1 < scroll_) scroll_ = std::max(0, fr - 1);
        if (fr + 2 > scroll_ + avail) scroll_ = fr + 2 - avail;
      }
      // The limits hold because the form is longer than avail in this branch. The end of the form
      // thus never scrolls above the last usable row.
      scroll_ = std::clamp(scroll_, 0, form.rows - avail);
      first = scroll_;
    }
    blit(screen, form, col0, row0, first);
    // Drawn after the form, because a scrolled form can reach into this last row. The padding
    // covers what it left there.
    const std::string help = " Tab/arrows move   Space toggles   Enter OK   Esc Cancel   F1 Help ";
    screen.text(0, rows - 1, help + std::string(std::max(0, cols - int(help.size())), ' '), cols - 1, true);
    int caretCol = cc >= 0 ? cc + col0 : -1, caretRow = cr >= 0 ? cr - first + row0 : -1;
    // A caret scrolled out of view is hidden, not drawn over the key help.
    if (caretRow < 0 || caretRow >= avail) caretCol = caretRow = -1;
    if (overlay) {
      caretCol_ = caretRow_ = -1;
      if (overlay(screen)) caretCol = caretCol_, caretRow = caretRow_;
      else caretCol = caretRow = -1;
    }
    term_.write(screenText(screen, caretCol, caretRow));
  }

  // The row of the shown form that holds the full form's row (-1 for none).
  int keptRow(int row) const {
    if (row < 0) return -1;
    // kept_ must be in ascending order for this search. With kept_ {0, 2, 5}, row 5 maps to 2 and
    // row 3 to -1.
    auto at = std::lower_bound(kept_.begin(), kept_.end(), row);
    return at != kept_.end() && *at == row ? int(at - kept_.begin()) : -1;
  }

  int focusRow() const {
    if (d_.focus < 0) return -1;
    return controlCells(*d_.controls[size_t(d_.focus)].control).row + 1;
  }

  std::vector<int> focusable() const {
    std::vector<int> v;
    for (size_t i = 0; i < d_.controls.size(); ++i)
      if (isInteractive(d_.controls[i].control->kind)) v.push_back(int(i));
    return v;
  }

  // The caret goes to the end of the newly focused text; choosing the control that already has the
  // focus leaves it where it was.
  void setFocus(int i) {
    if (i == d_.focus) return;
    d_.focus = i;
    caret_ = std::string::npos;
  }

  void tab(int step) {
    auto v = focusable();
    if (v.empty()) return;
    auto it = std::find(v.begin(), v.end(), d_.focus);
    // When no interactive control has the focus, the first one is taken whichever way the step
    // goes.
    int pos = it == v.end() ? 0 : int(it - v.begin()) + step;
    // The second modulo makes a negative position wrap: with 4 controls, a step of -1 from
    // position 0 gives (-1 + 4) % 4 = 3.
    setFocus(v[size_t((pos % int(v.size()) + int(v.size())) % int(v.size()))]);
  }

  // The nearest control whose cells lie in the direction (dc, dr).
  void move(int dc, int dr) {
    if (d_.focus < 0) return tab(1);
    const CellRect a = controlCells(*d_.controls[size_t(d_.focus)].control);
    int best = -1;
    long bestScore = LONG_MAX;
    for (int i : focusable()) {
      if (i == d_.focus) continue;
      const CellRect b = controlCells(*d_.controls[size_t(i)].control);
      const int drow = b.row - a.row, dcol = (b.col + b.cols / 2) - (a.col + a.cols / 2);
      long score;
      if (dr != 0) {
        if (drow * dr <= 0) continue;
        // Rows outweigh columns: a control one row down and 30 columns aside scores 1030 and beats
        // one straight below at two rows, which scores 2000.
        score = long(std::abs(drow)) * 1000 + std::abs(b.col - a.col);
      } else {
        // Sideways moves stay on the same row and compare the controls' centres, so differing
        // widths do not upset the order.
        if (drow != 0 || dcol * dc <= 0) continue;
        score = std::abs(dcol);
      }
      // On equal scores the control that comes first in the dialog wins.
      if (score < bestScore) bestScore = score, best = i;
    }
    // With nothing in that direction the focus stays; unlike Tab, the arrows do not wrap.
    if (best >= 0) setFocus(best);
  }

  int defaultButton() const {
    for (const auto& c : d_.controls)
      if (c.control->kind == DialogControlKind::DefPushButton) return c.control->id;
    return kIdOk;
  }

  // The click may run code that changes the edit text, so the caret position is reset to the end.
  void click(int id) {
    clickControl(d_, id);
    caret_ = std::string::npos;
  }

  void formKey(int k) {
    ControlState* f = d_.focus >= 0 ? &d_.controls[size_t(d_.focus)] : nullptr;
    const DialogControlKind kind = f ? f->control->kind : DialogControlKind::Label;
    // The edit box gets its keys first, which is why Space types a blank and Left and Right move
    // the caret there. The keys listed here pass on to the form.
    if (f && kind == DialogControlKind::Edit && k != kTab && k != kBackTab && k != kEnter && k != kEscape &&
        k != kUp && k != kDown && k != kCtrlC) {
      // Works on a copy; the min turns npos into the text's end and keeps the caret inside a text
      // that has become shorter.
      Field field{f->text, std::min(caret_, f->text.size())};
      const std::string before = f->text;
      if (field.key(k)) {
        f->text = field.text;
        caret_ = field.caret;
        // Sent after the new text is stored, so the receiver reads the current value. Mere caret
        // moves send nothing.
        if (f->text != before) d_.command(f->control->id, kNotifyEditChange);
      }
      return;
    }
    switch (k) {
      case kTab: tab(1); break;
      case kBackTab: tab(-1); break;
      case kUp: move(0, -1); break;
      case kDown: move(0, 1); break;
      case kLeft: move(-1, 0); break;
      case kRight: move(1, 0); break;
      case kSpace:
        if (f && isButton(kind)) click(f->control->id);
        break;
      case kEnter:
        // Only a plain push button takes Enter itself; on a check box or in the edit box it goes
        // to the default button.
        click(f && kind == DialogControlKind::PushButton ? f->control->id : defaultButton());
        break;
      case kEscape: click(kIdCancel); break;
      // Only asks the window to close; the form stays up until the dialog is marked as ended.
      case kCtrlC: d_.send(kDialogClose, 0, 0); break;
      case kF1: d_.send(kDialogHelp, 0, 0); break;
      default: break;
    }
  }

  Terminal& term_;
  DialogWindow& d_;
  RenderStyle style_;
  // Byte index of the caret in the focused edit text; npos means its end.
  size_t caret_ = std::string::npos;
  // Kept from one draw to the next, so a long form moves only when the focus would leave the view.
  int scroll_ = 0;
  std::vector<int> kept_;  // the full form's rows on screen

 public:
  // Where an overlay wants the caret, in screen cells; draw reads them only when the overlay
  // returns true.
  int caretCol_ = -1, caretRow_ = -1;
};

// ---- The file-open dialog ------------------------------------------------------
struct Entry {
  std::string name;
  bool dir;
};

// Lists a folder with ".." put in by hand, except at the root. Names beginning with a dot are
// skipped, and a folder that cannot be opened yields just the "..".
std::vector<Entry> listFolder(const std::string& dir) {
  std::vector<Entry> v;
  if (dir != "/") v.push_back({"..", true});
  if (DIR* dp = opendir(dir.c_str())) {
    while (dirent* e = readdir(dp)) {
      if (e->d_name[0] == '.') continue;
      struct stat st{};
      const std::string full = (dir == "/" ? "/" : dir + "/") + e->d_name;
      // stat follows links, so a link to a folder opens like one; a link to nothing is listed as a
      // file.
      bool isDir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      v.push_back({e->d_name, isDir});
    }
    closedir(dp);
  }
  // The sort starts after "..", which keeps it on top. Folders come before files, and names
  // compare by byte, so "Zeta" precedes "alpha".
  std::sort(v.begin() + (dir != "/" ? 1 : 0), v.end(), [](const Entry& a, const Entry& b) {
    return a.dir != b.dir ? a.dir : a.name < b.name;
  });
  return v;
}

// Resolves links, "." and ".."; a path that cannot be resolved comes back unchanged.
std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

// The buffer brings the initial file name and, on success, takes the chosen path with its
// terminating zero. In all cases that return false it is left as it was.
bool TerminalSession::openFile(DialogWindow*, char* buffer, size_t size) {
  const std::string initial(buffer);
  char cwd[PATH_MAX];
  std::string dir = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");
  std::vector<Entry> entries = listFolder(dir);
  size_t sel = 0, top = 0;
  Field name{initial, initial.size()};
  int area = 0;  // 0 list, 1 file name, 2 Open, 3 Cancel
  std::string result;
  auto enter = [&](const std::string& to) {
    // Resolving the path turns "/home/a/.." into "/home", so going up repeatedly does not lengthen
    // the shown folder.
    dir = canonical(to);
    entries = listFolder(dir);
    sel = top = 0;
  };
  // A relative name is taken in the folder shown, not in the process's working directory. A folder
  // is entered and the name field reset; another path is accepted without checking that it exists,
  // so a new file can be named.
  auto open = [&](const std::string& text) -> bool {  // true: the dialog closes with result
    if (text.empty()) return false;
    const std::string path = text.front() == '/' ? text : join(dir, text);
    if (isDirectory(path)) {
      enter(path);
      name = Field{initial, initial.size()};
      return false;
    }
    result = path;
    return true;
  };
  for (;;) {
    // Set while drawing, then used below as the page size for Page Up and Page Down.
    int listRows = 0;
    draw([&](Grid& g) {
      const int w = std::min(g.cols - 2, 72), h = std::min(g.rows - 3, 22);
      CellRect in = drawModalFrame(g, w, h, "Open", style_);
      listRows = std::max(1, in.rows - 6);
      // Keeps the selection among the visible rows: with 10 rows and top 0, selecting entry 12
      // makes top 3, so it shows on the last row.
      if (sel < top) top = sel;
      if (sel >= top + size_t(listRows)) top = sel - listRows + 1;
      std::string look = "Look in: " + dir;
      // Keeps the path's end, the part that tells folders apart. The 12 characters in front plus
      // in.cols - 14 of the path fill in.cols - 2.
      if (int(look.size()) > in.cols - 2) look = "Look in: ..." + dir.substr(dir.size() - (in.cols - 14));
      g.text(in.col + 1, in.row, look, in.col + in.cols - 1);
      for (int i = 0; i < listRows && top + i < entries.size(); ++i) {
        const Entry& e = entries[top + i];
        std::string line = (e.dir ? "[" + e.name + "]" : " " + e.name);
        line += std::string(std::max(0, in.cols - 4 - int(line.size())), ' ');
        g.text(in.col + 2, in.row + 2 + i, line, in.col + in.cols - 2, top + i == sel && area == 0);
      }
      const int fieldRow = in.row + in.rows - 3;
      const std::string label = "File name: ";
      const int fcol = in.col + 1 + int(label.size()), fwidth = in.cols - int(label.size()) - 3;
      g.text(in.col + 1, fieldRow, label, in.col + in.cols - 1);
      // Shifts a long name so the caret stays in the field: with a width of 20 and the caret at
      // 25, first is 6 and the caret stands in the last cell, 19.
      size_t first = name.caret >= size_t(fwidth) ? name.caret - fwidth + 1 : 0;
      std::string shown = name.text.substr(std::min(first, name.text.size()), size_t(fwidth));
      g.text(fcol, fieldRow, shown + std::string(fwidth - shown.size(), ' '), fcol + fwidth - 1, area == 1);
      const std::string openB = "[  Open  ]", cancelB = "[ Cancel ]";
      const int brow = in.row + in.rows - 1, bcol = in.col + in.cols - int(openB.size() + cancelB.size()) - 3;
      g.text(bcol, brow, openB, in.col + in.cols - 1, area == 2, true);
      g.text(bcol + int(openB.size()) + 2, brow, cancelB, in.col + in.cols - 1, area == 3);
      if (area == 1) {
        caretCol_ = fcol + int(name.caret - first);
        caretRow_ = fieldRow;
        return true;
      }
      return false;
    });
    int k = term_.key();
    if (k == kNone) continue;
    if (k == kEscape || k == kCtrlC || k == kEof) return false;
    if (k == kTab || k == kBackTab) {
      // Adding 3 modulo 4 is one step back, so Shift-Tab from the list goes to Cancel.
      area = (area + (k == kTab ? 1 : 3)) % 4;
      continue;
    }
    bool done = false;
    if (area == 0) {
      if (k == kUp && sel > 0) --sel;
      else if (k == kDown && sel + 1 < entries.size()) ++sel;
      else if (k == kPageUp) sel = sel > size_t(listRows) ? sel - listRows : 0;
      else if (k == kPageDown) sel = std::min(entries.empty() ? 0 : entries.size() - 1, sel + listRows);
      else if (k == kHome) sel = 0;
      else if (k == kEnd) sel = entries.empty() ? 0 : entries.size() - 1;
      else if (k == kBackspace) enter(join(dir, ".."));
      else if ((k == kEnter || k == kRight) && sel < entries.size()) {
        // Right opens folders only; choosing a file takes Enter, so moving about cannot close the
        // dialog by accident.
        if (entries[sel].dir) enter(join(dir, entries[sel].name));
        else if (k == kEnter) result = join(dir, entries[sel].name), done = true;
      }
    } else if (area == 1) {
      if (k == kEnter) done = open(name.text);
      else name.key(k);
    } else if (area == 2) {
      if (k == kEnter || k == kSpace) done = open(name.text);
    } else if (k == kEnter || k == kSpace) {
      return false;
    }
    if (done) {
      // A path that does not fit with its terminating zero is refused whole, never cut to a
      // different name.
      if (result.size() + 1 > size) return false;
      std::memcpy(buffer, result.c_str(), result.size() + 1);
      return true;
    }
  }
}

// The help file's text in a box over the form: Up, Down, Page Up, Page Down,
// Home and End move through it; Escape, Enter or F1 close it.
void TerminalSession::showHelp(DialogWindow* d, const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    messageBox(d, ("The help file is missing: " + path).c_str(), "Tessaron Codec", 0);
    return;
  }
  std::vector<std::string> text;
  for (std::string l; std::getline(file, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();  // the file keeps Windows line ends
    text.push_back(l);
  }
  size_t top = 0;
  for (;;) {
    int shownRows = 1;
    draw([&](Grid& g) {
      const int w = std::min(g.cols - 2, 96), h = std::max(5, g.rows - 3);
      CellRect in = drawModalFrame(g, w, h, "Help: " + path, style_);
      shownRows = std::max(1, in.rows - 1);
      // The scroll position is limited here, where the box height is known, so the key handling
      // may overshoot. With 100 lines and 20 rows End sets top to 100 and the next draw makes it
      // 80.
      top = std::min(top, text.size() > size_t(shownRows) ? text.size() - shownRows : 0);
      for (int i = 0; i < shownRows && top + size_t(i) < text.size(); ++i)
        g.text(in.col + 1, in.row + i, text[top + size_t(i)], in.col + in.cols - 2);
      const std::string keys = " Up/Down/PgUp/PgDn scroll   Esc closes ";
      g.text(in.col + std::max(0, in.cols - int(keys.size())) / 2, in.row + in.rows - 1, keys, in.col + in.cols - 1, true);
      return false;
    });
    const int k = term_.key();
    // Taken from the draw just made, so a page follows the terminal's present size.
    const size_t page = size_t(shownRows);
    if (k == kEscape || k == kEnter || k == kF1 || k == kCtrlC || k == kEof || k == 'q') return;
    if (k == kUp && top > 0) --top;
    else if (k == kDown || k == kSpace) top += k == kSpace ? page : 1;
    else if (k == kPageUp) top = top > page ? top - page : 0;
    else if (k == kPageDown) top += page;
    else if (k == kHome) top = 0;
    else if (k == kEnd) top = text.size();
  }
}

// dladdr names the loaded object that contains this function's address, which is the library
// itself when the code sits in one. The result keeps its final '/', so a file name can be appended
// directly; it is empty when the lookup fails.
std::string codecFolder() {
  // The folder of the library that holds this code.
  Dl_info info{};
  std::string folder;
  if (dladdr(reinterpret_cast<void*>(&codecFolder), &info) && info.dli_fname) {
    folder = canonical(info.dli_fname);
    folder.erase(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/') + 1);
  }
  return folder;
}

// Without a form there is no box to scroll in, so only the path is reported.
void showSystemHelp(const std::string& path) {
  messageBox(("Help: " + path).c_str(), "Tessaron Codec", 0);
}

// Returns false when no form could be put up, true once one has run; the dialog's own result is
// not passed here. term is declared before session, so it outlives it, and its destructor restores
// the screen on return.
bool showSystemDialog(DialogWindow& d, intptr_t, intptr_t param) {
  if (!terminalAvailable()) return false;
  Terminal term;
  if (!term.open()) return false;
  TerminalSession session(term, d);
  session.run(param);
  return true;
}

}  // namespace tsr::platform
