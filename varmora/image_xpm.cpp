// Pixbufs and image widgets over the built-in pictures' samples.
#include "image_xpm.hpp"

namespace image_xpm {

// The array must outlive the returned pixbuf and whatever else takes a reference to it; the
// pictures' arrays have static storage and meet that. Nothing here checks lengths: pixels must
// hold x_size * y_size * channels bytes, for example 16 * 16 * 4 = 1024. The samples are const, so
// code that wants to alter a picture has to work on the result of gdk_pixbuf_copy and not write
// through this pixbuf.
glib::object::ref_ptr<GdkPixbuf> make_pixbuf(const std::uint8_t* pixels, int x_size, int y_size,
                                             int channels) {
  // channels both selects the format and sets the row length: 4 gives RGBA, 3 gives RGB. Rows are
  // packed, so the stride is exactly x_size * channels, 64 bytes for a 16-pixel RGBA row and 48
  // for an RGB one. 8 is the number of bits per sample, the only depth GdkPixbuf supports. The two
  // nulls stand where a destroy function and its data would go. The constructor returns a
  // reference owned by the caller, which goes straight to adopt.
  return glib::object::ref_ptr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, channels == 4, 8, x_size, y_size, x_size * channels, nullptr,
      nullptr));
}

// Takes the pixbuf by value so that a caller can pass a temporary, as the image functions below
// do; that reference is gone once the call is over.
GtkWidget* make_image(glib::object::ref_ptr<GdkPixbuf> pixbuf) {
  // GtkImage adds a reference of its own, so the pixbuf survives the release of the parameter.
  // Like other new GTK widgets, the result has a floating reference, which the container it is put
  // into takes over.
  return gtk_image_new_from_pixbuf(pixbuf.get());
}

}  // namespace image_xpm

namespace image_add_device_xpm {
// The body is the same in every picture's namespace; what differs is which constants and array the
// unqualified names find, so it works only inside the namespace of its picture. Nothing is cached:
// two calls give two pixbuf objects over one sample array.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_add_device_xpm

namespace image_automatic_xpm {
// Where a namespace has no image function, as here, a widget can still be had by passing this
// result to image_xpm::make_image.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_automatic_xpm

namespace image_varmora_16_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_varmora_16_xpm

namespace image_varmora_24_xpm {
// 24 pixels of 4 bytes make a stride of 96, and 24 such rows use up the 2304 samples.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_varmora_24_xpm

namespace image_varmora_32_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_varmora_32_xpm

namespace image_battery_high_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_battery_high_xpm

namespace image_battery_low_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_battery_low_xpm

namespace image_battery_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
// Goes through get_pixbuf, so each widget has a pixbuf object of its own and shares just the
// samples with other users of this picture.
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_battery_xpm

namespace image_boost_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_boost_xpm

namespace image_calendar_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_calendar_xpm

namespace image_cancel_xpm {
// The smallest picture: the stride is 14 * 4 = 56 bytes, and 14 rows take 784.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_cancel_xpm

namespace image_copy_from_xpm {
// At 18 pixels a row is 72 bytes long, which gives 1296 for the whole picture.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_copy_from_xpm

namespace image_cube_crossed_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_cube_crossed_xpm

namespace image_cube_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_cube_xpm

namespace image_disconnect_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_disconnect_xpm

namespace image_eco_button_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_eco_button_xpm

namespace image_eco_switch_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  // Width and height differ here, so their order matters. Swapped, they would still span 38400
  // bytes, but the stride would be 96 * 4 = 384 instead of 400 and each row would start 4 pixels
  // further off, which skews the picture.
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_eco_switch_xpm

namespace image_email_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_email_xpm

namespace image_error_link_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_error_link_xpm

namespace image_error_no_link_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_error_no_link_xpm

namespace image_link_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_link_xpm

namespace image_manual_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_manual_xpm

namespace image_max_max_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  // channels is 3 here, so the pixbuf has no alpha and a stride of 48. Passing 4 would make GDK
  // read 1024 bytes from an array of 768.
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_max_max_xpm

namespace image_move_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_move_xpm

namespace image_network_scan_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_network_scan_xpm

namespace image_no_link_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_no_link_xpm

namespace image_ntp_xpm {
// An RGB picture too: it is opaque, so its white corners cover whatever lies behind the widget.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_ntp_xpm

namespace image_operating_mode_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_operating_mode_xpm

namespace image_ping_0_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
// The widget keeps the picture it was made with. To show another strength in the same widget, give
// gtk_image_set_from_pixbuf the pixbuf from another of the ping namespaces.
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_0_xpm

namespace image_ping_1_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_1_xpm

namespace image_ping_2_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_2_xpm

namespace image_ping_3_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_3_xpm

namespace image_ping_4_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_4_xpm

namespace image_ping_5_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_ping_5_xpm

namespace image_radiator_thermostat_xpm {
// 93 pixels give a stride of 372 bytes, and 100 rows give 37200.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_radiator_thermostat_xpm

namespace image_radiator_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_radiator_xpm

namespace image_reconnect_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_reconnect_xpm

namespace image_rename_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_rename_xpm

namespace image_room_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_room_xpm

namespace image_set_thermostat_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_set_thermostat_xpm

namespace image_shutter_contact_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_shutter_contact_xpm

namespace image_thermometer_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_thermometer_xpm

namespace image_vacation_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_vacation_xpm

namespace image_wake_up_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_wake_up_xpm

namespace image_wall_thermostat_xpm {
// The stride is 400 bytes and there are 97 rows, 38800 bytes in total.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
GtkWidget* image() {
  return image_xpm::make_image(get_pixbuf());
}
}  // namespace image_wall_thermostat_xpm

namespace image_window_closed_xpm {
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_window_closed_xpm

namespace image_window_xpm {
// A further picture needs three matching parts: an entry in pictures() of the generator, a
// namespace in the header with the same size and channel count, and a get_pixbuf here inside that
// namespace.
glib::object::ref_ptr<GdkPixbuf> get_pixbuf() {
  return image_xpm::make_pixbuf(pixels, x_size, y_size, channels);
}
}  // namespace image_window_xpm
