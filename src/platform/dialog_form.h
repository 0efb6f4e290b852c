// Tessaron dialog manager internals: the open dialog's controls, the mapping
// of dialog units to character cells, and the form drawn into a cell grid that
// the terminal presents and the script's "dump" records as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace tsr::platform {

// Where a message box or file-open request of an open dialog goes.
class DialogSession {
 public:
  virtual ~DialogSession() = default;
  virtual int messageBox(DialogWindow* d, const char* text, const char* caption, uint32_t style) = 0;
  virtual bool openFile(DialogWindow* d, char* buffer, size_t size) = 0;
  virtual void showHelp(DialogWindow* d, const std::string& path) = 0;
};

struct ControlState {
  const DialogControl* control = nullptr;
  int checked = 0;
  std::string text;
};

struct DialogWindow {
  const DialogLayout* layout = nullptr;
  DialogProc proc = nullptr;
  std::vector<ControlState> controls;
  bool ended = false;
  intptr_t result = 0;
  intptr_t userData = 0;
  int focus = -1;  // index into controls
  DialogSession* session = nullptr;

  ControlState* find(int id);
  intptr_t send(uint32_t message, uintptr_t wParam, intptr_t lParam) { return proc(this, message, wParam, lParam); }
  void command(int id, int code) { send(kDialogCommand, (uintptr_t(uint16_t(code)) << 16) | uint16_t(id), 0); }
};

bool isButton(DialogControlKind k);
bool isInteractive(DialogControlKind k);  // takes focus: buttons and the edit box

// Shows the help file the system's way, without a dialog session.
void showSystemHelp(const std::string& path);

// Shows the dialog the system's way (posix: a form on the process's terminal)
// and runs it to its end; false when it cannot be shown (nothing was run).
bool showSystemDialog(DialogWindow& d, intptr_t ownerWindow, intptr_t param);

// Builds the control states of a new dialog (texts from the template, all unchecked).
void initDialogWindow(DialogWindow& d, const DialogLayout& layout, DialogProc proc);

// A click as the dialog manager delivers it: automatic buttons first change
// their own state, then the parent gets the command.
void clickControl(DialogWindow& d, int id);

// ---- Cells -----------------------------------------------------------------
// Four dialog units across and eight down make one character cell.  Boxes
// (group boxes, pictures, multi-line labels) cover the cells whose centres lie
// inside them; one-line controls take the row of their middle.
struct CellRect {
  int col = 0, row = 0, cols = 0, rows = 0;
};
CellRect controlCells(const DialogControl& c);
// Where each control of the layout is drawn (in template order): its cells, a
// one-line control as wide as its drawn text (check boxes and radio buttons
// with their mark), and moved right, with every control of its column in the
// same group box, where the text of a control before it on its row would
// otherwise reach it: one blank cell stays between neighbours.
std::vector<CellRect> drawnCells(const DialogLayout& l);
// Rows and columns of the form, border included; client cell (c, r) is drawn at
// grid column c, grid row r + 1 (row 0 is the caption bar).
int formCols(const DialogLayout& l);
int formRows(const DialogLayout& l);

struct Cell {
  std::string glyph = " ";
  int fg = -1, bg = -1;  // 0xRRGGBB, -1 = terminal default
  bool reverse = false, bold = false;
  bool picture = false;  // part of a bitmap control
  bool side = false;     // a frame's left or right side
};

struct Grid {
  int cols = 0, rows = 0;
  std::vector<Cell> cells;
  Grid(int c, int r) : cols(c), rows(r), cells(size_t(c) * r) {}
  Cell* at(int c, int r) { return (c < 0 || r < 0 || c >= cols || r >= rows) ? nullptr : &cells[size_t(r) * cols + c]; }
  void text(int c, int r, const std::string& s, int limitCol, bool reverse = false, bool bold = false);
  std::vector<std::string> lines() const;  // glyphs joined, trailing blanks removed
};

struct RenderStyle {
  bool utf8 = false;    // box-drawing characters and half blocks
  bool colour = false;  // pictures in colour (else a brightness ramp of ASCII)
  bool focus = false;   // mark the focused control in reverse video
};

// Draws the form; the caret column of the focused edit box (grid coordinates) is
// returned through caretCol/caretRow when they are given (-1 when none).
Grid renderForm(const DialogWindow& d, const RenderStyle& style, int* caretCol = nullptr, int* caretRow = nullptr,
                size_t editCaret = std::string::npos);

// The rows of a drawn form that a screen of `rows` rows shows: all of them when
// they fit; else empty rows go first, then rows that hold only pictures (spread
// evenly over them, so a picture is shown in fewer rows).  A row that holds a
// control's text, a frame's top or bottom or a caption is always kept, so when
// even those do not fit the result is longer than `rows` and the screen scrolls.
std::vector<int> rowsToKeep(const Grid& g, int rows);
// The grid made of the given rows, in that order.
Grid keepRows(const Grid& g, const std::vector<int>& rows);

// A framed box centred on the grid with a caption; returns the inner rectangle.
CellRect drawModalFrame(Grid& g, int cols, int rows, const std::string& caption, const RenderStyle& style);

// Wraps text to lines of at most width characters (breaking at blanks).
std::vector<std::string> wrapText(const std::string& text, int width);

}  // namespace tsr::platform
