// Reads a dialog's form off a screen of text (a terminal's captured pane or
// the form's dump) and tells what is wrong with it: a control's text missing,
// cut, shown twice, or run into a neighbour, and check marks that disagree
// with the settings.
#pragma once

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace tsrtest {

using GlyphRow = std::vector<std::string>;

// The rows as UTF-8 code points.
inline std::vector<GlyphRow> glyphRows(const std::vector<std::string>& rows) {
  std::vector<GlyphRow> out;
  for (const std::string& s : rows) {
    GlyphRow r;
    for (size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      r.push_back(s.substr(i, n));
      i += n;
    }
    out.push_back(r);
  }
  return out;
}

inline std::vector<std::string> screenRows(const std::string& screen) {
  std::vector<std::string> v;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// A blank, a frame's side or the row's end: what may stand beside a control.
inline bool separates(const GlyphRow& r, int col) {
  if (col < 0 || col >= int(r.size())) return true;
  const std::string& g = r[size_t(col)];
  return g == " " || g == "|" || g == "\u2502";
}

struct Spot {
  int row, col, end;  // the text's glyphs are [col, end)
};

// Every place where the text stands whole.
inline std::vector<Spot> spotsOf(const std::vector<GlyphRow>& rows, const std::string& text) {
  const GlyphRow t = glyphRows({text})[0];
  std::vector<Spot> out;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c + t.size() <= rows[r].size(); ++c) {
      bool same = !t.empty();
      for (size_t k = 0; same && k < t.size(); ++k) same = rows[r][c + k] == t[k];
      if (same) out.push_back({int(r), int(c), int(c + t.size())});
    }
  return out;
}

inline std::string glyphsAt(const GlyphRow& r, int from, int to) {
  std::string s;
  for (int c = std::max(0, from); c < to && c < int(r.size()); ++c) s += r[size_t(c)];
  return s;
}

// The faults of the form on the screen, one line each (none: every control of
// the template is there once, whole, apart from its neighbours, and checked
// exactly when its id is in `checked`).  Pictures and the edit box's text are
// not read here.
inline std::vector<std::string> formFaults(const std::vector<std::string>& screen, const tsr::resources::DialogTemplate& t,
                                           const std::set<int>& checked) {
  using K = tsr::resources::ControlKind;
  const std::vector<GlyphRow> rows = glyphRows(screen);
  std::vector<std::string> faults;
  auto fault = [&](const std::string& text, const std::string& what) { faults.push_back("'" + text + "': " + what); };
  for (size_t i = 0; i < t.controlCount; ++i) {
    const tsr::resources::ControlTemplate& c = t.controls[i];
    const std::string text = c.text;
    switch (c.kind) {
      case K::Bitmap:
      case K::Edit: break;
      case K::GroupBox:
        if (spotsOf(rows, " " + text + " ").size() != 1) fault(text, "caption not shown once on a frame");
        break;
      case K::Label:
      case K::CentredLabel: {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
          if (line.empty()) continue;
          int apart = 0;
          for (const Spot& s : spotsOf(rows, line))
            apart += separates(rows[size_t(s.row)], s.col - 1) && separates(rows[size_t(s.row)], s.end);
          if (apart != 1) fault(line, "shown " + std::to_string(apart) + " times apart from its neighbours");
        }
        break;
      }
      case K::PushButton:
      case K::DefPushButton: {
        // The label between the button's brackets, blanks around it.
        int shown = 0;
        for (const Spot& s : spotsOf(rows, text)) {
          const GlyphRow& r = rows[size_t(s.row)];
          int a = s.col - 1, b = s.end;
          while (a >= 0 && r[size_t(a)] == " ") --a;
          while (b < int(r.size()) && r[size_t(b)] == " ") ++b;
          if (a < 0 || b >= int(r.size())) continue;
          const bool framed = (r[size_t(a)] == "[" && r[size_t(b)] == "]") || (r[size_t(a)] == "<" && r[size_t(b)] == ">");
          shown += framed && separates(r, a - 1) && separates(r, b + 1);
        }
        if (shown != 1) fault(text, "shown " + std::to_string(shown) + " times as a button apart from its neighbours");
        break;
      }
      case K::RadioButton:
      case K::AutoRadioButton:
      case K::AutoCheckBox: {
        const bool box = c.kind == K::AutoCheckBox;
        const bool on = checked.count(c.id) != 0;
        const std::string mark = box ? (on ? "[x] " : "[ ] ") : (on ? "(*) " : "( ) ");
        const std::string other = box ? (on ? "[ ] " : "[x] ") : (on ? "( ) " : "(*) ");
        int apart = 0, wrongMark = 0;
        for (const Spot& s : spotsOf(rows, text)) {
          const GlyphRow& r = rows[size_t(s.row)];
          const std::string before = glyphsAt(r, s.col - 4, s.col);
          if (before == other) ++wrongMark;
          if (before == mark) apart += separates(r, s.col - 5) && separates(r, s.end);
        }
        if (wrongMark) fault(text, std::string("shown ") + (on ? "unchecked" : "checked"));
        else if (apart != 1) fault(text, "shown " + std::to_string(apart) + " times whole, marked and apart");
        break;
      }
    }
  }
  return faults;
}

inline std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

}  // namespace tsrtest
