// The stock icon registration.
#include "vmr_icon_factory.hpp"

#include <array>

#include "image_xpm.hpp"
#include "textora/errors.hpp"

namespace vmr_icon_factory {

// Turns built-in pictures into GTK stock icons, so that widgets and style sheets can ask for them
// by id. init() walks the fixed table and passes each row to add_stock(), which builds an icon set
// from the pictures, puts it into the shared factory and then records the label through
// add_item(). The factory pointer, the panel size and the count of used items are plain globals
// without a lock, so calls stay on the GTK thread. init() has to come before any other
// add_stock(), because it takes a non-null `icons` as the sign that the table is registered.
GtkIconFactory* icons = nullptr;

namespace {

// GTK_ICON_SIZE_INVALID means not yet registered; icon_size_panel() replaces it with the real size
// at its first call.
GtkIconSize panel_size = GTK_ICON_SIZE_INVALID;

using picture_function = glib::object::ref_ptr<GdkPixbuf> (*)();

// Holds the picture's function rather than the picture, so no pixbuf is made before init() runs on
// the GTK thread.
struct stock_row {
  const char* id;
  picture_function picture;
  const char* label;
};

// In registration order. The labels use GTK's mnemonic underscores as they stand.
const std::array<stock_row, 33> stock_table{{
    {add_device_icon, image_add_device_xpm::get_pixbuf, "_Add_Device"},
    {automatic_icon, image_automatic_xpm::get_pixbuf, "_Automatic"},
    {battery_high_icon, image_battery_high_xpm::get_pixbuf, "_Battery_High"},
    {battery_low_icon, image_battery_low_xpm::get_pixbuf, "_Battery_Low"},
    {boost_icon, image_boost_xpm::get_pixbuf, "_Boost"},
    {calendar_icon, image_calendar_xpm::get_pixbuf, "_Calendar"},
    {cancel_icon, image_cancel_xpm::get_pixbuf, "_Cancel"},
    {copy_from_icon, image_copy_from_xpm::get_pixbuf, "_Copy_From"},
    {cube_icon, image_cube_xpm::get_pixbuf, "_Cube"},
    {cube_crossed_icon, image_cube_crossed_xpm::get_pixbuf, "_Cube_Crossed"},
    {disconnect_icon, image_disconnect_xpm::get_pixbuf, "_Disconnect"},
    {eco_button_icon, image_eco_button_xpm::get_pixbuf, "_Eco_Button"},
    {email_icon, image_email_xpm::get_pixbuf, "_EMail"},
    {error_link_icon, image_error_link_xpm::get_pixbuf, "_Error_Link"},
    {error_no_link_icon, image_error_no_link_xpm::get_pixbuf, "_Error_No_Link"},
    {link_icon, image_link_xpm::get_pixbuf, "_Link"},
    {manual_icon, image_manual_xpm::get_pixbuf, "_Manual"},
    {max_icon, image_max_max_xpm::get_pixbuf, "_MAX"},
    {move_icon, image_move_xpm::get_pixbuf, "_Move"},
    {network_scan_icon, image_network_scan_xpm::get_pixbuf, "_Network_Scan"},
    {no_link_icon, image_no_link_xpm::get_pixbuf, "_No_Link"},
    {ntp_icon, image_ntp_xpm::get_pixbuf, "_NTP"},
    {operating_mode_icon, image_operating_mode_xpm::get_pixbuf, "_Operating_Mode"},
    {reconnect_icon, image_reconnect_xpm::get_pixbuf, "_Reconnect"},
    {rename_icon, image_rename_xpm::get_pixbuf, "_Rename"},
    {radiator_thermostat_icon, image_radiator_xpm::get_pixbuf, "Radiator_Thermostat"},
    {room_icon, image_room_xpm::get_pixbuf, "_Room"},
    {set_thermostat_icon, image_set_thermostat_xpm::get_pixbuf, "_Set_Thermostat"},
    {vacation_icon, image_vacation_xpm::get_pixbuf, "_Vacation"},
    {wake_up_icon, image_wake_up_xpm::get_pixbuf, "_Wake_Up"},
    {wall_thermostat_icon, image_thermometer_xpm::get_pixbuf, "_Wall_Thermostat"},
    {window_open_icon, image_window_xpm::get_pixbuf, "_Window_Open"},
    {window_closed_icon, image_window_closed_xpm::get_pixbuf, "_Window_Closed"},
}};

// The stock items GTK keeps for the program's life (gtk_stock_add_static copies nothing).
std::array<GtkStockItem, stock_table.size()> stock_items{};
// The count of filled slots and also the index of the next free one. The table's 33 rows take
// slots 0 to 32; at 33 add_item() turns to the heap.
std::size_t stock_items_used = 0;

// With `sized` false the size argument is ignored and the source keeps GTK's default wildcard,
// which lets GTK scale it to whatever size is asked for.
void add_source(GtkIconSet* set, GdkPixbuf* picture, GtkIconSize size, bool sized) {
  GtkIconSource* source = gtk_icon_source_new();
  gtk_icon_source_set_pixbuf(source, picture);
  if (sized) {
    gtk_icon_source_set_size(source, size);
    // A new source is wildcarded for size, and the size set above counts only once that is
    // switched off. GTK prefers such an exact source to a wildcarded one.
    gtk_icon_source_set_size_wildcarded(source, FALSE);
  }
  gtk_icon_set_add_source(set, source);
  // The set has copied the source, so this one is freed here.
  gtk_icon_source_free(source);
}

// GTK keeps the two pointers and not the characters, so `name` and `label` must stay valid until
// the program ends, as the table's literals do.
void add_item(const char* name, const char* label) {
  // Registration happens once per run, so the fixed table never runs out; a name from
  // elsewhere gets an item that GTK keeps for good.
  GtkStockItem* item = stock_items_used < stock_items.size()
                           ? &stock_items[stock_items_used++]
                           : g_new0(GtkStockItem, 1);
  *item = GtkStockItem{const_cast<gchar*>(name), const_cast<gchar*>(label), GdkModifierType(0), 0,
                       const_cast<gchar*>("varmora")};
  gtk_stock_add_static(item, 1);
}

}  // namespace

void init() {
  if (icons != nullptr) return;
  icons = gtk_icon_factory_new();
  gtk_icon_factory_add_default(icons);
  for (const stock_row& row : stock_table) {
    pixbuf_array pictures;
    pictures.push_back(row.picture());
    add_stock(std::move(pictures), row.id, row.label);
  }
}

void add_stock(pixbuf_array pictures, const char* name, const char* label) {
  // Checked before anything is allocated or registered, so a refused call leaves GTK unchanged.
  // Only the first picture must be non-null; later null ones are skipped in the loop.
  if (pictures.empty() || !pictures.front()) {
    throw errors::constraint_error("No pictures for the stock icon");
  }
  if (icons == nullptr) {
    icons = gtk_icon_factory_new();
    gtk_icon_factory_add_default(icons);
  }
  GtkIconSet* set = gtk_icon_set_new();
  for (const auto& picture : pictures) {
    if (!picture) continue;
    // Only the width decides. A picture 24 pixels wide gets no sized source and is used only if it
    // comes first.
    switch (gdk_pixbuf_get_width(picture.get())) {
      case 16:
        add_source(set, picture.get(), GTK_ICON_SIZE_MENU, true);
        break;
      case 18:
        add_source(set, picture.get(), GTK_ICON_SIZE_SMALL_TOOLBAR, true);
        break;
      case 64:
        add_source(set, picture.get(), icon_size_panel(), true);
        break;
      default:
        break;
    }
  }
  // The first picture is added even if the loop has already given it a sized source: a lone
  // picture 16 pixels wide serves the menu size exactly and is scaled for the others.
  add_source(set, pictures.front().get(), GTK_ICON_SIZE_INVALID, false);
  // The set's sources hold their own references; ours go with `pictures`.
  gtk_icon_factory_add(icons, name, set);
  // The factory holds its own reference by now; this drops the one from gtk_icon_set_new().
  gtk_icon_set_unref(set);
  add_item(name, label);
}

GtkIconSize icon_size_panel() {
  if (panel_size == GTK_ICON_SIZE_INVALID) panel_size = gtk_icon_size_register("Panel", 64, 64);
  return panel_size;
}

std::string escape_name(std::string_view name) {
  std::string result;
  result.reserve(name.size());
  for (const char character : name) {
    result += character;
    // "a_b" becomes "a__b". Going byte by byte is right for UTF-8, where the underscore's octet
    // never occurs inside a longer character.
    if (character == '_') result += '_';
  }
  return result;
}

}  // namespace vmr_icon_factory
