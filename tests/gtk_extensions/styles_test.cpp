// Style properties declared on a class of the test's own, set by a style sheet loaded
// in-process and read back through each reader.
#include "gtk/widget/styles.hpp"

#include <gtest/gtest.h>

#include "glib/object.hpp"
#include "gtk/widget/styles/generic_enumeration.hpp"
#include "gtk_test_main.hpp"
#include "style_sheet.hpp"
#include "textora/errors.hpp"

namespace styles = gtk::widget::styles;
using style_test::style_sheet;

namespace {

// Runs once, when GObject first builds the class. Each property's range and default is the number
// the tests read back: "count" spans 0 to 2147483647 with default 3, "offset" spans -100 to 100
// with default -7.
void probe_class_init(gpointer klass, gpointer) {
  auto* widget_class = static_cast<GtkWidgetClass*>(klass);
  const auto flags = G_PARAM_READWRITE;
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_boolean("flag", "Flag", "A flag", FALSE, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_string("text", "Text", "A text", nullptr, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_uint("count", "Count", "A count", 0, 2147483647, 3, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_int("offset", "Offset", "An offset", -100, 100, -7, flags));
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_double("ratio", "Ratio", "A ratio", -1.0, 1.0, 0.5, flags));
  // A boxed property has no default value to declare, so an unset "colour" has to come from the
  // fallback that the caller gives.
  gtk_widget_class_install_style_property(
      widget_class, g_param_spec_boxed("colour", "Colour", "A colour", GDK_TYPE_COLOR, flags));
  // The same enumeration is installed in two ways: "size" through GTK's plain call, "parsed-size"
  // through install_style. The style sheet test then sets both by literal name.
  gtk_widget_class_install_style_property(
      widget_class,
      styles::icon_size::param_spec("size", "Size", "A size", GTK_ICON_SIZE_SMALL_TOOLBAR));
  styles::icon_size::install_style(
      widget_class,
      styles::icon_size::param_spec("parsed-size", "Size", "A size", GTK_ICON_SIZE_MENU));
}

// A type name can be registered once per process, so the function's static keeps the GType for
// later calls. The name is also the prefix of the properties in the style sheets, as in
// -Styles_Probe-flag, and deriving from GtkLabel makes the "label" selector match.
GType probe_type() {
  static const GType type =
      glib::object::register_type({"Styles_Probe", GTK_TYPE_LABEL, &probe_class_init});
  return type;
}

// A probe in a shown window, so that style sheets reach it.
class StylesTest : public testing::Test {
protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // g_object_new returns a floating reference, which the window takes over when the probe is
    // added to it, so destroying the window is enough in TearDown.
    probe_ = GTK_WIDGET(g_object_new(probe_type(), nullptr));
    // The name is what the selector label#probe matches and what the widget path ends with.
    gtk_widget_set_name(probe_, "probe");
    gtk_container_add(GTK_CONTAINER(window_), probe_);
    gtk_widget_show_all(window_);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  GtkWidget* window_ = nullptr;
  GtkWidget* probe_ = nullptr;
};

// The string default is a null pointer and still reads as "". "offset" is declared as gint and
// read as glong too, so the readers also convert between number types.
TEST_F(StylesTest, DefaultsWithoutAStyleSheet) {
  EXPECT_FALSE(styles::style_get<bool>(probe_, "flag"));
  EXPECT_EQ(styles::style_get<std::string>(probe_, "text"), "");
  EXPECT_EQ(styles::style_get<guint>(probe_, "count"), 3U);
  EXPECT_EQ(styles::style_get<gint>(probe_, "offset"), -7);
  EXPECT_EQ(styles::style_get<glong>(probe_, "offset"), -7L);
  EXPECT_DOUBLE_EQ(styles::style_get<gdouble>(probe_, "ratio"), 0.5);
  EXPECT_EQ(styles::icon_size::style_get(probe_, "size"), GTK_ICON_SIZE_SMALL_TOOLBAR);

  // The four numbers differ, so a swapped or dropped field would show. The pixel must come back as
  // well, which means the fallback is returned whole.
  const GdkColor fallback{4711, 1, 2, 3};
  const GdkColor colour = styles::style_get(probe_, "colour", fallback);
  EXPECT_EQ(colour.pixel, 4711U);
  EXPECT_EQ(colour.red, 1);
  EXPECT_EQ(colour.green, 2);
  EXPECT_EQ(colour.blue, 3);
}

TEST_F(StylesTest, ValuesFromAStyleSheet) {
  // The numbers sit on the edges of the declared ranges: 2147483647 is the maximum of "count" and
  // -100 the minimum of "offset".
  style_sheet sheet(
      "label { -Styles_Probe-flag: true; -Styles_Probe-text: \"Mail\"; "
      "-Styles_Probe-count: 2147483647; -Styles_Probe-offset: -100; -Styles_Probe-ratio: 0.25; "
      "-Styles_Probe-colour: #12ab00; -Styles_Probe-size: DIALOG; "
      "-Styles_Probe-parsed-size: LARGE_TOOLBAR; }");
  EXPECT_TRUE(styles::style_get<bool>(probe_, "flag"));
  EXPECT_EQ(styles::style_get<std::string>(probe_, "text"), "Mail");
  EXPECT_EQ(styles::style_get<guint>(probe_, "count"), 2147483647U);
  EXPECT_EQ(styles::style_get<gulong>(probe_, "count"), 2147483647UL);
  EXPECT_EQ(styles::style_get<gint>(probe_, "offset"), -100);
  EXPECT_FLOAT_EQ(styles::style_get<gfloat>(probe_, "ratio"), 0.25F);
  EXPECT_EQ(styles::icon_size::style_get(probe_, "size"), GTK_ICON_SIZE_DIALOG);
  EXPECT_EQ(styles::icon_size::style_get(probe_, "parsed-size"), GTK_ICON_SIZE_LARGE_TOOLBAR);
  const GdkColor colour = styles::style_get(probe_, "colour", GdkColor{});
  // GdkColor channels have 16 bits while #12ab00 gives 8 for each, so the comparison takes the
  // upper byte: red >> 8 is 0x12.
  EXPECT_EQ(colour.red >> 8, 0x12);
  EXPECT_EQ(colour.green >> 8, 0xAB);
  EXPECT_EQ(colour.blue >> 8, 0x00);
}

// The second rule is the control: offset 5 proves that the sheet was loaded and applied, so a
// count still at 3 means that label#other did not match, not that the sheet was missing.
TEST_F(StylesTest, ARuleForAnotherWidgetNameLeavesTheProbeAlone) {
  style_sheet sheet("label#other { -Styles_Probe-count: 9; } label#probe { -Styles_Probe-offset: 5; }");
  EXPECT_EQ(styles::style_get<guint>(probe_, "count"), 3U);
  EXPECT_EQ(styles::style_get<gint>(probe_, "offset"), 5);
}

// The value goes in uninitialised and the reader gives it the property's declared type. For an
// unknown name it stays uninitialised, which is how a caller tells the two apart.
TEST_F(StylesTest, GenericValueInTheDeclaredType) {
  glib::object::value size;
  styles::style_get(probe_, "size", size);
  ASSERT_TRUE(G_IS_VALUE(size.get()));
  EXPECT_EQ(G_VALUE_TYPE(size.get()), styles::icon_size_package::get_type());
  EXPECT_EQ(g_value_get_enum(size.get()), GTK_ICON_SIZE_SMALL_TOOLBAR);

  glib::object::value missing;
  styles::style_get(probe_, "no-such-property", missing);
  EXPECT_FALSE(G_IS_VALUE(missing.get()));
}

TEST_F(StylesTest, AClassWithoutThePropertyReadsFalseAndEmpty) {
  GtkWidget* plain = gtk_label_new("plain");
  // No container owns this label, so the test sinks the floating reference itself and drops it at
  // the end.
  g_object_ref_sink(plain);
  EXPECT_FALSE(styles::style_get<bool>(plain, "flag"));
  EXPECT_EQ(styles::style_get<std::string>(plain, "text"), "");
  g_object_unref(plain);
}

// Case and surrounding white space are ignored, but numbers and partial names are refused.
TEST(EnumerationParser, AcceptsOnlyLiteralNames) {
  const struct {
    const char* text;
    gboolean accepted;
    gint stored;
  } cases[] = {
      {"DIALOG", TRUE, 6},       {"dialog", TRUE, 6},     {"  MENU  ", TRUE, 1},
      {"Small_Toolbar", TRUE, 2}, {"\tINVALID\n", TRUE, 0}, {"2", FALSE, 4},
      {"XMENU", FALSE, 4},        {"MENU_X", FALSE, 4},    {"", FALSE, 4},
      {"   ", FALSE, 4},
  };
  for (const auto& c : cases) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, styles::icon_size_package::get_type());
    // The preset 4 is not the number of any accepted row, so finding 4 afterwards shows that a
    // refused text left the value untouched.
    g_value_set_enum(&value, 4);
    GString* text = g_string_new(c.text);
    EXPECT_EQ(styles::icon_size::parser(nullptr, text, &value), c.accepted) << c.text;
    EXPECT_EQ(g_value_get_enum(&value), c.stored) << c.text;
    g_string_free(text, TRUE);
    g_value_unset(&value);
  }
}

TEST(EnumerationTypes, NamesAndNicksAreTheLiterals) {
  const struct {
    GType type;
    const char* name;
    int count;
    const char* second;
  } cases[] = {
      {styles::icon_size_package::get_type(), "icon-size", 7, "MENU"},
      {styles::relief_style_package::get_type(), "relief-style", 3, "RELIEF_HALF"},
      {styles::line_cap_package::get_type(), "line-cap", 3, "CAIRO_LINE_CAP_ROUND"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(g_type_name(c.type), c.name);
    // The class of an enumeration type is created on demand; the reference keeps its value table
    // alive while it is read.
    auto* enum_class = static_cast<GEnumClass*>(g_type_class_ref(c.type));
    EXPECT_EQ(static_cast<int>(enum_class->n_values), c.count);
    EXPECT_STREQ(enum_class->values[1].value_name, c.second);
    EXPECT_STREQ(enum_class->values[1].value_nick, c.second);
    g_type_class_unref(enum_class);
  }
  // A second registration finds the first.
  EXPECT_EQ(styles::icon_size_package::get_type(), styles::icon_size_package::get_type());
}

// The property is a guint that may legally hold 3, so the refusal has to come from the enumeration
// reader.
TEST_F(StylesTest, StoredNumberBeyondTheLiteralsIsAConstraintError) {
  // "count" holds 3 by default, one past the last relief literal (RELIEF_NONE is 2).
  EXPECT_THROW((void)styles::relief_style::style_get(probe_, "count"), errors::constraint_error);
}

TEST_F(StylesTest, ListsInheritedPropertiesInGtksOrder) {
  auto* widget_class = GTK_WIDGET_GET_CLASS(probe_);
  const styles::param_spec_array list = styles::class_list_style_properties(widget_class);
  guint count = 0;
  GParamSpec** expected = gtk_widget_class_list_style_properties(widget_class, &count);
  // Has to be fatal, because the loop below indexes both lists up to count.
  ASSERT_EQ(list.size(), count);
  for (guint index = 0; index < count; ++index) EXPECT_EQ(list[index], expected[index]);
  // GTK allocates just the array for the caller; the specs in it still belong to their classes.
  g_free(expected);
  bool own = false;
  bool inherited = false;
  for (GParamSpec* spec : list) {
    // owner_type is the class that installed the property, which separates the probe's own from
    // those inherited from GtkWidget.
    own |= spec->owner_type == probe_type() && std::string(spec->name) == "colour";
    inherited |= spec->owner_type == GTK_TYPE_WIDGET;
  }
  EXPECT_TRUE(own);
  EXPECT_TRUE(inherited);
}

// The widget path shows the name "probe" in place of the type, while the class path ignores names
// and ends with "Styles_Probe".
TEST_F(StylesTest, PathsRunFromTheWindowOrFromTheWidget) {
  const std::string forward = styles::get_path(probe_, false);
  const std::string backward = styles::get_path(probe_, true);
  EXPECT_TRUE(forward.ends_with("probe")) << forward;
  // GTK's reversed path is the forward text read backwards.
  EXPECT_EQ(backward, std::string(forward.rbegin(), forward.rend()));
  EXPECT_TRUE(backward.starts_with("eborp")) << backward;
  const std::string classes = styles::get_class_path(probe_, false);
  EXPECT_TRUE(classes.ends_with("Styles_Probe")) << classes;
  EXPECT_TRUE(styles::get_class_path(probe_, true).starts_with("eborP_selytS"));
}

}  // namespace
