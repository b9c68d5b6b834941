// The CSS skeleton of small widget trees: the text of each kind of style property, the
// order and paths of the blocks, and a check by GTK's own parser (python3-gi).
#include "gtk/widget/styles/css_store.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "glib/object.hpp"
#include "gtk/widget/styles/generic_enumeration.hpp"
#include "gtk_test_main.hpp"
#include "style_sheet.hpp"
#include "test_helpers.hpp"

namespace css_store = gtk::widget::styles::css_store;
namespace styles = gtk::widget::styles;
using style_test::style_sheet;

namespace {

// Registers the flags type on the first call and hands back the same GType afterwards, since a
// GType name can be registered once per process. The value table is static because
// g_flags_register_static keeps a pointer to it, and its end is marked by the all-null entry.
GType probe_flags_type() {
  static const GFlagsValue values[] = {
      {1, "A", "a"}, {2, "B", "b"}, {4, "C", "c"}, {0, nullptr, nullptr}};
  static const GType type = g_flags_register_static("probe-flags", values);
  return type;
}

// Installs one style property per kind of parameter specification that the skeleton has to render.
// The third text of each, the blurb, is the key by which property_lines finds the property's
// lines, so blurbs must stay distinct.
void probe_class_init(gpointer klass, gpointer) {
  auto* c = static_cast<GtkWidgetClass*>(klass);
  const auto rw = G_PARAM_READWRITE;
  // The default is two characters, a newline and a backslash. The expected text shows them as
  // octal escapes, 012 and 134.
  gtk_widget_class_install_style_property(
      c, g_param_spec_string("probe-text", "", "Probe text", "\n\\", rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_string("probe-unset", "", "Probe unset", nullptr, rw));
  // A negative gchar default: the expected description shows -5, while the expected value line
  // shows the same byte read as unsigned, 256 - 5 = 251.
  gtk_widget_class_install_style_property(
      c, g_param_spec_char("probe-char", "", "Probe char", -128, 127, -5, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_double("probe-double", "", "Probe double", -1.0, 1.0, 0.5, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_float("probe-float", "", "Probe float", -1.0F, 1.0F, 0.5F, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_long("probe-long", "", "Probe long", -10, 10, -3, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_uchar("probe-uchar", "", "Probe uchar", 0, 200, 7, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_ulong("probe-ulong", "", "Probe ulong", 0, 1000, 9, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_boolean("probe-bool", "", "Probe bool", TRUE, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_boxed("probe-colour", "", "Probe colour", GDK_TYPE_COLOR, rw));
  gtk_widget_class_install_style_property(
      c, styles::icon_size::param_spec("probe-enum", "", "Probe enum", GTK_ICON_SIZE_MENU));
  // A default of 0 sets no flag, which covers the empty list of names.
  gtk_widget_class_install_style_property(
      c, g_param_spec_flags("probe-flags", "", "Probe flags", probe_flags_type(), 0, rw));
  // 5 is 1 + 4, so the default names A and C and leaves out B; the expected text joins them as "A|
  // C".
  gtk_widget_class_install_style_property(
      c, g_param_spec_flags("probe-flags2", "", "Probe flags2", probe_flags_type(), 5, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_boxed("probe-border", "", "Probe border", GTK_TYPE_BORDER, rw));
  gtk_widget_class_install_style_property(
      c, g_param_spec_boxed("probe-rgba", "", "Probe rgba", GDK_TYPE_RGBA, rw));
}

// Derives from GtkLabel without giving the class a CSS name of its own, so the selector is the
// inherited "label" while path and property names use "Skeleton_Probe". The type is registered
// once, at the first call.
GType probe_type() {
  static const GType type =
      glib::object::register_type({"Skeleton_Probe", GTK_TYPE_LABEL, &probe_class_init});
  return type;
}

// Splits at newlines and drops them. A newline at the very end adds no empty last line, which is
// why a test can expect lines.back() to be the closing brace.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string skeleton(GtkWidget* widget, bool recurse) {
  std::ostringstream out;
  css_store::put_css_styles(out, widget, recurse);
  return out.str();
}

// The lines that follow the description line "/* <blurb> */", up to the next comment
// opener or value line of another property.
std::vector<std::string> property_lines(const std::vector<std::string>& lines,
                                        const std::string& blurb, std::size_t count) {
  // The whole line is compared, indentation and comment signs included, so "Probe flags" does not
  // also match the description of "Probe flags2".
  const std::string description = "      /* " + blurb + " */";
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (lines[index] == description) {
      std::vector<std::string> result;
      // Takes the following lines whatever they hold, and fewer than count only where the text
      // ends. A line too many or too few in the skeleton therefore shows up as a mismatch in the
      // caller.
      for (std::size_t next = index + 1; next < lines.size() && result.size() < count; ++next) {
        result.push_back(lines[next]);
      }
      return result;
    }
  }
  // An unknown blurb gives an empty list, which differs from any expected list that has lines.
  return {};
}

// (selector, path) of each block, in order.
std::vector<std::pair<std::string, std::string>> blocks(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> result;
  const auto lines = lines_of(text);
  // Starts at the second line because the selector is read from the line before the opening brace.
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    if (line.starts_with("{ /* ") && line.ends_with(" */")) {
      result.emplace_back(lines[index - 1], line.substr(5, line.size() - 8));
    }
  }
  return result;
}

// Gives each test a fresh probe inside a shown toplevel window. The window's container takes over
// the probe's floating reference, so destroying the window is all the cleanup the two widgets
// need.
class CssStoreTest : public testing::Test {
protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    probe_ = GTK_WIDGET(g_object_new(probe_type(), nullptr));
    gtk_container_add(GTK_CONTAINER(window_), probe_);
    gtk_widget_show_all(window_);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  GtkWidget* window_ = nullptr;
  GtkWidget* probe_ = nullptr;
};

TEST_F(CssStoreTest, EachKindOfPropertyWithItsDefault) {
  const auto lines = lines_of(skeleton(probe_, false));
  // A fatal check, because the lines below index into the vector.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[0], "label");
  EXPECT_EQ(lines[1], "{ /* Skeleton_Probe */");
  EXPECT_EQ(lines.back(), "}");
  // Each case lists the lines expected after its description. Numbers keep a blank in the place of
  // the sign, hence "Default is 7" against "Default is-3", and ": 9;" against ":-3;". Flags need
  // three entries because their default is expected to start on a new line.
  const struct {
    const char* blurb;
    std::vector<std::string> expected;
  } cases[] = {
      {"Probe text",
       {"      /* gchararray Default is \"\\012\\134\" */",
        "   -Skeleton_Probe-probe-text: \"\\012\\134\";"}},
      {"Probe unset",
       {"      /* gchararray Default is \"\" */", "   -Skeleton_Probe-probe-unset: \"\";"}},
      {"Probe char",
       {"      /* gchar range -128 .. 127 Default is-5 */", "   -Skeleton_Probe-probe-char: 251;"}},
      {"Probe double",
       {"      /* gdouble range -1.00000000000000E+00 .. 1.00000000000000E+00 Default is "
        "5.00000000000000E-01 */",
        "   -Skeleton_Probe-probe-double: 5.00000000000000E-01;"}},
      {"Probe float",
       {"      /* gfloat range -1.00000E+00 .. 1.00000E+00 Default is 5.00000E-01 */",
        "   -Skeleton_Probe-probe-float: 5.00000E-01;"}},
      {"Probe long",
       {"      /* glong range -10 .. 10 Default is-3 */", "   -Skeleton_Probe-probe-long:-3;"}},
      {"Probe uchar",
       {"      /* guchar range  0 .. 200 Default is 7 */", "   -Skeleton_Probe-probe-uchar: 7;"}},
      {"Probe ulong",
       {"      /* gulong range  0 .. 1000 Default is 9 */", "   -Skeleton_Probe-probe-ulong: 9;"}},
      {"Probe bool",
       {"      /* gboolean Default is 1 */", "   -Skeleton_Probe-probe-bool: 1;"}},
      {"Probe colour", {"      /* GdkColor */", "   -Skeleton_Probe-probe-colour: #000000;"}},
      {"Probe enum",
       {"      /* icon-size (INVALID, MENU, SMALL_TOOLBAR, LARGE_TOOLBAR, BUTTON, DND, DIALOG) "
        "Default is MENU */",
        "   -Skeleton_Probe-probe-enum:MENU;"}},
      {"Probe flags",
       {"      /* probe-flags (A or B or C) Default is ", " */",
        "   -Skeleton_Probe-probe-flags: ;"}},
      {"Probe flags2",
       {"      /* probe-flags (A or B or C) Default is ", "A| C */",
        "   -Skeleton_Probe-probe-flags2: A| C;"}},
      {"Probe border",
       {"      /* GtkBorder */", "   -Skeleton_Probe-probe-border: 1 1 1 1; /* Undefined */"}},
      {"Probe rgba", {"      /* GdkRGBA */", "/***probe-rgba: the type is not supported */"}},
  };
  // The number of expected lines decides how many are fetched, so cases of two and three lines
  // share one loop. The blurb is streamed to tell which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(property_lines(lines, c.blurb, c.expected.size()), c.expected) << c.blurb;
  }
}

TEST_F(CssStoreTest, CurrentValuesFromAStyleSheet) {
  // Sets values that differ from the defaults, so that the value lines prove to come from the
  // widget's current style and not from the parameter specifications.
  style_sheet sheet(
      "label { -Skeleton_Probe-probe-colour: #12ab00; -Skeleton_Probe-probe-enum: DIALOG; "
      "-Skeleton_Probe-probe-border: 3 2 4 1; -Skeleton_Probe-probe-double: -0.25; "
      "-Skeleton_Probe-probe-text: \"a\\\"b\"; }");
  const auto lines = lines_of(skeleton(probe_, false));
  // Entry 0 is the line with type and default, entry 1 the value line. The hexadecimal digits come
  // back in upper case.
  EXPECT_EQ(property_lines(lines, "Probe colour", 2)[1],
            "   -Skeleton_Probe-probe-colour: #12AB00;");
  EXPECT_EQ(property_lines(lines, "Probe enum", 2)[1], "   -Skeleton_Probe-probe-enum:DIALOG;");
  // CSS gives the border as top 3, right 2, bottom 4, left 1. The skeleton writes it in the field
  // order of GtkBorder, left, right, top, bottom, which makes 1 2 3 4.
  EXPECT_EQ(property_lines(lines, "Probe border", 2)[1],
            "   -Skeleton_Probe-probe-border:  1  2  3  4;");
  // The minus sign takes the place of the blank after the colon that a positive value has.
  EXPECT_EQ(property_lines(lines, "Probe double", 2)[1],
            "   -Skeleton_Probe-probe-double:-2.50000000000000E-01;");
  EXPECT_EQ(property_lines(lines, "Probe text", 2)[1], "   -Skeleton_Probe-probe-text: \"a\"b\";");
}

// A widget name is added to the selector after "#" but replaces the type name in the path.
TEST_F(CssStoreTest, ANamedWidgetGetsItsNameInSelectorAndPath) {
  gtk_widget_set_name(probe_, "status");
  const auto lines = lines_of(skeleton(probe_, false));
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[0], "label#status");
  EXPECT_EQ(lines[1], "{ /* status */");
  // Value lines keep the widget's type name.
  EXPECT_EQ(property_lines(lines, "Probe bool", 2)[1], "   -Skeleton_Probe-probe-bool: 1;");
}

// The walk is depth first with children before their parent, so the innermost label opens the text
// and the window closes it. The window is not shown here; the skeleton is taken from widgets that
// were only created and packed.
TEST(CssStoreTree, DescendantsComeFirstWithTheirPaths) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* label = gtk_label_new("text");
  gtk_widget_set_name(label, "status");
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_container_add(GTK_CONTAINER(box), label);

  using block_list = std::vector<std::pair<std::string, std::string>>;
  // The named label ends its path with "status", while its unnamed ancestors appear by type name.
  EXPECT_EQ(blocks(skeleton(window, true)),
            (block_list{{"label#status", "GtkWindow->GtkBox->status"},
                        {"box", "GtkWindow->GtkBox"},
                        {"window", "GtkWindow"}}));
  // Without recursion exactly one block.
  EXPECT_EQ(blocks(skeleton(window, false)), (block_list{{"window", "GtkWindow"}}));
  gtk_widget_destroy(window);
}

TEST(CssStoreTree, NotebookPagesAndTabLabelsInPageOrder) {
  GtkWidget* notebook = gtk_notebook_new();
  // The notebook has no parent to own it, so the test turns the floating reference into its own
  // and gives it back at the end.
  g_object_ref_sink(notebook);
  GtkWidget* first = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // A button made without a label has no child, so it yields a single block.
  gtk_container_add(GTK_CONTAINER(first), gtk_button_new());
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), first, gtk_label_new("One"));
  GtkWidget* second_title = gtk_label_new("Two");
  gtk_widget_set_name(second_title, "two");
  // The second page is itself a label, as is its tab, so only the paths tell page from title.
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("page"), second_title);

  using block_list = std::vector<std::pair<std::string, std::string>>;
  // Pages and titles count from 1 and stand in the place of the plain notebook name in the path.
  // Each page's subtree comes before its own title, and the notebook's block comes last.
  EXPECT_EQ(blocks(skeleton(notebook, true)),
            (block_list{{"button", "GtkNotebook-page-1->GtkBox->GtkButton"},
                        {"box", "GtkNotebook-page-1->GtkBox"},
                        {"label", "GtkNotebook-title-1->GtkLabel"},
                        {"label", "GtkNotebook-page-2->GtkLabel"},
                        {"label#two", "GtkNotebook-title-2->two"},
                        {"notebook", "GtkNotebook"}}));
  // Destroying first takes the notebook's children apart; the unref then drops the reference taken
  // by g_object_ref_sink.
  gtk_widget_destroy(notebook);
  g_object_unref(notebook);
}

// Checks the skeleton as a whole: instead of comparing text, it lets GTK's CSS provider load it in
// a separate Python process and report what it cannot parse.
TEST(CssStoreTree, GtksOwnParserReadsTheSkeleton) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(window), notebook);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_container_add(GTK_CONTAINER(box), gtk_button_new_with_label("Press"));
  gtk_container_add(GTK_CONTAINER(box), gtk_entry_new());
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box, gtk_label_new("Page"));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_scrolled_window_new(nullptr, nullptr),
                           gtk_label_new("Other"));

  test_support::temp_dir dir;
  const auto file = dir.path() / "skeleton.css";
  test_support::write_file(file, "/* Varmora style sheet */\n" + skeleton(window, true));
  const auto script = dir.path() / "parse.py";
  // Errors reach the script by two ways, the parsing-error signal and an exception from the load,
  // and both are collected. Section lines count from 0, so 1 is added to match the lines of the
  // file. "clean" is printed only if nothing was collected.
  test_support::write_file(
      script,
      "import sys, gi\n"
      "gi.require_version('Gtk', '3.0')\n"
      "from gi.repository import Gtk\n"
      "errors = []\n"
      "provider = Gtk.CssProvider()\n"
      "def on_error(provider, section, error):\n"
      "    # GTK's notes on its own deprecated style properties are no errors.\n"
      "    if error.code != Gtk.CssProviderError.DEPRECATED:\n"
      "        errors.append('%d: %s' % (section.get_start_line() + 1, error.message))\n"
      "provider.connect('parsing-error', on_error)\n"
      "try:\n"
      "    provider.load_from_path(sys.argv[1])\n"
      "except Exception as e:\n"
      "    errors.append(str(e))\n"
      "print('\\n'.join(errors) if errors else 'clean')\n");
  // Both paths are quoted for the shell in case the temporary directory contains blanks.
  const std::string result =
      test_support::run("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'");
  // Comparing with the exact word also fails the test if the script printed nothing at all. The
  // style sheet is shown on failure, so that reported line numbers can be looked up.
  EXPECT_EQ(result, "clean\n") << test_support::read_file(file);
  gtk_widget_destroy(window);
}

}  // namespace
