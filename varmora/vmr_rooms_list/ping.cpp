// The view's 150 ms tick: the ping pictures that age after each reading, the expiry of
// faulty devices once per polling round, the countdown to the next polling, and the mail
// that lists low batteries.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "gtk/recent_manager_keys.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

device_to_cache_map reports;
std::chrono::steady_clock::time_point mail_retry_at{};
std::chrono::minutes mail_retry_wait{0};

namespace {

auto last_to_go_update = std::chrono::system_clock::now();

std::string minute_stamp(std::chrono::system_clock::time_point time) {
  const std::string text = vmr_trace::image(time, false);
  return text.substr(0, std::min<std::size_t>(text.size(), 16));
}

bool overview_shown(rooms_list rooms) {
  return rooms->pages != nullptr && gtk_notebook_get_current_page(rooms->pages) == 0;
}

void step_ping(rooms_list rooms) {
  if (rooms->ping_state > 4) return;
  if (overview_shown(rooms)) {
    rooms->show_ping(rooms->ping_state + 1);
  } else {
    ++rooms->ping_state;
  }
}

void expire_faulty(rooms_list rooms) {
  const std::uint32_t round = vmr_io::poll_no.load();
  if (rooms->pairing != nullptr || round <= rooms->poll_no) return;
  // The round the view had seen is the one whose answers are in: an entry goes when the
  // gateway reported it neither in that round nor in the one before.
  const std::uint32_t seen = std::exchange(rooms->poll_no, round);
  bool empty = true;
  for (auto& [cube, devices] : rooms->faulty_list) {
    auto& map = devices->map;
    for (auto entry = map.end(); entry != map.begin();) {
      --entry;
      if (entry->second->poll_no + 1 < seen) {
        entry = map.erase(entry);
      } else {
        empty = false;
      }
    }
  }
  if (empty) {
    gtk_widget_hide(rooms->faulty);
  } else {
    gtk_widget_show(rooms->faulty);
  }
}

void count_down(rooms_list rooms, std::chrono::system_clock::time_point now) {
  if (now - last_to_go_update <= std::chrono::milliseconds(500)) return;
  last_to_go_update = now;
  const float seconds =
      std::chrono::duration<float>(vmr_io::next_poll.load() - now).count();
  // A new text resizes the window's notebook, which then draws every page anew: only when
  // the text changes.
  const std::string text = countdown_text(seconds);
  if (text != gtk_label_get_text(GTK_LABEL(rooms->next_poll))) {
    gtk_label_set_text(GTK_LABEL(rooms->next_poll), text.c_str());
  }
  if (rooms->pairing != nullptr) rooms->pairing->ping_progress();
}

// The line of a low device that has a row: address, when it was last reported (a dash for
// the first time), kind, name and room.
std::string device_line(rooms_list rooms, rf_address address, const device_status_report& entry,
                        const GtkTreeIter& row) {
  std::string line = elv::image(address);
  line += entry.reported ? " " + entry.stamp + " " : "        -         ";
  line += elv::image(rooms->get_kind(row)) + ": '" + rooms->get_text(row, name_column) + "'";
  GtkTreeIter parent;
  GtkTreeIter grand;
  GtkTreeModel* model = GTK_TREE_MODEL(rooms->list);
  if (gtk_tree_model_iter_parent(model, &parent, const_cast<GtkTreeIter*>(&row)) &&
      gtk_tree_model_iter_parent(model, &grand, &parent)) {
    line += " installed in '" + rooms->get_text(parent, name_column) + "'";
  }
  return line + "\r\n";
}

// A mail under way: no other report starts until it has ended.
bool mailing = false;

// The states that a mail reported (or that needed none) count as reported, and are stored,
// unless they changed meanwhile.
void mark_reported(const std::map<rf_address, bool>& states, const std::string& stamp) {
  for (const auto& [address, battery_low] : states) {
    const auto found = reports.find(address);
    if (found == reports.end()) continue;
    device_status_report& entry = found->second;
    if (entry.reported || entry.battery_low != battery_low) continue;
    entry = {true, battery_low, stamp};
    store(address, battery_low, stamp);
  }
}

// Unreported battery states are handled in one run. A mail goes out when one of them is
// low; they count as reported, and are stored, only once the mail was delivered (or when
// none was needed). A failed delivery is tried again after 1, 2, 4 ... up to 60 minutes,
// not at every tick: a mail server that is down is not asked seven times a second.
void report_batteries(rooms_list rooms, std::chrono::system_clock::time_point now) {
  if (mailing || rooms->mails == nullptr || !rooms->mails->is_enabled()) return;
  bool pending = false;
  for (const auto& [address, entry] : reports) pending |= !entry.reported;
  if (!pending) return;
  const std::string stamp = minute_stamp(now);
  std::string text =
      "The following devices are reporting low battery:\r\n"
      "\r\n"
      "Device Latest report    Description\r\n"
      "------ ---------------- -------------------------\r\n";
  bool send = false;
  std::map<rf_address, bool> states;
  for (const auto& [address, entry] : reports) {
    if (entry.battery_low) {
      const GtkTreeIter row = rooms->find(address);
      if (row.stamp != 0) text += device_line(rooms, address, entry, row);
    }
    if (!entry.reported) {
      send = send || entry.battery_low;
      states.emplace(address, entry.battery_low);
    }
  }
  if (!send) {
    mark_reported(states, stamp);
    return;
  }
  const auto clock = std::chrono::steady_clock::now();
  if (clock < mail_retry_at) return;
  mailing = true;
  try {
    rooms->mails->send(std::move(text), [states, stamp](bool delivered) {
      mailing = false;
      if (delivered) {
        mail_retry_wait = std::chrono::minutes(0);
        mail_retry_at = {};
        mark_reported(states, stamp);
        return;
      }
      using std::chrono::minutes;
      mail_retry_wait = std::clamp(mail_retry_wait * 2, minutes(1), minutes(60));
      mail_retry_at = std::chrono::steady_clock::now() + mail_retry_wait;
    });
  } catch (...) {
    mailing = false;
    throw;
  }
}

}  // namespace

void rooms_list_record::show_ping(unsigned state) {
  ping_state = std::min<unsigned>(state, static_cast<unsigned>(ping_icons.size()) - 1);
  gtk_stack_set_visible_child(GTK_STACK(ping_pictures), ping_icons[ping_state]);
}

gboolean do_ping(gpointer data) {
  auto* rooms = static_cast<rooms_list>(data);
  const auto job = [](const char* name, auto&& work) {
    try {
      work();
    } catch (...) {
      log_fault(name);
    }
  };
  job("Do_Ping", [&] { step_ping(rooms); });
  const auto now = std::chrono::system_clock::now();
  job("Do_Ping", [&] { expire_faulty(rooms); });
  job("Do_Ping", [&] { count_down(rooms, now); });
  job("Do_Ping", [&] { report_batteries(rooms, now); });
  return G_SOURCE_CONTINUE;
}

std::string countdown_text(float seconds) {
  const auto whole = [](float value) {
    return std::to_string(static_cast<long long>(std::ceil(value)));
  };
  if (seconds <= 0.0F) return "now";
  if (seconds < 60.0F) return whole(seconds) + "s";
  if (seconds < 3600.0F) return whole(seconds / 60.0F) + "min";
  if (seconds < 86400.0F) return whole(seconds / 3600.0F) + "h";
  return whole(seconds / 86400.0F) + "d";
}

std::string get_stamp(std::string_view text, std::string_view now) {
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos && text.size() - at - 1 == 16) {
    return std::string(text.substr(at + 1));
  }
  return std::string(now);
}

void update_reports(const elv::device_data& data) {
  try {
    const std::string now = minute_stamp(std::chrono::system_clock::now());
    auto entry = reports.find(data.address);
    if (entry == reports.end()) {
      const std::string stored =
          gtk::recent_manager_keys::restore(elv::image(data.address), "");
      device_status_report report;
      if (stored.empty()) {
        report = {false, data.battery_low, now};
      } else {
        report = {true, stored.front() == 'l', get_stamp(stored, now)};
      }
      entry = reports.emplace(data.address, report).first;
    }
    if (entry->second.battery_low != data.battery_low) {
      entry->second = {false, data.battery_low, now};
    }
  } catch (...) {
    log_fault("Update_Reports");
  }
}

void do_about_dialog_destroy(GtkDialog*, gint, gpointer rooms) {
  static_cast<rooms_list>(rooms)->version_label = nullptr;
  if (version_check_cancel != nullptr) version_check_cancel();
}

}  // namespace vmr_rooms_list
