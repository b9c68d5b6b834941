// The built-in pictures and the stock ids registered over them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gui_main.hpp"
#include "image_xpm.hpp"
#include "textora/errors.hpp"
#include "vmr_icon_factory.hpp"

namespace {

using picture_function = glib::object::ref_ptr<GdkPixbuf> (*)();

// Checks the compiled-in pictures and the stock ids that make them available to GTK. The picture
// tests compare sizes, formats and sample addresses, which shows that pixbufs and image widgets
// use the static arrays directly. The stock tests call init, which may be repeated, and then look
// up ids, labels and rendered sizes through GTK's default factories. Registrations last for the
// whole process, so the test of the "Panel" size relies on nothing having asked for that size
// before it.
TEST(Images, SizesAndFormatsOfThePictures) {
  const struct {
    const char* unit;
    picture_function picture;
    int width;
    int height;
    bool alpha;
  } cases[] = {
      {"add_device", image_add_device_xpm::get_pixbuf, 16, 16, true},
      {"varmora_24", image_varmora_24_xpm::get_pixbuf, 24, 24, true},
      {"varmora_32", image_varmora_32_xpm::get_pixbuf, 32, 32, true},
      {"cancel", image_cancel_xpm::get_pixbuf, 14, 14, true},
      {"copy_from", image_copy_from_xpm::get_pixbuf, 18, 18, true},
      {"eco_switch", image_eco_switch_xpm::get_pixbuf, 100, 96, true},
      {"max_max", image_max_max_xpm::get_pixbuf, 16, 16, false},
      {"ntp", image_ntp_xpm::get_pixbuf, 16, 16, false},
      {"ping_5", image_ping_5_xpm::get_pixbuf, 16, 16, true},
      {"radiator_thermostat", image_radiator_thermostat_xpm::get_pixbuf, 93, 100, true},
      {"shutter_contact", image_shutter_contact_xpm::get_pixbuf, 100, 100, true},
      {"wall_thermostat", image_wall_thermostat_xpm::get_pixbuf, 100, 97, true},
      {"window", image_window_xpm::get_pixbuf, 16, 16, true},
  };
  for (const auto& c : cases) {
    const auto pixbuf = c.picture();
    // Stops here if there is no pixbuf, because the checks below read through the pointer.
    ASSERT_TRUE(pixbuf) << c.unit;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), c.width) << c.unit;
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), c.height) << c.unit;
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(pixbuf.get()) != FALSE, c.alpha) << c.unit;
    // Rows are packed without padding, with four bytes per pixel if there is alpha and three if
    // not. The 93-pixel radiator picture therefore has rows of 372 bytes.
    EXPECT_EQ(gdk_pixbuf_get_rowstride(pixbuf.get()), c.width * (c.alpha ? 4 : 3)) << c.unit;
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf.get()), 8);
  }
  // States the opaque case as a plain number: 16 pixels of three bytes make 48.
  EXPECT_EQ(gdk_pixbuf_get_rowstride(image_ntp_xpm::get_pixbuf().get()), 48);
}

TEST(Images, PixbufsShareTheStaticSamples) {
  auto first = image_cube_xpm::get_pixbuf();
  auto second = image_cube_xpm::get_pixbuf();
  EXPECT_NE(first.get(), second.get());
  // gdk_pixbuf_read_pixels gives the address in use without copying, whereas gdk_pixbuf_get_pixels
  // may copy read-only data first and so spoil an address comparison.
  EXPECT_EQ(gdk_pixbuf_read_pixels(first.get()), image_cube_xpm::pixels);
  EXPECT_EQ(gdk_pixbuf_read_pixels(second.get()), image_cube_xpm::pixels);
  // Dropping one pixbuf must not free or change the samples, as the second one still points at the
  // same array.
  first.reset();
  EXPECT_EQ(gdk_pixbuf_get_width(second.get()), 16);
  EXPECT_EQ(gdk_pixbuf_read_pixels(second.get()), image_cube_xpm::pixels);
  // Something is drawn: not every sample is transparent.
  int opaque = 0;
  // Samples are stored as red, green, blue, alpha, so the alpha values sit at 3, 7, 11 and so on.
  // The 1024 bytes hold 256 of them, and more than 32 must be above zero.
  for (int index = 3; index < 16 * 16 * 4; index += 4) opaque += image_cube_xpm::pixels[index] > 0;
  EXPECT_GT(opaque, 32);
}

TEST(Images, ImageWidgetsHoldTheOnlyReference) {
  GtkWidget* image = image_wake_up_xpm::image();
  g_object_ref_sink(image);
  ASSERT_TRUE(GTK_IS_IMAGE(image));
  GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(image));
  ASSERT_NE(pixbuf, nullptr);
  // The widget holds the single reference, so the pixbuf goes away with it. A count of 2 would
  // mean that the function building the image had kept its own.
  EXPECT_EQ(G_OBJECT(pixbuf)->ref_count, 1U);
  EXPECT_EQ(gdk_pixbuf_read_pixels(pixbuf), image_wake_up_xpm::pixels);
  g_object_unref(image);
}

TEST(StockIcons, EveryIdResolvesWithItsLabel) {
  vmr_icon_factory::init();
  GtkIconFactory* factory = vmr_icon_factory::icons;
  ASSERT_NE(factory, nullptr);
  // A second call must keep the existing factory, which is why other tests can call init without
  // caring whether it has run.
  vmr_icon_factory::init();
  EXPECT_EQ(vmr_icon_factory::icons, factory);

  const struct {
    const char* id;
    const char* label;
  } cases[] = {
      {"add-device-id", "_Add_Device"},  {"cancel-id", "_Cancel"},
      {"copy-from-id", "_Copy_From"},    {"max-id", "_MAX"},
      {"no_link-id", "_No_Link"},        {"radiator-id", "Radiator_Thermostat"},
      {"set-thremostat-id", "_Set_Thermostat"}, {"wall-thremostat-id", "_Wall_Thermostat"},
      {"window_open-id", "_Window_Open"}, {"window-closed-id", "_Window_Closed"},
  };
  for (const auto& c : cases) {
    // Finding the same icon set both ways shows that the factory was added to GTK's defaults,
    // where widgets look ids up. Lookups go by the exact string, so the ids must be spelled as
    // they were registered.
    EXPECT_EQ(gtk_icon_factory_lookup(factory, c.id), gtk_icon_factory_lookup_default(c.id))
        << c.id;
    // The strings filled in here stay owned by GTK and must not be freed.
    GtkStockItem item;
    ASSERT_TRUE(gtk_stock_lookup(c.id, &item)) << c.id;
    EXPECT_STREQ(item.label, c.label);
    EXPECT_STREQ(item.translation_domain, "varmora");
  }
  const char* all[] = {
      vmr_icon_factory::add_device_icon,       vmr_icon_factory::automatic_icon,
      vmr_icon_factory::battery_high_icon,     vmr_icon_factory::battery_low_icon,
      vmr_icon_factory::boost_icon,            vmr_icon_factory::calendar_icon,
      vmr_icon_factory::cancel_icon,           vmr_icon_factory::copy_from_icon,
      vmr_icon_factory::cube_icon,             vmr_icon_factory::cube_crossed_icon,
      vmr_icon_factory::disconnect_icon,       vmr_icon_factory::eco_button_icon,
      vmr_icon_factory::email_icon,            vmr_icon_factory::error_link_icon,
      vmr_icon_factory::error_no_link_icon,    vmr_icon_factory::link_icon,
      vmr_icon_factory::manual_icon,           vmr_icon_factory::max_icon,
      vmr_icon_factory::move_icon,             vmr_icon_factory::network_scan_icon,
      vmr_icon_factory::no_link_icon,          vmr_icon_factory::ntp_icon,
      vmr_icon_factory::operating_mode_icon,   vmr_icon_factory::radiator_thermostat_icon,
      vmr_icon_factory::reconnect_icon,        vmr_icon_factory::rename_icon,
      vmr_icon_factory::room_icon,             vmr_icon_factory::set_thermostat_icon,
      vmr_icon_factory::vacation_icon,         vmr_icon_factory::wake_up_icon,
      vmr_icon_factory::wall_thermostat_icon,  vmr_icon_factory::window_open_icon,
      vmr_icon_factory::window_closed_icon,
  };
  // Pins the length of the list above, so adding an id there means raising this number too.
  EXPECT_EQ(std::size(all), 33U);
  // Each id at each size comes out at that size, scaled by GTK, except where a picture was
  // registered for exactly that size: the 18-pixel pictures stay 18 at small toolbar size.
  const std::set<std::string> eighteen = {"copy-from-id", "disconnect-id", "email-id",
                                          "network-scan-id", "reconnect-id", "set-thremostat-id"};
  // Never shown; it only supplies the style that GTK needs to render an icon.
  GtkWidget* image = gtk_image_new();
  g_object_ref_sink(image);
  for (const char* id : all) {
    for (const GtkIconSize size : {GTK_ICON_SIZE_MENU, GTK_ICON_SIZE_SMALL_TOOLBAR,
                                   GTK_ICON_SIZE_LARGE_TOOLBAR, GTK_ICON_SIZE_DIALOG}) {
      int width = 0;
      int height = 0;
      gtk_icon_size_lookup(size, &width, &height);
      GdkPixbuf* rendered = gtk_widget_render_icon_pixbuf(image, id, size);
      ASSERT_NE(rendered, nullptr) << id << " at " << size;
      // Both conditions are needed: the same six ids are scaled as usual at the other three sizes.
      const bool own_size = size == GTK_ICON_SIZE_SMALL_TOOLBAR && eighteen.contains(id);
      EXPECT_EQ(gdk_pixbuf_get_width(rendered), own_size ? 18 : width) << id << " at " << size;
      // Each render returns a new reference, which the loop has to give back.
      g_object_unref(rendered);
    }
  }
  g_object_unref(image);
}

TEST(StockIcons, SizedSourcesOnlyForTheirWidths) {
  vmr_icon_factory::init();
  GtkIconSet* cancel = gtk_icon_factory_lookup_default("cancel-id");
  GtkIconSet* menu_sized = gtk_icon_factory_lookup_default("cube-id");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(menu_sized, nullptr);
  // A 14-pixel picture has only the wildcarded source: GTK scales it to every size,
  // "cancel-id" included long after registration.
  GtkWidget* image = gtk_image_new();
  g_object_ref_sink(image);
  GdkPixbuf* small = gtk_widget_render_icon_pixbuf(image, "cancel-id", GTK_ICON_SIZE_SMALL_TOOLBAR);
  ASSERT_NE(small, nullptr);
  // The 14-pixel picture is scaled up to the 16 pixels of the small toolbar size.
  EXPECT_EQ(gdk_pixbuf_get_width(small), 16);
  g_object_unref(small);
  // The "Panel" size exists only once a 64-pixel picture asks for it.
  gint width = 0;
  gint height = 0;
  // Has to come before add_stock below, because the size stays registered for the rest of the
  // process once it has been created.
  EXPECT_EQ(gtk_icon_size_from_name("Panel"), GTK_ICON_SIZE_INVALID);
  vmr_icon_factory::pixbuf_array pictures;
  // The new pixbuf's samples are not initialised, which does not matter here since only its width
  // is checked.
  pictures.push_back(glib::object::ref_ptr<GdkPixbuf>::adopt(
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64)));
  vmr_icon_factory::add_stock(std::move(pictures), "probe-panel-id", "_Probe");
  const GtkIconSize panel = vmr_icon_factory::icon_size_panel();
  // Asking again must return the same size and not register a second one.
  EXPECT_EQ(vmr_icon_factory::icon_size_panel(), panel);
  ASSERT_TRUE(gtk_icon_size_lookup(panel, &width, &height));
  EXPECT_EQ(width, 64);
  GdkPixbuf* large = gtk_widget_render_icon_pixbuf(image, "probe-panel-id", panel);
  ASSERT_NE(large, nullptr);
  // The picture matches the size exactly, so it comes out at its own 64 pixels.
  EXPECT_EQ(gdk_pixbuf_get_width(large), 64);
  g_object_unref(large);
  g_object_unref(image);
  // An icon set needs at least one picture, so an empty array is refused with an exception.
  EXPECT_THROW(vmr_icon_factory::add_stock({}, "probe-empty-id", "_Empty"),
               errors::constraint_error);
}

// In GTK labels with mnemonics a single underscore marks the access key and a double one shows as
// a plain underscore, so names have to be escaped before they go into such a label.
TEST(StockIcons, EscapedNamesDoubleTheUnderscores) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {{"a_b", "a__b"}, {"ab", "ab"}, {"_", "__"}, {"", ""}, {"__x_", "____x__"}};
  // Each underscore is doubled on its own, wherever it stands: in "__x_" the leading two become
  // four and the last one becomes two, giving "____x__".
  for (const auto& c : cases) EXPECT_EQ(vmr_icon_factory::escape_name(c.text), c.escaped);
}

}  // namespace
