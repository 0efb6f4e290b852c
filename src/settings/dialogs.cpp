// The configuration and about dialogs.  The configuration dialog edits the
// process-wide CodecSettings in place: every click changes the shared record at
// once, the typed folder takes effect on OK, and Cancel puts back the values the
// record had when the dialog opened.  It will not close while the record (at
// Cancel) or the edit box (at OK) holds no usable output folder.
#include "settings/dialogs.h"

#include <cstring>
#include <iterator>

#include "common/common.h"
#include "platform/dialog.h"
#include "platform/platform.h"
#include "resources/resources.h"
#include "tessaron/vfw.h"

namespace tsr::settings {
namespace {

// Turns the resource templates into dialog layouts and runs the two dialogs on them.
// runConfigurationDialog wraps the caller's record in a ConfigureState and passes its address
// through dialogBox; configureProc receives it with kDialogInit, keeps it as the dialog's user
// data and finds it there on later messages. The table kButtons ties control ids to record fields,
// and snapshot, restore, refresh and click handling all work from it. A click changes the record
// first, and refresh then redraws the controls from it. The ids here must equal the numbers in the
// dialog templates.
enum : int {
  kIdBlue = 1067, kIdYellow = 1068, kIdRed = 1069, kIdGreen = 1070,
  kIdFolder = 1074, kIdBrowse = 1075, kIdSystem60 = 1076, kIdSystem50 = 1077,
  kIdSelfContained = 1078, kIdNativeFrameSize = 1079, kIdMarkFidelity = 1080, kIdRotate180 = 1081,
  kIdBurnTimecode = 1082, kIdBurnSourceFile = 1083, kIdSuppressRecomp = 1084, kIdFastRender = 1085,
  kIdAutoQuality = 1086,
};

// Marker value that usableFolder rejects just as it rejects an empty folder.
constexpr const char* kMustConfigure = "Must Configure";
constexpr const char* kMustConfigureText = "Must Configure Output Folder to use Tessaron";
constexpr const char* kMustConfigureCaption = "Tessaron Codec";
constexpr const char* kBrowsePrompt = "Navigate to folder contents and click Open";
constexpr size_t kFolderChars = 255;

// Holds a member pointer rather than an address, so one constant table serves whichever record is
// being edited.
struct ButtonField {
  int id;
  Flag CodecSettings::*field;
};
// Row order also fixes the slots of ConfigureState::flags. A row whose id has no case of its own
// in configureProc is toggled as a check box, so a new check box needs a row here and a control in
// the template.
constexpr ButtonField kButtons[] = {
    {kIdBlue, &CodecSettings::blue},
    {kIdGreen, &CodecSettings::green},
    {kIdYellow, &CodecSettings::yellow},
    {kIdRed, &CodecSettings::red},
    {kIdSystem60, &CodecSettings::system60},
    {kIdSystem50, &CodecSettings::system50},
    {kIdSelfContained, &CodecSettings::selfContained},
    {kIdNativeFrameSize, &CodecSettings::nativeFrameSize},
    {kIdMarkFidelity, &CodecSettings::markFidelity},
    {kIdRotate180, &CodecSettings::rotate180},
    {kIdBurnTimecode, &CodecSettings::burnTimecode},
    {kIdBurnSourceFile, &CodecSettings::burnSourceFile},
    {kIdSuppressRecomp, &CodecSettings::suppressRecomp},
    {kIdFastRender, &CodecSettings::fastRender},
    {kIdAutoQuality, &CodecSettings::autoQuality},
};
constexpr Flag CodecSettings::*kFidelity[] = {&CodecSettings::blue, &CodecSettings::green,
                                              &CodecSettings::yellow, &CodecSettings::red};

// The record being edited and its values when the dialog opened.
struct ConfigureState {
  CodecSettings* record = nullptr;
  // One slot per kButtons row, sized from the table so that both grow together.
  int flags[sizeof kButtons / sizeof kButtons[0]] = {};
  std::string folder;
};

void takeSnapshot(ConfigureState& st) {
  for (size_t i = 0; i < std::size(kButtons); ++i) st.flags[i] = st.record->*(kButtons[i].field);
  st.folder = outputFolder(*st.record);
}

void restoreSnapshot(const ConfigureState& st) {
  for (size_t i = 0; i < std::size(kButtons); ++i) st.record->*(kButtons[i].field) = st.flags[i];
  setOutputFolder(*st.record, st.folder);
}

// Writes every button and the folder, not just the one clicked, so the mark of a radio button that
// lost its choice goes out too.
void refresh(platform::DialogWindow* d, const CodecSettings& s) {
  for (const auto& b : kButtons) platform::checkDlgButton(d, b.id, s.*(b.field) != 0);
  platform::setDlgItemText(d, kIdFolder, outputFolder(s));
}

bool usableFolder(const std::string& f) { return !f.empty() && f != kMustConfigure; }

void mustConfigure() {
  platform::dialogMessageBox(kMustConfigureText, kMustConfigureCaption, vfw::MB_OK | vfw::MB_SYSTEMMODAL);
}

// Null means that the id is no radio button or check box of the table, as for Browse, OK and
// Cancel.
const ButtonField* buttonField(int id) {
  for (const auto& b : kButtons)
    if (b.id == id) return &b;
  return nullptr;
}

// Returns 1 for a message it has dealt with and 0 for one it leaves alone.
intptr_t configureProc(platform::DialogWindow* d, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* st = reinterpret_cast<ConfigureState*>(platform::dialogUserData(d));
  switch (message) {
    case platform::kDialogInit:
      st = reinterpret_cast<ConfigureState*>(lParam);
      platform::setDialogUserData(d, lParam);
      // The snapshot has to be taken here, before a click can change the record, or Cancel would
      // have no old values to put back.
      takeSnapshot(*st);
      refresh(d, *st->record);
      return 1;  // the default control takes the focus
    case platform::kDialogClose:
      // Closing the window takes the Cancel path, with the same folder check and the same
      // restoring of the snapshot.
      return configureProc(d, platform::kDialogCommand, platform::kIdCancel, 0);
    case platform::kDialogHelp:
      platform::showHelpFile(platform::codecFolder() + resources::kHelpFile);
      return 1;
    case platform::kDialogCommand:
      break;
    default:
      return 0;
  }
  if (!st) return 0;
  CodecSettings& s = *st->record;
  const int id = platform::commandId(wParam);
  const ButtonField* b = buttonField(id);
  // Other notifications from a table button are swallowed, so that only a click changes a field.
  if (b && platform::commandCode(wParam) != platform::kNotifyClicked) return 1;
  switch (id) {
    case kIdBlue:
    case kIdGreen:
    case kIdYellow:
    case kIdRed:
      for (auto f : kFidelity) s.*f = 0;
      // b cannot be null here, because the four fidelity ids all have rows in kButtons. Clearing
      // the group first leaves exactly one choice set.
      s.*(b->field) = 1;
      refresh(d, s);
      return 1;
    case kIdSystem60:
    case kIdSystem50:
      // Both flags come from the one id, so exactly one ends up as 1: kIdSystem50 gives system60 =
      // 0 and system50 = 1.
      s.system60 = id == kIdSystem60;
      s.system50 = id == kIdSystem50;
      refresh(d, s);
      return 1;
    case kIdBrowse:
      setOutputFolder(s, browseForFolder());
      refresh(d, s);
      return 1;
    case platform::kIdOk: {
      const std::string text = platform::getDlgItemText(d, kIdFolder, kFolderChars);
      // The typed text is tested before it is stored, so a refused folder leaves the record
      // unchanged and the dialog open.
      if (!usableFolder(text)) {
        mustConfigure();
        return 1;
      }
      // Only the folder is still to be stored, since the clicks have already changed the flags.
      setOutputFolder(s, text);
      platform::endDialog(d, platform::kIdOk);
      common::logLine(" OK button pressed\n");
      return 1;
    }
    case platform::kIdCancel:
      if (!usableFolder(outputFolder(s))) {
        mustConfigure();
        return 1;
      }
      restoreSnapshot(*st);
      platform::endDialog(d, platform::kIdCancel);
      return 1;
    default:
      if (b) {  // the check boxes
        // Any nonzero value counts as set: a field holding 5 becomes 0, and the next click makes
        // it 1.
        s.*(b->field) = (s.*(b->field) != 0) ? 0 : 1;
        refresh(d, s);
        return 1;
      }
      return 0;
  }
}

// Needs no state: the id of the button pressed becomes the dialog's result, and closing the window
// counts as Cancel.
intptr_t aboutProc(platform::DialogWindow* d, uint32_t message, uintptr_t wParam, intptr_t) {
  switch (message) {
    case platform::kDialogInit: return 1;
    case platform::kDialogClose: platform::endDialog(d, platform::kIdCancel); return 1;
    case platform::kDialogHelp: platform::showHelpFile(platform::codecFolder() + resources::kHelpFile); return 1;
    case platform::kDialogCommand:
      if (platform::commandId(wParam) == platform::kIdOk || platform::commandId(wParam) == platform::kIdCancel) {
        platform::endDialog(d, platform::commandId(wParam));
        return 1;
      }
      return 0;
    default: return 0;
  }
}

// The dialog manager's view of a template, made once.
platform::DialogLayout makeLayout(const char* name) {
  // The name must be one that findDialogTemplate knows, because the result is dereferenced at
  // once.
  const resources::DialogTemplate* t = resources::findDialogTemplate(name);
  platform::DialogLayout l;
  l.name = t->name;
  l.caption = t->caption;
  l.fontName = t->fontName;
  l.pointSize = t->pointSize;
  l.width = t->width;
  l.height = t->height;
  for (size_t i = 0; i < t->controlCount; ++i) {
    const resources::ControlTemplate& c = t->controls[i];
    platform::DialogControl dc;
    dc.id = c.id;
    // The cast relies on both enumerations giving the same value to the same kind, so they must be
    // changed together.
    dc.kind = static_cast<platform::DialogControlKind>(c.kind);
    // A bitmap's text is the name of its resource, not a caption; it is used below to draw the
    // picture instead.
    dc.text = c.kind == resources::ControlKind::Bitmap ? std::string() : c.text;
    dc.x = c.x, dc.y = c.y, dc.width = c.width, dc.height = c.height;
    dc.group = c.style & resources::kGroup;
    dc.tabStop = c.style & resources::kTabStop;
    if (c.kind == resources::ControlKind::Bitmap) {
      resources::Picture p = resources::bitmapPicture(c.text);
      dc.picture.width = p.width;
      dc.picture.height = p.height;
      dc.picture.rgb = std::move(p.rgb);
    }
    l.controls.push_back(std::move(dc));
  }
  return l;
}

}  // namespace

// The first call builds both layouts, bitmaps included; later calls return the same objects, so
// the reference stays valid while the program runs. The name must not be null, as strcmp reads it.
const platform::DialogLayout& dialogLayout(const char* name) {
  static const platform::DialogLayout configure = makeLayout("CONFIGURE");
  static const platform::DialogLayout about = makeLayout("ABOUT");
  return std::strcmp(name, "ABOUT") == 0 ? about : configure;
}

int runConfigurationDialog(intptr_t ownerWindow, CodecSettings& settings) {
  ConfigureState st;
  st.record = &settings;
  // st is a local variable, so the address handed over is good only until this function returns.
  return int(
      platform::dialogBox(dialogLayout("CONFIGURE"), ownerWindow, configureProc, reinterpret_cast<intptr_t>(&st)));
}

int runAboutDialog(intptr_t ownerWindow) {
  return int(platform::dialogBox(dialogLayout("ABOUT"), ownerWindow, aboutProc, 0));
}

// The prompt is put in the file name buffer, and whatever name comes back there is cut off,
// leaving the folder.
std::string browseForFolder() {
  char buffer[256] = {};
  std::strncpy(buffer, kBrowsePrompt, sizeof buffer - 1);
  platform::getOpenFileName(buffer, sizeof buffer);
  // Cut at the last separator: what stands before it is the folder.  The
  // prompt alone (a cancelled dialog) has none and leaves nothing.
  const char sep = platform::pathSeparator();
  // Starts at the terminating zero and walks back: "c:\clips\a.avi" stops at index 8 and yields
  // "c:\clips", without the separator. With '/' as separator, "/a.avi" stops at 0, and the root
  // rule makes the result "/".
  size_t end = std::strlen(buffer);
  while (end > 0 && buffer[end] != sep) --end;
  // A file in the root of a drive-less file system keeps its root.
  if (end == 0 && buffer[0] == sep && sep == '/') end = 1;
  return std::string(buffer, end);
}

}  // namespace tsr::settings
