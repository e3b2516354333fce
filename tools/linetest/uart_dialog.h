// The serial test dialog (GTK 3): pick a port and its line settings, open
// it, watch what arrives, send typed text. The controls and their places come
// from the template in dialog_layout.h, the lists from line_settings.h.
//
// Every handler and every widget belong to the UI thread (GTK's main loop).
// The receive thread only reads the port; its bytes reach the receive area
// through a MainLoopInbox.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <string>

#include "tools/linetest/line_port.h"
#include "tools/linetest/line_settings.h"
#include "tools/linetest/main_loop_inbox.h"
#include "tools/linetest/port_map.h"
#include "tools/linetest/receive_thread.h"

namespace linetest {

class UartDialog {
 public:
  // Pre: GTK is initialised.
  explicit UartDialog(PortMap ports);
  // Stops the receive thread and closes the port if still open.
  ~UartDialog();
  UartDialog(const UartDialog&) = delete;
  UartDialog& operator=(const UartDialog&) = delete;

  // Shows the dialog and returns when it is closed.
  void Run();

 private:
  void Build();
  void InitDialog();

  // The button handlers.
  void OnOpenPort();
  void OnClosePort();
  void OnSend();
  void OnClearSend();
  void OnClearReceive();

  Selection ReadSelection() const;
  void ClosePort();
  void ShowReceived(const uint8_t* bytes, size_t count);
  void MessageBox(const std::string& text);

  PortMap ports_;
  GtkWidget* window_ = nullptr;
  std::array<GtkComboBoxText*, kSettingListCount> settingLists_{};  // port, baud, data, stop, parity
  GtkTextView* receiveView_ = nullptr;
  GtkTextBuffer* receiveText_ = nullptr;
  GtkTextMark* receiveEnd_ = nullptr;
  GtkTextBuffer* sendText_ = nullptr;
  GtkWidget* openButton_ = nullptr;
  GtkWidget* closeButton_ = nullptr;

  std::unique_ptr<LinePort> port_;  // null while closed
  LineSettings lineSettings_;
  MainLoopInbox inbox_;
  std::unique_ptr<ReceiveThread> receiver_;  // holds the stop event; null while closed
};

}  // namespace linetest
