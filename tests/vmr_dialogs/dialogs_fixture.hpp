// What the gateway dialogs' tests share: the rooms view as the program runs it (the device
// I/O layer's GUI sink) with a simulated cube on a loopback address of the test's own, and
// readers of the texts that dialogs and message boxes show.
#pragma once

#include <filesystem>

#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"

namespace dialogs_test {

using namespace io_test;

inline constexpr rf_address cube_rf{0x0A0B0C};

// The texts of the labels and text views in `widget`.
inline void collect_labels(GtkWidget* widget, std::vector<std::string>& texts) {
  if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_TEXT_VIEW(widget)) {  // the text of a message box
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    texts.emplace_back(text);
    g_free(text);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) {
      collect_labels(GTK_WIDGET(item->data), texts);
    }
    g_list_free(children);
  }
}

inline std::vector<std::string> labels(GtkWidget* widget) {
  std::vector<std::string> texts;
  collect_labels(widget, texts);
  return texts;
}

// The label texts of every top-level window titled `title`.
inline std::vector<std::string> window_labels(const char* title) {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* name = gtk_window_get_title(GTK_WINDOW(item->data));
    if (name != nullptr && std::string_view(name) == title) {
      collect_labels(GTK_WIDGET(item->data), texts);
    }
  }
  g_list_free(windows);
  return texts;
}

inline bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// The rooms view as the program runs it, the device I/O layer's GUI sink.
class rooms_fixture : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    g_object_ref_sink(rooms_->get_widget());
    gtk_widget_show_all(rooms_->get_widget());
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(rooms_->get_widget());
    g_object_unref(rooms_->get_widget());
    worker_fixture::TearDown();
  }
  // A connected simulated cube whose rooms, devices and server list the view shows.
  void connect(const std::string& host, const std::string& servers) {
    std::string scenario = two_rooms;
    scenario.insert(scenario.rfind('}'), R"(, "ntp": )" + servers);
    cube_ = simulated_cube(trace_.dir(), host, scenario);
    vmr_io::add_manually(host);
    ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
    ASSERT_TRUE(pump_until([&] {
      return rooms_->find(rf_address(0x0A0003)).stamp != 0 && rooms_->ntp_servers.contains(cube_rf);
    }));
  }
  void select(rf_address address) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row = rooms_->find(address);
    ASSERT_NE(row.stamp, 0);
    gtk_tree_selection_select_iter(selection, &row);
  }
  void system_config(const std::string& file, const std::string& text) {
    std::filesystem::create_directories((root_.path() / file).parent_path());
    test_support::write_file(root_.path() / file, text);
  }
  // Keeps `dialog` in dialog_ until it is destroyed.
  GtkDialog* watch(GtkDialog* dialog) {
    dialog_ = dialog;
    if (dialog_ != nullptr) g_object_add_weak_pointer(G_OBJECT(dialog_), (gpointer*)&dialog_);
    return dialog_;
  }
  [[nodiscard]] std::string name_of(const GtkTreeIter& row) {
    return rooms_->get_text(row, vmr_rooms_list::name_column);
  }

  test_support::temp_dir root_;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  GtkDialog* dialog_ = nullptr;
};

}  // namespace dialogs_test
