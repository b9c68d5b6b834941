// The program's built-in pictures: each unit image_<name>_xpm holds one picture as raw
// samples compiled into the program (rows top to bottom, pixels left to right, red, green,
// blue and, for RGBA pictures, alpha not premultiplied; no row padding), and makes GDK
// pixbufs over them without copying. No picture is read from a file at run time.
//
// The samples are drawn at build time by tools/images/generate_images.cpp.
// get_pixbuf and image are for the GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "glib/object.hpp"

namespace image_xpm {

// A new pixbuf over static samples: no copy, and nothing frees the samples.
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> make_pixbuf(const std::uint8_t* pixels, int x_size,
                                                           int y_size, int channels);
// A new image widget showing the pixbuf, which it holds the only reference of.
[[nodiscard]] GtkWidget* make_image(glib::object::ref_ptr<GdkPixbuf> pixbuf);

}  // namespace image_xpm

namespace image_add_device_xpm {
// Width in pixels. It has to equal the width given for this unit in pictures() of the generator,
// because the row stride is computed from it; a different value would shift each row against the
// one before.
inline constexpr int x_size = 16;
// Height in pixels, equal to the height in the generator's entry; a larger value would let GDK
// read past the end of the array.
inline constexpr int y_size = 16;
// 4 where the generator's entry has alpha set, 3 where it has not. It counts the bytes of one
// pixel and also decides whether the pixbuf has alpha.
inline constexpr int channels = 4;
// The length is x_size * y_size * channels, here 16 * 16 * 4. The generated source does not
// include this header but declares the array itself, so the compiler never compares the two
// lengths: change the picture's size in the generator and here together.
extern const std::uint8_t pixels[1024];
// Returns a new pixbuf object on each call, while the samples stay shared and last as long as the
// program.
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_add_device_xpm

namespace image_automatic_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_automatic_xpm

namespace image_varmora_16_xpm {
// This picture and the next two come from one painter, which draws in a 16 x 16 box that the
// generator scales to the wanted size. At 16 pixels the factor is 1.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_varmora_16_xpm

namespace image_varmora_24_xpm {
// Factor 24 / 16 = 1.5. The shapes are drawn anew at this size rather than enlarged from the
// 16-pixel samples, so edges stay sharp.
inline constexpr int x_size = 24;
inline constexpr int y_size = 24;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[2304];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_varmora_24_xpm

namespace image_varmora_32_xpm {
inline constexpr int x_size = 32;
inline constexpr int y_size = 32;
inline constexpr int channels = 4;
// 32 * 32 * 4, four times the samples of the 16-pixel version.
extern const std::uint8_t pixels[4096];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_varmora_32_xpm

namespace image_battery_high_xpm {
// Rendered from the same theme icon and at the same size as image_battery_xpm, so the two arrays
// hold equal samples; they are still separate arrays.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_battery_high_xpm

namespace image_battery_low_xpm {
// Comes from the theme alone, with no painter to fall back on. If the theme has no file for it,
// the generator prints a message and still writes an array of full length, with all pixels
// transparent.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_battery_low_xpm

namespace image_battery_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
// The caller gets a plain pointer with a floating reference: put the widget into a container, or
// sink the reference and release it later.
[[nodiscard]] GtkWidget* image();
}  // namespace image_battery_xpm

namespace image_boost_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_boost_xpm

namespace image_calendar_xpm {
// Another picture with a theme icon and no painter, so its look depends on the theme folder given
// at build time.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_calendar_xpm

namespace image_cancel_xpm {
// The generator tries the theme's 16-pixel icon first and scales it down to 14. Without an icon it
// draws a red cross, scaled by 14 / 16 = 0.875.
inline constexpr int x_size = 14;
inline constexpr int y_size = 14;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[784];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_cancel_xpm

namespace image_copy_from_xpm {
// For 18 pixels the generator passes over the theme's 16-pixel icon, which would have to be
// enlarged, and tries 22, 24 and 32 in that order.
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_copy_from_xpm

namespace image_cube_crossed_xpm {
// The same cube as in image_cube_xpm with a red cross painted over it, so a change to the
// generator's cube painter alters both pictures.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_cube_crossed_xpm

namespace image_cube_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_cube_xpm

namespace image_disconnect_xpm {
// Uses the theme's icon for an offline network; image_reconnect_xpm is its counterpart with the
// icon for an idle one.
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_disconnect_xpm

namespace image_eco_button_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_eco_button_xpm

namespace image_eco_switch_xpm {
// The painter's box is stretched by 100 / 16 = 6.25 across and 96 / 16 = 6 down, so its round
// button comes out slightly wider than tall.
inline constexpr int x_size = 100;
inline constexpr int y_size = 96;
inline constexpr int channels = 4;
// 100 * 96 * 4 samples.
extern const std::uint8_t pixels[38400];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_eco_switch_xpm

namespace image_email_xpm {
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_email_xpm

namespace image_error_link_xpm {
// Green radio waves with a red alert badge. image_error_no_link_xpm has the same shapes with grey
// waves, so colour alone tells the two apart.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_error_link_xpm

namespace image_error_no_link_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_error_no_link_xpm

namespace image_link_xpm {
// The green waves of image_error_link_xpm without the badge.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_link_xpm

namespace image_manual_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_manual_xpm

namespace image_max_max_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
// No alpha: the generator paints the area white before it draws, then writes three bytes per
// pixel.
inline constexpr int channels = 3;
// 16 * 16 * 3, against 1024 for an RGBA picture of this size.
extern const std::uint8_t pixels[768];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_max_max_xpm

namespace image_move_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_move_xpm

namespace image_network_scan_xpm {
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_network_scan_xpm

namespace image_no_link_xpm {
// Grey waves with a small red cross at the upper right, where the error pictures have their badge.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_no_link_xpm

namespace image_ntp_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
// Also without alpha: a clock face on a white ground.
inline constexpr int channels = 3;
extern const std::uint8_t pixels[768];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_ntp_xpm

namespace image_operating_mode_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_operating_mode_xpm

namespace image_ping_0_xpm {
// First of six pictures in a row of rising strength. This one has just the dot at the lower left;
// the following ones add arcs around it.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_0_xpm

namespace image_ping_1_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_1_xpm

namespace image_ping_2_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_2_xpm

namespace image_ping_3_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_3_xpm

namespace image_ping_4_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_4_xpm

namespace image_ping_5_xpm {
// Has the four arcs of image_ping_4_xpm plus a green dot at the upper right. A fifth arc would
// have radius 15.3 and run out of the box.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_ping_5_xpm

namespace image_radiator_thermostat_xpm {
// Scaled by 93 / 16 = 5.8125 across and 6.25 down, so circles come out slightly taller than wide.
inline constexpr int x_size = 93;
inline constexpr int y_size = 100;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[37200];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_radiator_thermostat_xpm

namespace image_radiator_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_radiator_xpm

namespace image_reconnect_xpm {
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_reconnect_xpm

namespace image_rename_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_rename_xpm

namespace image_room_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_room_xpm

namespace image_set_thermostat_xpm {
// Scaled by 18 / 16 = 1.125; shows a thermostat with a blue arrow leading away from it to the
// right.
inline constexpr int x_size = 18;
inline constexpr int y_size = 18;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1296];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_set_thermostat_xpm

namespace image_shutter_contact_xpm {
// Square, so both factors are 6.25 and circles stay round.
inline constexpr int x_size = 100;
inline constexpr int y_size = 100;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[40000];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_shutter_contact_xpm

namespace image_thermometer_xpm {
// What is drawn is a square thermostat case with a display, from the same helper as the device in
// image_set_thermostat_xpm.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_thermometer_xpm

namespace image_vacation_xpm {
// Uses the theme's icon for clear weather and has no painter of its own.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_vacation_xpm

namespace image_wake_up_xpm {
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_wake_up_xpm

namespace image_wall_thermostat_xpm {
// The factors are 6.25 across and 97 / 16 = 6.0625 down.
inline constexpr int x_size = 100;
inline constexpr int y_size = 97;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[38800];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
[[nodiscard]] GtkWidget* image();
}  // namespace image_wall_thermostat_xpm

namespace image_window_closed_xpm {
// The closed window, with a crossbar over its pane.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_window_closed_xpm

namespace image_window_xpm {
// The open window, which the name does not say: the generator's frame painter is called with open
// set to true here and to false for image_window_closed_xpm.
inline constexpr int x_size = 16;
inline constexpr int y_size = 16;
inline constexpr int channels = 4;
extern const std::uint8_t pixels[1024];
[[nodiscard]] glib::object::ref_ptr<GdkPixbuf> get_pixbuf();
}  // namespace image_window_xpm
