// The browser keys (they act on the browser screen only) and the screen
// buttons of the left half.
#include "app/console.h"
#include "app/control_values.h"
#include "link/protocol.h"

// Only the sign of the report counts: 1 or more moves the cursor down one entry, and 0 or less
// moves it up one, however large the value. Without a browser, ListFocus answers 0 and the folder
// list is used.
void Console::OnBrowse(int32_t value) {
  if (screenMode != kBrowserScreen) return;
  ui::ListView& list = ListFocus() == 1 ? playlistList : fileList;
  if (value >= 1) {
    list.SelectNext();
  } else {
    list.SelectPrevious();
  }
}

bool Console::OnBrowserButton(int side, int32_t code) {
  using namespace surface;
  if (code != kButtonBrowserOpen && code != kButtonBrowserBack && code != kButtonLoad) return false;
  // The code belongs to this group, so it is reported as handled even where it has no effect.
  if (screenMode != kBrowserScreen || !browser) return true;
  switch (code) {
    case kButtonBrowserOpen:
      // The right half's key opens whatever the folder list's cursor is on.
      if (side == 1 || ListFocus() == 0) browser->BrowseOpen();
      break;
    case kButtonBrowserBack: browser->BrowseBack(); break;
    default: {
      const bool playlist = ListFocus() == 1;
      const WideString path = playlist ? playlistList.GetSelectedPath() : browser->SelectedFilePath();
      ui::ListView& focused = playlist ? playlistList : fileList;
      ui::ListView& other = playlist ? fileList : playlistList;
      // The mark is set before LoadTrack runs and its result is not checked, so the row stays
      // marked even if the load is refused.
      focused.SetMarked(focused.GetSelection());
      other.SetMarked(-1);
      LoadTrack(side, path);
      break;
    }
  }
  return true;
}

bool Console::OnScreenButton(int side, int32_t code) {
  using namespace surface;
  if (code != kButtonWaveformScreen && code != kButtonDeckScreen && code != kButtonListSwitch) return false;
  if (side != 0) return true;  // the right half has no screen buttons
  switch (code) {
    case kButtonWaveformScreen: SetScreen(kWaveformScreen); break;
    case kButtonDeckScreen:
      // The RV720 goes straight to the deck screen. Any other model toggles: from the browser the
      // first press shows the waveform screen and the second the deck screen. On the shutdown
      // screen such a model ignores the key.
      if (model == kModelRV720) {
        SetScreen(kDeckScreen);
      } else if (screenMode == kBrowserScreen || screenMode == kDeckScreen) {
        SetScreen(kWaveformScreen);
      } else if (screenMode == kWaveformScreen) {
        SetScreen(kDeckScreen);
      }
      break;
    default:
      // The first press only opens the browser; the list in use changes only with a further press
      // there.
      if (screenMode != kBrowserScreen) {
        SetScreen(kBrowserScreen);
      } else if (browser) {
        browser->SwitchList();
      }
      break;
  }
  return true;
}
