// Draws the program's built-in pictures and writes them as C++ arrays of straight
// (not premultiplied) RGBA or RGB samples, rows top to bottom without padding.
//
//   generate_images <output.cpp> <icon theme folder>
//
// Pictures with a fitting icon in the theme (Tango, public domain) are rendered from its
// PNG files, scaled to the wanted size; the others, and any whose file is missing, are
// drawn here with cairo. Nothing is taken from another program.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using painter = std::function<void(cairo_t*)>;

struct picture {
  const char* unit;    // the namespace of the unit
  int width;
  int height;
  bool alpha;          // RGBA, else RGB on white
  const char* themed;  // "<context>/<name>" in the icon theme, or null
  painter draw;        // draws in a 16 x 16 box scaled to the picture
};

// ---------------------------------------------------------------------------------------
// Drawing helpers (coordinates in a 16 x 16 box)

void rgb(cairo_t* c, double r, double g, double b, double a = 1.0) {
  cairo_set_source_rgba(c, r, g, b, a);
}

void rounded(cairo_t* c, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(c);
  cairo_arc(c, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(c, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(c, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(c, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(c);
}

void fill_stroke(cairo_t* c, double fr, double fg, double fb, double sr, double sg, double sb,
                 double width = 1.0) {
  rgb(c, fr, fg, fb);
  cairo_fill_preserve(c);
  rgb(c, sr, sg, sb);
  cairo_set_line_width(c, width);
  cairo_stroke(c);
}

void letter(cairo_t* c, const char* text, double x, double y, double size, double r, double g,
            double b) {
  cairo_select_font_face(c, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(c, size);
  rgb(c, r, g, b);
  cairo_move_to(c, x, y);
  cairo_show_text(c, text);
}

void cross(cairo_t* c, double x0, double y0, double x1, double y1, double width = 2.0) {
  rgb(c, 0.85, 0.05, 0.05);
  cairo_set_line_width(c, width);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(c, x0, y0);
  cairo_line_to(c, x1, y1);
  cairo_move_to(c, x1, y0);
  cairo_line_to(c, x0, y1);
  cairo_stroke(c);
}

void radiator(cairo_t* c) {
  for (int fin = 0; fin < 5; ++fin) {
    rounded(c, 1.5 + fin * 2.7, 2.5, 2.2, 11.5, 0.8);
    fill_stroke(c, 0.95, 0.95, 0.97, 0.45, 0.45, 0.5, 0.6);
  }
  rgb(c, 0.45, 0.45, 0.5);
  cairo_rectangle(c, 0.5, 4.5, 15, 1);
  cairo_rectangle(c, 0.5, 11.5, 15, 1);
  cairo_fill(c);
}

void heat_radiator(cairo_t* c) {  // the application: a warm radiator
  rounded(c, 0.5, 1.5, 15, 13, 2);
  fill_stroke(c, 0.85, 0.25, 0.1, 0.55, 0.12, 0.05, 0.8);
  rgb(c, 1, 1, 1);
  for (int fin = 0; fin < 4; ++fin) cairo_rectangle(c, 2.6 + fin * 3, 4, 1.6, 8);
  cairo_fill(c);
}

void thermostat_body(cairo_t* c, double x, double y, double w, double h) {
  rounded(c, x, y, w, h, 1.5);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.8);
  rounded(c, x + w * 0.18, y + h * 0.2, w * 0.64, h * 0.35, 0.6);
  fill_stroke(c, 0.75, 0.85, 0.95, 0.3, 0.35, 0.45, 0.5);
}

void cube(cairo_t* c) {
  cairo_move_to(c, 8, 1.5);
  cairo_line_to(c, 14.5, 4.5);
  cairo_line_to(c, 8, 7.5);
  cairo_line_to(c, 1.5, 4.5);
  cairo_close_path(c);
  fill_stroke(c, 0.98, 0.98, 0.98, 0.35, 0.35, 0.4, 0.7);
  cairo_move_to(c, 1.5, 4.5);
  cairo_line_to(c, 8, 7.5);
  cairo_line_to(c, 8, 14.5);
  cairo_line_to(c, 1.5, 11.5);
  cairo_close_path(c);
  fill_stroke(c, 0.85, 0.85, 0.88, 0.35, 0.35, 0.4, 0.7);
  cairo_move_to(c, 14.5, 4.5);
  cairo_line_to(c, 8, 7.5);
  cairo_line_to(c, 8, 14.5);
  cairo_line_to(c, 14.5, 11.5);
  cairo_close_path(c);
  fill_stroke(c, 0.7, 0.7, 0.75, 0.35, 0.35, 0.4, 0.7);
  cairo_arc(c, 11.2, 9.2, 1.0, 0, 2 * M_PI);
  rgb(c, 0.1, 0.45, 0.95);
  cairo_fill(c);
}

void waves(cairo_t* c, int count, double r, double g, double b) {
  cairo_set_line_width(c, 1.4);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  rgb(c, r, g, b);
  cairo_arc(c, 3, 13, 1.3, 0, 2 * M_PI);
  cairo_fill(c);
  for (int arc = 1; arc <= count; ++arc) {
    cairo_arc(c, 3, 13, 1.3 + arc * 2.8, -M_PI / 2, 0);
    cairo_stroke(c);
  }
}

void alert(cairo_t* c) {
  cairo_arc(c, 12, 4.5, 3.5, 0, 2 * M_PI);
  fill_stroke(c, 0.9, 0.1, 0.1, 0.55, 0.0, 0.0, 0.6);
  rgb(c, 1, 1, 1);
  cairo_rectangle(c, 11.4, 2.2, 1.2, 3);
  cairo_rectangle(c, 11.4, 6.0, 1.2, 1.1);
  cairo_fill(c);
}

void window_frame(cairo_t* c, bool open) {
  cairo_rectangle(c, 2.5, 1.5, 11, 13);
  fill_stroke(c, 0.95, 0.95, 0.95, 0.4, 0.3, 0.2, 1.0);
  if (open) {
    cairo_move_to(c, 3, 2);
    cairo_line_to(c, 9.5, 4);
    cairo_line_to(c, 9.5, 16);
    cairo_line_to(c, 3, 14);
    cairo_close_path(c);
    fill_stroke(c, 0.6, 0.8, 0.95, 0.4, 0.3, 0.2, 0.8);
  } else {
    cairo_rectangle(c, 3.5, 2.5, 9, 11);
    fill_stroke(c, 0.6, 0.8, 0.95, 0.4, 0.3, 0.2, 0.6);
    rgb(c, 0.4, 0.3, 0.2);
    cairo_rectangle(c, 7.5, 2.5, 1, 11);
    cairo_rectangle(c, 3.5, 7.5, 9, 1);
    cairo_fill(c);
  }
}

void clock(cairo_t* c, double cx, double cy, double r) {
  cairo_arc(c, cx, cy, r, 0, 2 * M_PI);
  fill_stroke(c, 1, 1, 1, 0.2, 0.3, 0.6, 1.2);
  rgb(c, 0.1, 0.1, 0.1);
  cairo_set_line_width(c, 1.2);
  cairo_move_to(c, cx, cy);
  cairo_line_to(c, cx, cy - r * 0.7);
  cairo_move_to(c, cx, cy);
  cairo_line_to(c, cx + r * 0.5, cy + r * 0.2);
  cairo_stroke(c);
}

// The large device pictures, drawn in their own pixel sizes through a 16 box scale.
void large_radiator_thermostat(cairo_t* c) {
  rounded(c, 3, 1, 10, 9, 1.5);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.3);
  rounded(c, 4.5, 2.5, 7, 3.5, 0.5);
  fill_stroke(c, 0.75, 0.85, 0.95, 0.3, 0.35, 0.45, 0.2);
  letter(c, "21.5", 5.0, 5.2, 2.4, 0.1, 0.1, 0.2);
  cairo_arc(c, 8, 8, 1.1, 0, 2 * M_PI);
  fill_stroke(c, 0.85, 0.85, 0.88, 0.4, 0.4, 0.45, 0.2);
  rounded(c, 5, 10, 6, 5.5, 0.8);
  fill_stroke(c, 0.8, 0.8, 0.82, 0.4, 0.4, 0.45, 0.3);
}

void large_wall_thermostat(cairo_t* c) {
  rounded(c, 1.5, 1.5, 13, 13, 2);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.3);
  rounded(c, 3.5, 3.5, 9, 5, 0.6);
  fill_stroke(c, 0.75, 0.85, 0.95, 0.3, 0.35, 0.45, 0.2);
  letter(c, "21.5", 4.6, 7.0, 3.0, 0.1, 0.1, 0.2);
  for (int key = 0; key < 3; ++key) {
    rounded(c, 3.5 + key * 3.3, 10.5, 2.4, 2, 0.5);
    fill_stroke(c, 0.85, 0.85, 0.88, 0.4, 0.4, 0.45, 0.2);
  }
}

void large_shutter_contact(cairo_t* c) {
  rounded(c, 2, 2, 7.5, 12, 1);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.3);
  rounded(c, 10.5, 4, 3.5, 8, 0.8);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.3);
  cairo_arc(c, 5.75, 4.5, 0.6, 0, 2 * M_PI);
  rgb(c, 0.2, 0.7, 0.2);
  cairo_fill(c);
}

void large_eco_switch(cairo_t* c) {
  rounded(c, 1.5, 1.5, 13, 13, 2.5);
  fill_stroke(c, 0.97, 0.97, 0.97, 0.4, 0.4, 0.45, 0.3);
  cairo_arc(c, 8, 8, 4.2, 0, 2 * M_PI);
  fill_stroke(c, 0.3, 0.7, 0.3, 0.15, 0.4, 0.15, 0.3);
  letter(c, "eco", 5.4, 9.0, 3.0, 1, 1, 1);
}

std::vector<picture> pictures() {
  const painter none;
  return {
      {"image_add_device_xpm", 16, 16, true, "actions/list-add", [](cairo_t* c) {
         rgb(c, 0.2, 0.6, 0.2);
         cairo_rectangle(c, 6.5, 2, 3, 12);
         cairo_rectangle(c, 2, 6.5, 12, 3);
         cairo_fill(c);
       }},
      {"image_automatic_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         clock(c, 8, 8, 6.5);
         letter(c, "A", 9.5, 15.5, 7, 0.1, 0.5, 0.1);
       }},
      {"image_varmora_16_xpm", 16, 16, true, nullptr, heat_radiator},
      {"image_varmora_24_xpm", 24, 24, true, nullptr, heat_radiator},
      {"image_varmora_32_xpm", 32, 32, true, nullptr, heat_radiator},
      {"image_battery_high_xpm", 16, 16, true, "devices/battery", nullptr},
      {"image_battery_low_xpm", 16, 16, true, "status/battery-caution", nullptr},
      {"image_battery_xpm", 16, 16, true, "devices/battery", nullptr},
      {"image_boost_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         cairo_move_to(c, 8, 1);
         cairo_curve_to(c, 14, 6, 13, 15, 8, 15);
         cairo_curve_to(c, 3, 15, 2, 8, 6, 5);
         cairo_curve_to(c, 6, 8, 7, 9, 8, 9);
         cairo_close_path(c);
         fill_stroke(c, 1.0, 0.55, 0.1, 0.8, 0.2, 0.0, 0.8);
       }},
      {"image_calendar_xpm", 16, 16, true, "apps/office-calendar", nullptr},
      {"image_cancel_xpm", 14, 14, true, "actions/process-stop",
       [](cairo_t* c) { cross(c, 3, 3, 13, 13, 3); }},
      {"image_copy_from_xpm", 18, 18, true, "actions/edit-copy", nullptr},
      {"image_cube_crossed_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         cube(c);
         cross(c, 2, 2, 14, 14);
       }},
      {"image_cube_xpm", 16, 16, true, nullptr, cube},
      {"image_disconnect_xpm", 18, 18, true, "status/network-offline", nullptr},
      {"image_eco_button_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         cairo_arc(c, 8, 8, 6.5, 0, 2 * M_PI);
         fill_stroke(c, 0.3, 0.7, 0.3, 0.15, 0.4, 0.15, 1.0);
         letter(c, "e", 4.8, 11.5, 10, 1, 1, 1);
       }},
      {"image_eco_switch_xpm", 100, 96, true, nullptr, large_eco_switch},
      {"image_email_xpm", 18, 18, true, "apps/internet-mail", nullptr},
      {"image_error_link_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         waves(c, 3, 0.2, 0.6, 0.2);
         alert(c);
       }},
      {"image_error_no_link_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         waves(c, 3, 0.6, 0.6, 0.6);
         alert(c);
       }},
      {"image_link_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 3, 0.2, 0.6, 0.2); }},
      {"image_manual_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         rounded(c, 1, 1, 14, 14, 3);
         fill_stroke(c, 0.95, 0.9, 0.6, 0.6, 0.5, 0.2, 1.0);
         letter(c, "M", 2.6, 12.5, 11, 0.4, 0.3, 0.1);
       }},
      {"image_max_max_xpm", 16, 16, false, nullptr, [](cairo_t* c) {
         rgb(c, 0.1, 0.3, 0.7);
         cairo_rectangle(c, 0, 3, 16, 10);
         cairo_fill(c);
         letter(c, "M!", 1.5, 11.5, 9, 1, 1, 1);
       }},
      {"image_move_xpm", 16, 16, true, "actions/go-jump", nullptr},
      {"image_network_scan_xpm", 18, 18, true, "actions/system-search", nullptr},
      {"image_no_link_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         waves(c, 3, 0.6, 0.6, 0.6);
         cross(c, 9, 2, 15, 8, 1.6);
       }},
      {"image_ntp_xpm", 16, 16, false, nullptr, [](cairo_t* c) { clock(c, 8, 8, 6.8); }},
      {"image_operating_mode_xpm", 16, 16, true, "categories/preferences-system", nullptr},
      {"image_ping_0_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 0, 0.3, 0.5, 0.8); }},
      {"image_ping_1_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 1, 0.3, 0.5, 0.8); }},
      {"image_ping_2_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 2, 0.3, 0.5, 0.8); }},
      {"image_ping_3_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 3, 0.3, 0.5, 0.8); }},
      {"image_ping_4_xpm", 16, 16, true, nullptr, [](cairo_t* c) { waves(c, 4, 0.3, 0.5, 0.8); }},
      {"image_ping_5_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         waves(c, 4, 0.3, 0.5, 0.8);
         cairo_arc(c, 13, 3, 2, 0, 2 * M_PI);
         rgb(c, 0.2, 0.7, 0.2);
         cairo_fill(c);
       }},
      {"image_radiator_thermostat_xpm", 93, 100, true, nullptr, large_radiator_thermostat},
      {"image_radiator_xpm", 16, 16, true, nullptr, radiator},
      {"image_reconnect_xpm", 18, 18, true, "status/network-idle", nullptr},
      {"image_rename_xpm", 16, 16, true, "apps/accessories-text-editor", nullptr},
      {"image_room_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         cairo_move_to(c, 8, 1.5);
         cairo_line_to(c, 15, 8);
         cairo_line_to(c, 13, 8);
         cairo_line_to(c, 13, 14.5);
         cairo_line_to(c, 3, 14.5);
         cairo_line_to(c, 3, 8);
         cairo_line_to(c, 1, 8);
         cairo_close_path(c);
         fill_stroke(c, 0.95, 0.85, 0.6, 0.5, 0.35, 0.15, 1.0);
         cairo_rectangle(c, 6.5, 9.5, 3, 5);
         rgb(c, 0.5, 0.35, 0.15);
         cairo_fill(c);
       }},
      {"image_set_thermostat_xpm", 18, 18, true, nullptr, [](cairo_t* c) {
         thermostat_body(c, 1, 3, 9, 11);
         rgb(c, 0.2, 0.5, 0.9);
         cairo_move_to(c, 10, 6.5);
         cairo_line_to(c, 13, 6.5);
         cairo_line_to(c, 13, 4.5);
         cairo_line_to(c, 16, 8);
         cairo_line_to(c, 13, 11.5);
         cairo_line_to(c, 13, 9.5);
         cairo_line_to(c, 10, 9.5);
         cairo_close_path(c);
         cairo_fill(c);
       }},
      {"image_shutter_contact_xpm", 100, 100, true, nullptr, large_shutter_contact},
      {"image_thermometer_xpm", 16, 16, true, nullptr,
       [](cairo_t* c) { thermostat_body(c, 1.5, 1.5, 13, 13); }},
      {"image_vacation_xpm", 16, 16, true, "status/weather-clear", nullptr},
      {"image_wake_up_xpm", 16, 16, true, nullptr, [](cairo_t* c) {
         cairo_move_to(c, 3, 12);
         cairo_curve_to(c, 4.5, 10, 3.5, 3, 8, 3);
         cairo_curve_to(c, 12.5, 3, 11.5, 10, 13, 12);
         cairo_close_path(c);
         fill_stroke(c, 1.0, 0.8, 0.2, 0.6, 0.45, 0.0, 0.8);
         cairo_arc(c, 8, 13.3, 1.5, 0, 2 * M_PI);
         rgb(c, 0.6, 0.45, 0.0);
         cairo_fill(c);
       }},
      {"image_wall_thermostat_xpm", 100, 97, true, nullptr, large_wall_thermostat},
      {"image_window_closed_xpm", 16, 16, true, nullptr, [](cairo_t* c) { window_frame(c, false); }},
      {"image_window_xpm", 16, 16, true, nullptr, [](cairo_t* c) { window_frame(c, true); }},
  };
}

// The theme's picture at the wanted size, from its nearest PNG; null when none exists.
GdkPixbuf* themed(const std::string& theme, const char* name, int width, int height) {
  for (const int size : {16, 22, 24, 32}) {
    if (size < width && size != 32) continue;
    const std::string file = theme + "/" + std::to_string(size) + "x" + std::to_string(size) +
                             "/" + name + ".png";
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (loaded == nullptr) continue;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(loaded, width, height, GDK_INTERP_HYPER);
    g_object_unref(loaded);
    return scaled;
  }
  return nullptr;
}

// The picture's samples: straight RGBA, or RGB over white.
std::vector<unsigned char> render(const picture& p, const std::string& theme) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  cairo_t* c = cairo_create(surface);
  if (!p.alpha) {
    cairo_set_source_rgb(c, 1, 1, 1);
    cairo_paint(c);
  }
  GdkPixbuf* icon = p.themed != nullptr ? themed(theme, p.themed, p.width, p.height) : nullptr;
  if (icon != nullptr) {
    gdk_cairo_set_source_pixbuf(c, icon, 0, 0);
    cairo_paint(c);
    g_object_unref(icon);
  } else if (p.draw) {
    cairo_scale(c, p.width / 16.0, p.height / 16.0);
    p.draw(c);
  } else {
    std::fprintf(stderr, "generate_images: no picture for %s\n", p.unit);
  }
  cairo_destroy(c);
  cairo_surface_flush(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, p.width, p.height);
  cairo_surface_destroy(surface);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* samples = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<unsigned char> result;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const guchar* pixel = samples + y * stride + x * channels;
      result.insert(result.end(), pixel, pixel + 3);
      if (p.alpha) result.push_back(channels == 4 ? pixel[3] : 255);
    }
  }
  g_object_unref(pixbuf);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_images <output.cpp> <icon theme folder>\n");
    return 2;
  }
  const std::string theme = argv[2];
  std::ofstream out(argv[1], std::ios::binary);
  out << "// Generated by tools/images/generate_images.cpp: do not edit.\n"
         "#include <cstdint>\n\n";
  for (const picture& p : pictures()) {
    const std::vector<unsigned char> samples = render(p, theme);
    out << "namespace " << p.unit << " {\nextern const std::uint8_t pixels[" << samples.size()
        << "];\nconst std::uint8_t pixels[" << samples.size() << "] = {";
    for (std::size_t index = 0; index < samples.size(); ++index) {
      out << (index % 24 == 0 ? "\n" : "") << static_cast<int>(samples[index]) << ",";
    }
    out << "};\n}  // namespace " << p.unit << "\n\n";
  }
  out.close();
  return out ? 0 : 1;
}
