// The browser screen (screen 3) and the status line of start-up and shutdown.
// Thread: UI thread only (the folder list is also filled by the scan threads,
// under its own lock).
#pragma once

#include "ui/list_view.h"
#include "ui/widget.h"

struct BrowserScreen {
  ui::ListView fileList;      // the folder's contents
  ui::ListView playlistList;  // the open playlist's tracks
  ui::Widget explorerButton;  // lit while the folder list is in use
  ui::Widget playlistButton;  // lit while the playlist list is in use
  ui::Widget pathLabel;       // browse path, or the playlist's name
  ui::Widget statusLine;      // start-up and shutdown texts (ShowStatus)
};
