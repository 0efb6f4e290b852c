// The dialog manager's form: control states, clicks, and the drawing of a
// dialog template into character cells.
#include <algorithm>
#include <cmath>

#include "platform/dialog_form.h"

namespace tsr::platform {

using K = DialogControlKind;

// Holds the state of one open dialog and draws it as character cells. initDialogWindow pairs each
// template control with a ControlState, clickControl changes those states before the procedure
// hears of the click, and renderForm reads them to paint a Grid. Positions go from dialog units
// through controlCells to client cells, and renderForm adds one row for the caption bar. Drawing
// follows template order, so a later control overwrites the cells of an earlier one. The states
// point into the DialogLayout, which must therefore stay alive and unchanged while the dialog is
// open.
ControlState* DialogWindow::find(int id) {
  if (id < 0) return nullptr;
  for (auto& c : controls)
    if (c.control->id == id) return &c;
  return nullptr;
}

bool isButton(K k) {
  return k == K::PushButton || k == K::DefPushButton || k == K::RadioButton || k == K::AutoRadioButton ||
         k == K::AutoCheckBox;
}
bool isInteractive(K k) { return isButton(k) || k == K::Edit; }

// Fills in the layout, procedure, controls and focus; ended, result, userData and session keep
// what the DialogWindow already held, so it is meant for a fresh one.
void initDialogWindow(DialogWindow& d, const DialogLayout& layout, DialogProc proc) {
  d.layout = &layout;
  d.proc = proc;
  d.controls.clear();
  for (const auto& c : layout.controls) {
    ControlState s;
    s.control = &c;
    // An edit box starts empty even when its template carries a text; the procedure fills it,
    // usually while handling the init message.
    if (c.kind == K::Edit) s.text.clear();
    else s.text = c.text;
    d.controls.push_back(std::move(s));
  }
  // Focus goes to the first interactive control with a tab stop and stays -1 when the template has
  // none.
  d.focus = -1;
  for (size_t i = 0; i < d.controls.size(); ++i)
    if (isInteractive(d.controls[i].control->kind) && d.controls[i].control->tabStop) {
      d.focus = int(i);
      break;
    }
}

// The new check state is stored before the command is sent, so a procedure that calls
// isDlgButtonChecked in its handler sees the state after the click. Plain RadioButton controls are
// left alone here; their procedure has to set them.
void clickControl(DialogWindow& d, int id) {
  ControlState* s = d.find(id);
  if (s && s->control->kind == K::AutoCheckBox) s->checked = s->checked ? 0 : 1;
  if (s && s->control->kind == K::AutoRadioButton) {
    // The automatic radios of the group: back to the group's start, on to its end.
    size_t i = size_t(s - d.controls.data());
    // A group runs from a control with the group flag up to the next one that has it. With flags
    // at indexes 2 and 6, a click on index 4 walks back to 2, clears the automatic radios in 2 to
    // 5 and then checks 4. Without a flag before it, the group starts at index 0.
    size_t first = i;
    while (first > 0 && !d.controls[first].control->group) --first;
    for (size_t j = first; j < d.controls.size(); ++j) {
      if (j > first && d.controls[j].control->group) break;
      if (d.controls[j].control->kind == K::AutoRadioButton) d.controls[j].checked = 0;
    }
    s->checked = 1;
  }
  // Sent even when no control has this id, because OK and Cancel commands may reach a dialog that
  // has no such buttons.
  d.command(id, kNotifyClicked);
}

// ---- Cells -------------------------------------------------------------------
namespace {
bool oneLine(const DialogControl& c) {
  switch (c.kind) {
    case K::GroupBox:
    case K::Bitmap: return false;
    case K::Label:
    // A label up to 16 units high, two cell rows, still counts as one line and is placed by its
    // middle.
    case K::CentredLabel: return c.height <= 16;
    default: return true;
  }
}
}  // namespace

// Adding 2 before dividing by 4, or 4 before dividing by 8, rounds an edge to the nearest cell.
// With x 7 and width 50 the left edge is 9 / 4 = 2 and the right edge 59 / 4 = 14, giving 12
// columns from column 2. Rounding both edges, not the width, lets controls that touch in dialog
// units also touch in cells.
CellRect controlCells(const DialogControl& c) {
  CellRect r;
  r.col = (c.x + 2) / 4;
  r.cols = std::max(1, (c.x + c.width + 2) / 4 - r.col);
  if (oneLine(c)) {
    // This is the middle, y + height / 2, divided by 8 with the halves kept: y 20 and height 14
    // give 54 / 16 = row 3.
    r.row = (2 * c.y + c.height) / 16;
    r.rows = 1;
  } else {
    r.row = (c.y + 4) / 8;
    r.rows = std::max(1, (c.y + c.height + 4) / 8 - r.row);
  }
  return r;
}

// The right border takes the form's last dialog units (no control reaches
// them), so a 324-unit dialog fits an 80-column terminal.
int formCols(const DialogLayout& l) { return (l.width - 2) / 4; }
// The two extra rows are the caption bar and the bottom border.
int formRows(const DialogLayout& l) { return (l.height + 4) / 8 + 2; }

namespace {
// UTF-8 code points of s.
std::vector<std::string> glyphs(const std::string& s) {
  // The lead byte alone gives the length; continuation bytes are not checked, and a stray one
  // becomes a glyph of its own.
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
    // A sequence cut off by the end of the string is shortened to the bytes that are left.
    n = std::min(n, s.size() - i);
    std::string g = s.substr(i, n);
    // Control characters become "?" since a raw tab or escape would move the terminal's cursor and
    // break the grid.
    if (n == 1 && (b < 0x20 || b == 0x7F)) g = "?";
    out.push_back(g);
    i += n;
  }
  return out;
}
}  // namespace

// limitCol is the last column that may be written, not one past it. The column advances even where
// at() returns null, so text that starts left of the grid is clipped without shifting. Cell
// colours are kept.
void Grid::text(int c, int r, const std::string& s, int limitCol, bool reverse, bool bold) {
  for (const auto& g : glyphs(s)) {
    if (c > limitCol) break;
    if (Cell* cell = at(c, r)) {
      cell->glyph = g;
      cell->reverse = reverse;
      cell->bold = bold;
    }
    ++c;
  }
}

std::vector<std::string> Grid::lines() const {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    for (int c = 0; c < cols; ++c) line += cells[size_t(r) * cols + c].glyph;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Blank rows are kept as empty strings, so an index in the result equals the grid row.
    out.push_back(line);
  }
  return out;
}

// Width must be at least 1, or the loop that splits long words would never shorten them. "hello
// big world" at width 9 gives "hello big" and "world". An empty text gives one empty line, and so
// does the part after a final new line.
std::vector<std::string> wrapText(const std::string& text, int width) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t j = para.find(' ', i);
      std::string word = para.substr(i, j == std::string::npos ? std::string::npos : j - i);
      // A word longer than the line is cut into full-width pieces; what remains opens the next
      // line and can be joined by later words.
      while (int(word.size()) > width) {
        if (!line.empty()) out.push_back(line), line.clear();
        out.push_back(word.substr(0, width));
        word = word.substr(width);
      }
      if (!line.empty() && int(line.size() + 1 + word.size()) > width) out.push_back(line), line.clear();
      if (!line.empty()) line += ' ';
      line += word;
      i = j == std::string::npos ? para.size() : j + 1;
    }
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

struct Box {
  const char *h, *v, *tl, *tr, *bl, *br;
};
Box boxChars(bool utf8) {
  if (utf8) return {"\u2500", "\u2502", "\u250C", "\u2510", "\u2514", "\u2518"};
  return {"-", "|", "+", "+", "+", "+"};
}

void frame(Grid& g, int col, int row, int cols, int rows, const std::string& caption, bool utf8) {
  const Box b = boxChars(utf8);
  for (int c = col; c < col + cols; ++c) {
    if (Cell* t = g.at(c, row)) t->glyph = b.h;
    if (Cell* t = g.at(c, row + rows - 1)) t->glyph = b.h;
  }
  for (int r = row; r < row + rows; ++r) {
    if (Cell* t = g.at(col, r)) t->glyph = b.v;
    if (Cell* t = g.at(col + cols - 1, r)) t->glyph = b.v;
  }
  // Corners come after the edges because both edge loops also write the corner cells.
  if (Cell* t = g.at(col, row)) t->glyph = b.tl;
  if (Cell* t = g.at(col + cols - 1, row)) t->glyph = b.tr;
  if (Cell* t = g.at(col, row + rows - 1)) t->glyph = b.bl;
  if (Cell* t = g.at(col + cols - 1, row + rows - 1)) t->glyph = b.br;
  // The caption may use columns col + 2 to col + cols - 3, which leaves a corner and one border
  // cell at either end.
  if (!caption.empty()) g.text(col + 2, row, " " + caption + " ", col + cols - 3);
}

int luminance(int rgb) {
  return (299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) + 114 * (rgb & 0xFF)) / 1000;
}

// Mean colour of the picture over the source rectangle [x0, x1) x [y0, y1).
int meanColour(const DialogPicture& p, double x0, double x1, double y0, double y1) {
  // At least one source pixel is taken in each direction, so a picture smaller than its cells is
  // still sampled. The range 2.5 to 3.2 covers pixels 2 and 3.
  int xa = int(x0), xb = std::max(xa + 1, int(std::ceil(x1))), ya = int(y0), yb = std::max(ya + 1, int(std::ceil(y1)));
  xb = std::min(xb, p.width);
  yb = std::min(yb, p.height);
  long sum[3] = {0, 0, 0}, n = 0;
  for (int y = ya; y < yb; ++y)
    for (int x = xa; x < xb; ++x) {
      const uint8_t* q = &p.rgb[(size_t(y) * p.width + x) * 3];
      sum[0] += q[0], sum[1] += q[1], sum[2] += q[2], ++n;
    }
  if (!n) return 0;
  return int((sum[0] / n) << 16 | (sum[1] / n) << 8 | (sum[2] / n));
}

void drawPicture(Grid& g, const CellRect& r, int gridRowOffset, const DialogPicture& p, const RenderStyle& st) {
  if (p.width <= 0 || p.height <= 0 || p.rgb.size() < size_t(p.width) * p.height * 3) return;
  static const char kRamp[] = " .:-=+*#%@";
  // With colour and UTF-8 a cell shows two pixels, one above the other: the upper half block is
  // painted in the foreground colour and the background shows below it.
  const int sub = st.colour && st.utf8 ? 2 : 1;
  const double sx = double(p.width) / r.cols, sy = double(p.height) / (r.rows * sub);
  for (int row = 0; row < r.rows; ++row)
    for (int col = 0; col < r.cols; ++col) {
      Cell* cell = g.at(r.col + col, r.row + row + gridRowOffset);
      if (!cell) continue;
      const double x0 = col * sx, x1 = (col + 1) * sx;
      if (st.colour) {
        const int top = meanColour(p, x0, x1, row * sub * sy, (row * sub + 1) * sy);
        if (sub == 2) {
          const int bottom = meanColour(p, x0, x1, (row * 2 + 1) * sy, (row * 2 + 2) * sy);
          cell->glyph = "\u2580";
          cell->fg = top;
          cell->bg = bottom;
        } else {
          cell->glyph = " ";
          cell->bg = top;
        }
      } else {
        const int c = meanColour(p, x0, x1, row * sy, (row + 1) * sy);
        // Luminance is 0 to 255, so the index is 0 to 9: 255 * 10 / 256 = 9 picks "@", and 128
        // gives 5, "+".
        cell->glyph = std::string(1, kRamp[luminance(c) * 10 / 256]);
      }
    }
}

// The column up to which a control's text may run: its own cells, then on into
// free cells, stopping before the next control of the same rows and inside the
// group box or form that holds it.
int textLimit(const DialogWindow& d, size_t index, const CellRect& r) {
  // The last form column is the border, so free text ends one column before it.
  int limit = formCols(*d.layout) - 2;
  for (size_t j = 0; j < d.controls.size(); ++j) {
    if (j == index) continue;
    const DialogControl& o = *d.controls[j].control;
    const CellRect q = controlCells(o);
    const bool rowsMeet = q.row <= r.row && r.row < q.row + q.rows;
    if (!rowsMeet) continue;
    if (o.kind == K::GroupBox) {
      // A group box limits the text only when the text starts inside its borders; one further
      // along the row is not treated as a neighbour.
      if (q.col < r.col && r.col < q.col + q.cols - 1) limit = std::min(limit, q.col + q.cols - 2);
      continue;
    }
    if (q.col > r.col) limit = std::min(limit, q.col - 1);
  }
  // The control's own cells are granted even when a neighbour overlaps them.
  return std::max(limit, r.col + r.cols - 1);
}

}  // namespace

Grid renderForm(const DialogWindow& d, const RenderStyle& st, int* caretCol, int* caretRow, size_t editCaret) {
  const DialogLayout& l = *d.layout;
  Grid g(formCols(l), formRows(l));
  if (caretCol) *caretCol = -1;
  if (caretRow) *caretRow = -1;
  frame(g, 0, 0, g.cols, g.rows, l.caption, st.utf8);
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const ControlState& s = d.controls[i];
    const DialogControl& c = *s.control;
    CellRect r = controlCells(c);
    const int row = r.row + 1;
    const bool focused = st.focus && int(i) == d.focus;
    const int limit = textLimit(d, i, r);
    switch (c.kind) {
      case K::GroupBox: frame(g, r.col, row, r.cols, r.rows, s.text, st.utf8); break;
      case K::Bitmap: drawPicture(g, r, 1, c.picture, st); break;
      case K::Label: g.text(r.col, row, s.text, limit); break;
      case K::CentredLabel: {
        auto lines = wrapText(s.text, r.cols);
        // Fewer lines than rows are centred vertically: 2 lines in 4 rows start one row down.
        // Lines beyond the last row are dropped.
        int top = row + std::max(0, (r.rows - int(lines.size())) / 2);
        for (size_t k = 0; k < lines.size() && int(k) < r.rows; ++k)
          g.text(r.col + std::max(0, (r.cols - int(lines[k].size())) / 2), top + int(k), lines[k], r.col + r.cols - 1);
        break;
      }
      case K::Edit: {
        const int inner = std::max(1, r.cols - 2);
        const auto gl = glyphs(s.text);
        size_t caret = std::min(editCaret == std::string::npos ? gl.size() : editCaret, gl.size());
        size_t first = 0;
        // Scrolls a long text so that the caret stays in the last inner cell: with 10 inner cells
        // and the caret at 12, first is 3 and the caret lands at offset 9.
        if (focused && caret >= size_t(inner)) first = caret - inner + 1;
        std::string shown;
        for (size_t k = first; k < gl.size() && k < first + inner; ++k) shown += gl[k];
        g.text(r.col, row, "[", r.col);
        // The whole field is filled before the text is drawn, so the focused box is in reverse
        // video over its full width and not just under its letters.
        for (int k = 0; k < inner; ++k)
          if (Cell* cell = g.at(r.col + 1 + k, row)) cell->reverse = focused, cell->glyph = st.utf8 && !focused ? "\u00B7" : " ";
        g.text(r.col + 1, row, shown, r.col + inner, focused);
        g.text(r.col + r.cols - 1, row, "]", r.col + r.cols - 1);
        if (focused && caretCol) {
          *caretCol = r.col + 1 + int(caret - first);
          *caretRow = row;
        }
        break;
      }
      case K::PushButton:
      case K::DefPushButton: {
        const bool def = c.kind == K::DefPushButton;
        std::string label = s.text;
        const int inner = std::max(0, r.cols - 2);
        if (int(label.size()) > inner) label = label.substr(0, inner);
        // An odd leftover blank goes to the right: "Cancel" in 9 inner cells gets 1 before and 2
        // after.
        const int pad = (inner - int(label.size())) / 2;
        std::string body = std::string(def ? "<" : "[") + std::string(pad, ' ') + label +
                           std::string(inner - pad - label.size(), ' ') + (def ? ">" : "]");
        g.text(r.col, row, body, r.col + r.cols - 1, focused, def);
        break;
      }
      case K::RadioButton:
      case K::AutoRadioButton:
        g.text(r.col, row, std::string(s.checked ? "(*) " : "( ) ") + s.text, limit);
        // Draws the mark a second time so that it alone is reversed, not the label beside it.
        if (focused) g.text(r.col, row, s.checked ? "(*)" : "( )", limit, true);
        break;
      case K::AutoCheckBox:
        g.text(r.col, row, std::string(s.checked ? "[x] " : "[ ] ") + s.text, limit);
        if (focused) g.text(r.col, row, s.checked ? "[x]" : "[ ]", limit, true);
        break;
    }
  }
  return g;
}

// The size includes the border and is cut down to the grid. A 40-column box on an 80-column grid
// starts at column 20, and the returned inner area starts at 21 and is 38 wide. Call it after
// renderForm, as it overwrites the cells beneath.
CellRect drawModalFrame(Grid& g, int cols, int rows, const std::string& caption, const RenderStyle& st) {
  cols = std::min(cols, g.cols);
  rows = std::min(rows, g.rows);
  const int col = (g.cols - cols) / 2, row = (g.rows - rows) / 2;
  // The box and a blank margin around it.
  for (int r = row - 1; r < row + rows + 1; ++r)
    for (int c = col - 1; c < col + cols + 1; ++c)
      if (Cell* cell = g.at(c, r)) *cell = Cell();
  frame(g, col, row, cols, rows, caption, st.utf8);
  return {col + 1, row + 1, cols - 2, rows - 2};
}

}  // namespace tsr::platform
