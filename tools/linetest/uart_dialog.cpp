/*
 * Builds the GTK window from the control template and connects its buttons to opening, closing,
 * sending and clearing. Opening creates the port and then a receive thread that reads from it.
 * Received bytes go from that thread into the inbox, which hands them to ShowReceived on the UI
 * thread, the one place that adds them to the receive area. The thread must end before the port is
 * destroyed, and both the close button and the destructor keep that order.
 */
#include "tools/linetest/uart_dialog.h"

#include <string>
#include <utility>
#include <vector>

#include "tools/linetest/dialog_layout.h"
#include "tools/linetest/line_text.h"

namespace linetest {
namespace {

// What the user is told, with one OK button each.
constexpr char kCannotOpen[] = "无法打开端口或端口已打开!请检查是否已被占用.";
constexpr char kCannotConfigure[] = "无法按当前参数配置端口，请检查参数!";
constexpr char kCannotSetTimeouts[] = "无法设置超时参数!";
constexpr char kNoReceiveThread[] = "创建接收线程失败!";
constexpr char kNotOpen[] = "串口未打开!";
constexpr char kOpenedBefore[] = "打开";  // then the device name
constexpr char kOpenedAfter[] = "成功!";
constexpr char kMessageCaption[] = "linetest";

// Read time-outs: a read ends 100 ms after the last byte, or after 100 ms
// plus 1 ms per byte asked for when nothing comes.
constexpr ReadTimeouts kReceiveTimeouts{100, 1, 100};

// The widget name doubles as the CSS id in DialogCss, so the rules match only this window although
// they are installed for the whole screen.
constexpr char kWindowName[] = "linetest-dialog";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Classic dialog controls are compact: a button or a closed list is one
// text line with a thin frame. The theme's paddings and minimum sizes would
// not fit the template's rectangles, so they are trimmed for this window.
std::string DialogCss() {
  const std::string scope = std::string("#") + kWindowName;
  const std::string rules[] = {
      ", " + scope + " * { font-family: " + kDialogFontFamily + "; font-size: " + std::to_string(kDialogFontPoints) +
          "pt; }",
      " button { min-height: 0; min-width: 0; padding: 0 2px; }",
      " combobox button { padding: 0 1px 0 3px; }",
      " combobox arrow { min-width: 12px; min-height: 12px; }",
      " scrollbar slider { min-width: 6px; min-height: 12px; }",
      " frame > label { margin: 0 2px; }",
  };
  std::string css;
  // The first rule starts with a comma, so with the prefix it reads "#linetest-dialog,
  // #linetest-dialog * {...}" and covers the window itself as well as everything in it.
  for (const std::string& rule : rules) css += scope + rule + "\n";
  return css;
}

// Measures the dialog font: the pixel width of the 52 letters in kAlphabet, and the line height as
// ascent plus descent. Build converts the client area and every control with the result, so the
// layout scales with the font.
BaseUnits MeasureBaseUnits(GtkWidget* widget) {
  PangoContext* context = gtk_widget_create_pango_context(widget);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, kDialogFontFamily);
  pango_font_description_set_size(font, kDialogFontPoints * PANGO_SCALE);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, kAlphabet, -1);
  int alphabetWidth = 0;
  pango_layout_get_pixel_size(layout, &alphabetWidth, nullptr);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  const int height = PANGO_PIXELS(pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics));
  pango_font_metrics_unref(metrics);
  g_object_unref(layout);
  pango_font_description_free(font);
  g_object_unref(context);
  return BaseUnitsOf(alphabetWidth, height);
}

// Returns the scroller, which is what gets placed and sized, and passes the view inside it back
// through *view so that the caller can reach its buffer.
GtkWidget* NewTextArea(bool editable, GtkTextView** view) {
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // There is no sideways scrolling, so long lines depend on the wrap mode set below.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  *view = GTK_TEXT_VIEW(gtk_text_view_new());
  gtk_text_view_set_wrap_mode(*view, GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(*view, editable);
  gtk_text_view_set_cursor_visible(*view, editable);
  gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(*view));
  return scroller;
}

// Connects a button's click to a handler of the dialog.
template <void (UartDialog::*Handler)()>
void OnClicked(GtkButton*, gpointer dialog) {
  (static_cast<UartDialog*>(dialog)->*Handler)();
}

std::string AllText(GtkTextBuffer* buffer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  // The returned text is newly allocated and must be freed here; TRUE includes invisible text as
  // well.
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string copy(text);
  g_free(text);
  return copy;
}

}  // namespace

UartDialog::UartDialog(PortMap ports)
    : ports_(std::move(ports)), inbox_([this](const uint8_t* bytes, size_t count) { ShowReceived(bytes, count); }) {
  // Build creates the lists, buttons and buffers that InitDialog then fills, so it has to run
  // first.
  Build();
  InitDialog();
}

UartDialog::~UartDialog() {
  // The dialog may be closed with the port open: end the thread and free the
  // device rather than leave both to the program's exit.
  if (receiver_) receiver_->Stop();
  // Destroys the port the receive thread reads from, hence the stop above. Bytes still waiting in
  // the inbox are not shown on this path.
  ClosePort();
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void UartDialog::Run() {
  gtk_widget_show_all(window_);
  gtk_main();
}

void UartDialog::Build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, kWindowName);
  gtk_window_set_title(GTK_WINDOW(window_), kCaption);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     gtk_main_quit();
                     return TRUE;  // the dialog object destroys the window
                   }),
                   nullptr);
  // Escape closes the dialog, as it does any dialog.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* key, gpointer) -> gboolean {
                     if (key->keyval != GDK_KEY_Escape) return FALSE;
                     // This raises a delete-event, so Escape ends the main loop through the
                     // handler above.
                     gtk_window_close(GTK_WINDOW(w));
                     return TRUE;
                   }),
                   nullptr);

  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = DialogCss();
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  // Application priority outranks the theme's rules. The screen holds its own reference to the
  // provider, so the local one can be released.
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window_), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  const BaseUnits base = MeasureBaseUnits(window_);
  GtkWidget* fixed = gtk_fixed_new();
  const Rect client = ToPixels(kDialogUnits, base);
  gtk_widget_set_size_request(fixed, client.width, client.height);
  gtk_container_add(GTK_CONTAINER(window_), fixed);

  for (const ControlTemplate& control : DialogControls()) {
    Rect units = control.units;
    GtkWidget* widget = nullptr;
    GtkTextView* view = nullptr;
    switch (control.kind) {
      case ControlKind::kGroupBox: widget = gtk_frame_new(control.text); break;
      case ControlKind::kLabel:
        widget = gtk_label_new(control.text);
        gtk_label_set_xalign(GTK_LABEL(widget), 0);
        gtk_label_set_yalign(GTK_LABEL(widget), 0);
        break;
      case ControlKind::kDropDown:
        widget = gtk_combo_box_text_new();
        // A closed list uses this height instead of the template's. It is in dialog units, so it
        // must be set before ToPixels runs.
        units.height = kDropDownClosedUnits;
        break;
      case ControlKind::kButton: widget = gtk_button_new_with_label(control.text); break;
      case ControlKind::kReceiveEdit:
        widget = NewTextArea(false, &view);
        receiveView_ = view;
        receiveText_ = gtk_text_view_get_buffer(view);
        break;
      case ControlKind::kSendEdit:
        widget = NewTextArea(true, &view);
        sendText_ = gtk_text_view_get_buffer(view);
        break;
    }
    const Rect px = ToPixels(units, base);
    gtk_widget_set_size_request(widget, px.width, px.height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, px.x, px.y);

    switch (control.id) {
      case kPortListId:
      case kBaudListId:
      case kDataBitsListId:
      case kStopBitsListId:
      case kParityListId:
        // The five list ids must be consecutive and in SettingList order: the offset from
        // kPortListId is the index InitDialog casts to SettingList and ReadSelection stores under.
        // An id out of order would fill a list with another one's entries.
        settingLists_[static_cast<size_t>(control.id - kPortListId)] = GTK_COMBO_BOX_TEXT(widget);
        break;
      case kOpenButtonId:
        openButton_ = widget;
        g_signal_connect(widget, "clicked", G_CALLBACK(&OnClicked<&UartDialog::OnOpenPort>), this);
        break;
      case kCloseButtonId:
        closeButton_ = widget;
        g_signal_connect(widget, "clicked", G_CALLBACK(&OnClicked<&UartDialog::OnClosePort>), this);
        break;
      case kSendButtonId: g_signal_connect(widget, "clicked", G_CALLBACK(&OnClicked<&UartDialog::OnSend>), this); break;
      case kClearSendButtonId:
        g_signal_connect(widget, "clicked", G_CALLBACK(&OnClicked<&UartDialog::OnClearSend>), this);
        break;
      case kClearReceiveButtonId:
        g_signal_connect(widget, "clicked", G_CALLBACK(&OnClicked<&UartDialog::OnClearReceive>), this);
        break;
      default: break;
    }
  }
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(receiveText_, &end);
  // FALSE gives the mark right gravity: text inserted at its position lands before it, so it stays
  // at the end of the buffer.
  receiveEnd_ = gtk_text_buffer_create_mark(receiveText_, nullptr, &end, FALSE);
}

void UartDialog::InitDialog() {
  const Selection initial = InitialSelection();
  for (size_t list = 0; list < settingLists_.size(); ++list) {
    for (const std::string& entry : ListEntries(static_cast<SettingList>(list))) {
      gtk_combo_box_text_append_text(settingLists_[list], entry.c_str());
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(settingLists_[list]), initial[list]);
  }
  gtk_widget_set_sensitive(closeButton_, FALSE);
  gtk_text_buffer_set_text(receiveText_, "", 0);
}

Selection UartDialog::ReadSelection() const {
  Selection selection{};
  for (size_t list = 0; list < settingLists_.size(); ++list) {
    // GTK gives -1 when no entry is active; PortName and SettingsOf rely on InitDialog having
    // selected one in every list.
    selection[list] = gtk_combo_box_get_active(GTK_COMBO_BOX(settingLists_[list]));
  }
  return selection;
}

// Opens, configures, sets the time-outs, purges and starts the reader, in that order. A failing
// step shows its message and returns with no port held and the buttons unchanged, so the user can
// alter the settings and try again.
void UartDialog::OnOpenPort() {
  const Selection selection = ReadSelection();
  const std::string name = PortName(selection);
  port_ = LinePort::Open(ports_.HostPath(name));
  if (!port_) {
    MessageBox(kCannotOpen);
    return;
  }
  lineSettings_ = SettingsOf(selection);
  if (!port_->Configure(lineSettings_)) {
    MessageBox(kCannotConfigure);
    ClosePort();
    return;
  }
  if (!port_->SetReadTimeouts(kReceiveTimeouts)) {
    MessageBox(kCannotSetTimeouts);
    ClosePort();
    return;
  }
  // Drops bytes queued before the new settings applied. It comes before the reader starts, so
  // nothing stale reaches the receive area.
  port_->Purge();
  // The sink runs on the receive thread and therefore only posts to the inbox.
  receiver_ = ReceiveThread::Start(*port_, [this](const uint8_t* bytes, size_t count) { inbox_.Post(bytes, count); });
  if (!receiver_) {
    // A port left open with no reader and no enabled close button could be
    // freed only by quitting: close it.
    MessageBox(kNoReceiveThread);
    ClosePort();
    return;
  }
  // The buttons swap only once the reader runs, and from then on a second open cannot replace the
  // port it is using.
  gtk_widget_set_sensitive(openButton_, FALSE);
  gtk_widget_set_sensitive(closeButton_, TRUE);
  // The message box runs its own main loop, so received text already appears while it is open.
  MessageBox(kOpenedBefore + name + kOpenedAfter);
}

// The order matters: Stop joins the thread, so no Post can follow the flush and nothing uses the
// port when ClosePort destroys it. This also works after a failed read has ended the thread, since
// receiver_ is still set and Stop merely joins.
void UartDialog::OnClosePort() {
  if (receiver_) {
    receiver_->Stop();
    receiver_.reset();
    inbox_.Flush();  // what was read before the stop still shows
  }
  gtk_widget_set_sensitive(openButton_, TRUE);
  gtk_widget_set_sensitive(closeButton_, FALSE);
  ClosePort();
}

void UartDialog::ClosePort() {
  if (!port_) return;
  // Output still queued is discarded too, so unsent text does not go out after a close.
  port_->Purge();
  port_.reset();
}

void UartDialog::OnSend() {
  if (!port_) {
    MessageBox(kNotOpen);
    return;
  }
  const std::vector<uint8_t> bytes = EncodeForSend(AllText(sendText_));
  // Runs on the UI thread while the receive thread may be reading, a pairing LinePort permits.
  port_->Write(bytes.data(), bytes.size());
}

void UartDialog::OnClearSend() { gtk_text_buffer_set_text(sendText_, "", 0); }

// Marks survive the deletion, so receiveEnd_ stays usable for the next delivery.
void UartDialog::OnClearReceive() { gtk_text_buffer_set_text(receiveText_, "", 0); }

void UartDialog::ShowReceived(const uint8_t* bytes, size_t count) {
  std::string text;
  AppendReceived(bytes, count, &text);
  if (text.empty()) return;
  // Follow the newest text unless the user has scrolled back to read.
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(receiveView_));
  // Tested before the insert, because new lines raise the upper bound and a view at the end would
  // then look scrolled back. The 1 pixel of slack absorbs fractional positions.
  const bool following =
      gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >= gtk_adjustment_get_upper(scroll) - 1;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(receiveText_, &end);
  gtk_text_buffer_insert(receiveText_, &end, text.data(), static_cast<int>(text.size()));
  // Counts characters, as iterator offsets do, not bytes: "é" counts once though it takes two
  // bytes. The trim follows the insert, so one large delivery is cut as well.
  if (const size_t drop = ExcessReceived(static_cast<size_t>(gtk_text_buffer_get_char_count(receiveText_)))) {
    GtkTextIter start;
    GtkTextIter cut;
    gtk_text_buffer_get_start_iter(receiveText_, &start);
    gtk_text_buffer_get_iter_at_offset(receiveText_, &cut, static_cast<int>(drop));
    gtk_text_buffer_delete(receiveText_, &start, &cut);
  }
  // Uses the mark because changing the buffer invalidates iterators, while a mark keeps its place.
  if (following) gtk_text_view_scroll_mark_onscreen(receiveView_, receiveEnd_);
}

void UartDialog::MessageBox(const std::string& text) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK,
                                          "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kMessageCaption);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace linetest
