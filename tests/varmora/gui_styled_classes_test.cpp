// The program's styled button classes and styled tab labels, restyled by style sheets
// loaded while the widgets are on screen.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "gtk/widget/styles.hpp"
#include "gtk/widget/styles/css_store.hpp"
#include "gui_main.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/style_labels.hpp"

namespace {

using namespace std::chrono_literals;
namespace button = gtk::generic_style_button;
using vmr_trace::gtk_style_label_kind;

// A style sheet on the default screen while the holder lives; every widget restyled.
class style_sheet {
public:
  // A sheet that fails to parse is only recorded by EXPECT_TRUE, which does not stop the
  // constructor. The provider is still added, so the destructor always has a matching one to
  // remove.
  explicit style_sheet(const std::string& text) : provider_(gtk_css_provider_new()) {
    EXPECT_TRUE(gtk_css_provider_load_from_data(provider_, text.c_str(), -1, nullptr));
    // USER is the highest of GTK's standard priorities, so the sheet wins over theme and
    // application styles. The screen takes its own reference to the provider.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider_),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    // Settling here lets a test read tips and labels on the very next line and find the sheet's
    // values.
    settle();
  }
  // The provider leaves the screen before the holder's reference is dropped. The second settle
  // brings the defaults back to widgets that outlive the sheet, which the checks after an inner
  // scope depend on.
  ~style_sheet() {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(provider_));
    g_object_unref(provider_);
    settle();
  }
  // A copy would remove and release the same provider twice.
  style_sheet(const style_sheet&) = delete;
  style_sheet& operator=(const style_sheet&) = delete;

  // The first pump lets GTK handle the pending style change before the widgets are restyled, the
  // second lets what the restyling queued take effect. It uses no state of the holder, hence
  // static.
  static void settle() {
    gui_test::pump_for(30ms);
    gtk::widget::styles::restyle_all();
    gui_test::pump_for(30ms);
  }

private:
  // The reference from gtk_css_provider_new, owned by the holder until its destructor.
  GtkCssProvider* provider_;
};

// GTK returns a newly allocated copy, or null for a widget without a tip. Null becomes an empty
// string, so a missing tip and an empty one look the same to the caller.
std::string tip_of(GtkWidget* widget) {
  gchar* tip = gtk_widget_get_tooltip_text(widget);
  std::string result = tip != nullptr ? tip : "";
  g_free(tip);
  return result;
}

// Gives a test a fresh window with a box for its buttons. A style_sheet local to a test body is
// destroyed before TearDown, so its last restyling still finds the widgets alive.
class StyledClassesTest : public testing::Test {
protected:
  void SetUp() override {
    vmr_icon_factory::init();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
  }
  // Destroying the window takes the box and its buttons along, so the tests never release what
  // add() returned.
  void TearDown() override { gtk_widget_destroy(window_); }

  // The box sinks the floating reference of the new button and so becomes its owner; the handle
  // returned is only for reading. Showing again from the window down is needed because a child
  // added later starts hidden.
  button::gtk_style_button add(button::gtk_style_button b) {
    gtk_container_add(GTK_CONTAINER(box_), b->get_widget());
    gtk_widget_show_all(window_);
    return b;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
};

TEST_F(StyledClassesTest, EveryClassWithItsDefaults) {
  ASSERT_EQ(vmr_icon_factory::button_class_count, 61U);
  std::set<std::string> names;
  for (std::size_t index = 0; index < vmr_icon_factory::button_class_count; ++index) {
    const auto& values = vmr_icon_factory::button_class(index);
    names.insert(values.class_name);
    EXPECT_TRUE(values.icon_left);
    EXPECT_EQ(values.size, GTK_ICON_SIZE_SMALL_TOOLBAR);
    EXPECT_EQ(values.spacing, 3U);
    EXPECT_EQ(values.relief, GTK_RELIEF_NONE);
    EXPECT_FALSE(values.tip.empty()) << values.class_name;
    // Two booleans are compared: only the play buttons have a label. For "Play_Button_10" both
    // sides are false, for "SQLite_Button" both are true.
    EXPECT_EQ(values.label.empty(), !values.class_name.starts_with("Play_Button_"))
        << values.class_name;
  }
  // The set drops duplicates, so 61 names from 61 classes prove that no two share one.
  EXPECT_EQ(names.size(), 61U);
  for (const char* name : {"Select_Termostats_Button", "Reset_Trace_Button", "Play_Button_10",
                           "Properties_Buttons", "SQLite_Button", "Wake_Up_Buttons"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }

  const auto reference = add(vmr_icon_factory::add_device_buttons::gtk_new());
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(reference->get_widget()), "Add_Device_Buttons");
  EXPECT_EQ(tip_of(reference->get_widget()), "Add a new device");
  // An empty default label leads to no label widget at all, not to an empty one.
  EXPECT_EQ(reference->get_label_widget(), nullptr);
  const auto set = add(vmr_icon_factory::set_thermostat_buttons::gtk_new());
  EXPECT_EQ(gtk::widget::styles::style_get<std::string>(set->get_widget(), "icon-id"),
            "set-thremostat-id");
  EXPECT_EQ(tip_of(set->get_widget()), "Send settings to the selected thermostat(s)");
}

// The superscripts of 1 and 3 lie in Latin-1, apart from the block at U+2070 that holds the zero.
// The 10 is built digit by digit, U+00B9 then U+2070, and so takes one from each range.
TEST_F(StyledClassesTest, PlayButtonsShowSuperscriptNumbers) {
  EXPECT_EQ(vmr_icon_factory::play_label(1), "\u00b9");
  EXPECT_EQ(vmr_icon_factory::play_label(3), "\u00b3");
  EXPECT_EQ(vmr_icon_factory::play_label(10), "\u00b9\u2070");
  const auto three = add(vmr_icon_factory::play_buttons_3::gtk_new());
  const auto ten = add(vmr_icon_factory::play_buttons_10::gtk_new());
  EXPECT_EQ(three->get_label(), "\u00b3");
  EXPECT_EQ(ten->get_label(), "\u00b9\u2070");
  EXPECT_EQ(tip_of(ten->get_widget()), "Set thermostats into the preconfigured modes #10");
  {
    // The selector matches both buttons, but a style property carries the name of its class: only
    // Play_Button_3 has this one, so the tenth button keeps its number.
    style_sheet sheet("button { -Play_Button_3-label: \"Night\"; }");
    EXPECT_EQ(three->get_label(), "Night");
    EXPECT_EQ(ten->get_label(), "\u00b9\u2070");
  }
  // The sheet ended with the scope above, and its destructor has already restyled the button.
  EXPECT_EQ(three->get_label(), "\u00b3");
}

TEST_F(StyledClassesTest, ClassesWithTheSameIconStayApart) {
  const auto restore = add(vmr_icon_factory::cancel_restore_buttons::gtk_new());
  const auto topology = add(vmr_icon_factory::cancel_topology_buttons::gtk_new());
  EXPECT_NE(G_OBJECT_TYPE(restore->get_widget()), G_OBJECT_TYPE(topology->get_widget()));
  // Both buttons match the selector; the separate types are what keeps the new tip off the second
  // one.
  style_sheet sheet("button { -Cancel_Restore_Button-tip: \"Stop\"; }");
  EXPECT_EQ(tip_of(restore->get_widget()), "Stop");
  EXPECT_EQ(tip_of(topology->get_widget()), "Cancel restoring topology");
}

TEST(StyledClasses, MaxTipQuotesTheUserFolder) {
  const std::string prefix =
      "Export the configuration of devices to ELV Elektronik AG MAX! software. If the "
      "configuration is changed outside the MAX! software it will stop working. If you plan to "
      "use it, press to update MAX! files located in ";
  // Guards the literal joined from three pieces: a space lost at a join would change the length.
  EXPECT_EQ(prefix.size(), 213U);
  // The path is put in quotes and a quote inside it is doubled: /home/a"b/.MAX becomes
  // "/home/a""b/.MAX".
  EXPECT_EQ(vmr_icon_factory::max_tip("/home/a\"b/.MAX"),
            prefix + "\"/home/a\"\"b/.MAX\". The original files will be backed up.");
  // Without this flag the loop would pass unnoticed if no class were called MAX_Button.
  bool found = false;
  for (std::size_t index = 0; index < vmr_icon_factory::button_class_count; ++index) {
    const auto& values = vmr_icon_factory::button_class(index);
    if (values.class_name != "MAX_Button") continue;
    found = true;
    EXPECT_EQ(values.icon, "max-id");
    // The tip depends on the home directory of whoever runs the test, so the expected text is
    // computed instead of written out.
    EXPECT_EQ(values.tip, vmr_icon_factory::max_tip(std::string(g_get_home_dir()) + "/.MAX"));
  }
  EXPECT_TRUE(found);
}

TEST_F(StyledClassesTest, SkeletonBlockOfTheReferenceButton) {
  const auto reference = add(vmr_icon_factory::add_device_buttons::gtk_new());
  std::ostringstream out;
  gtk::widget::styles::css_store::put_css_styles(out, reference->get_widget(), false);
  std::vector<std::string> lines;
  std::istringstream stream(out.str());
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The checks below index the first two lines and call back(), which needs a block that is not
  // empty.
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines[0], "button");
  EXPECT_EQ(lines[1], "{ /* Add_Device_Buttons */");
  EXPECT_EQ(lines.back(), "}");
  // Finds the first line equal to the description and returns the two after it: the comment with
  // type and default, then the assignment. Testing index + 2 keeps both reads in range and avoids
  // the unsigned wrap that size() - 2 would risk. An absent description gives "missing" twice,
  // which shows up as a plain mismatch.
  const auto after = [&](const std::string& description) {
    for (std::size_t index = 0; index + 2 < lines.size(); ++index) {
      if (lines[index] == description) return std::make_pair(lines[index + 1], lines[index + 2]);
    }
    return std::make_pair(std::string("missing"), std::string("missing"));
  };
  using pair = std::pair<std::string, std::string>;
  EXPECT_EQ(after("      /* Button icon located left of the label */"),
            (pair{"      /* gboolean Default is 1 */", "   -Add_Device_Buttons-icon-left: 1;"}));
  // The enumeration is written by its value names, not as numbers, and its assignment has no space
  // after the colon, unlike the others. The comparison is exact, so such spacing counts.
  EXPECT_EQ(after("      /* Button icon size */"),
            (pair{"      /* icon-size (INVALID, MENU, SMALL_TOOLBAR, LARGE_TOOLBAR, BUTTON, DND, "
                  "DIALOG) Default is SMALL_TOOLBAR */",
                  "   -Add_Device_Buttons-icon-size:SMALL_TOOLBAR;"}));
  EXPECT_EQ(after("      /* Spacing between icon and label */"),
            (pair{"      /* guint range  0 .. 2147483647 Default is 3 */",
                  "   -Add_Device_Buttons-spacing: 3;"}));
  EXPECT_EQ(after("      /* Button icon (stock id) */"),
            (pair{"      /* gchararray Default is \"add-device-id\" */",
                  "   -Add_Device_Buttons-icon-id: \"add-device-id\";"}));
}

TEST(StyledClasses, TracePageButtonsAreStyledAndBrowseOpensTheDialog) {
  vmr_trace::trace_box box = vmr_trace::gtk_trace_box_new();
  // The box is put into no container, so the test sinks the floating reference and owns it until
  // the unref at the end.
  g_object_ref_sink(box->get_object());
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(box->clear), "Clear_Trace_Button");
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(box->hold), "Hold_Trace_Button");
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(box->continue_), "Continue_Trace_Button");
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(box->browse), "Trace_File_Button");
  EXPECT_EQ(tip_of(box->browse), "Browse for a trace file to write to");

  // The click is emitted synchronously and nothing is pumped before the search, so the handler
  // itself has to create the dialog.
  gtk_button_clicked(GTK_BUTTON(box->browse));
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data)) dialog = GTK_WIDGET(item->data);
  }
  // Frees the list only; the windows in it belong to GTK, so the dialog found stays valid.
  g_list_free(windows);
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select a file to trace into");
  // Cancel answers the dialog without choosing a file, and the pump lets what follows from it run
  // while the box still exists.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gui_test::pump_for(50ms);
  g_object_unref(box->get_object());
}

TEST(StyleLabels, ClassesNamesAndDefaults) {
  const struct {
    gtk_style_label_kind kind;
    const char* type;
    const char* text;
  } cases[] = {
      {gtk_style_label_kind::trace_label, "VMR_Trace_label", "Trace"},
      {gtk_style_label_kind::e_mail_label, "VMR_E-Mail_label", "E-Mail"},
      {gtk_style_label_kind::overview_label, "VMR_Overview_label", "Overview"},
      {gtk_style_label_kind::no_topology_label, "VMR_No_Topology_label",
       "There were no topology data stored"},
  };
  for (const auto& c : cases) {
    auto* label = vmr_trace::gtk_style_label_new(c.kind);
    GtkWidget* widget = label->get_widget();
    g_object_ref_sink(widget);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(widget), c.type);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget)), c.text);
    EXPECT_STREQ(gtk_widget_get_name(widget), c.text);
    auto* widget_class = GTK_WIDGET_GET_CLASS(widget);
    GParamSpec* spec = gtk_widget_class_find_style_property(widget_class, "label");
    // Fatal, because the spec is dereferenced right below.
    ASSERT_NE(spec, nullptr);
    // The property must be installed by the label's own class, not inherited, since the default
    // text differs from class to class.
    EXPECT_EQ(spec->owner_type, G_OBJECT_TYPE(widget));
    EXPECT_EQ(std::string(g_param_spec_get_blurb(spec)), std::string(c.text) + " label");
    EXPECT_STREQ(G_PARAM_SPEC_STRING(spec)->default_value, c.text);
    // A second label shares the class.
    auto* second = vmr_trace::gtk_style_label_new(c.kind);
    // GObject registers a type name only once, so a second label of a kind has to reuse the first
    // one's type, which get_type() must return as well.
    g_object_ref_sink(second->get_widget());
    EXPECT_EQ(G_OBJECT_TYPE(second->get_widget()), G_OBJECT_TYPE(widget));
    EXPECT_EQ(vmr_trace::get_type(c.kind), G_OBJECT_TYPE(widget));
    g_object_unref(second->get_widget());
    g_object_unref(widget);
  }
  // The extra text is appended without a separator, giving "Restore0A1B2C"; a caller who wants a
  // space passes it along, as the next test does.
  auto* restore = vmr_trace::gtk_style_label_new(gtk_style_label_kind::restore_label, "0A1B2C");
  g_object_ref_sink(restore->get_widget());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(restore->get_widget())), "Restore0A1B2C");
  g_object_unref(restore->get_widget());
}

TEST(StyleLabels, ASheetLoadedAtRunTimeRelabelsOpenTabs) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(window), notebook);
  auto* trace = vmr_trace::gtk_style_label_new(gtk_style_label_kind::trace_label);
  auto* mail = vmr_trace::gtk_style_label_new(gtk_style_label_kind::e_mail_label);
  auto* restore = vmr_trace::gtk_style_label_new(gtk_style_label_kind::restore_label, " 0A1B2C");
  // The styled labels are the tabs and the plain ones the pages. The notebook takes over the
  // floating references, so destroying the window releases them all.
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("1"), trace->get_widget());
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("2"), mail->get_widget());
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("3"), restore->get_widget());
  gtk_widget_show_all(window);
  const auto text = [](vmr_trace::gtk_style_label label) {
    return std::string(gtk_label_get_text(GTK_LABEL(label->get_widget())));
  };
  {
    style_sheet sheet(
        "label { -VMR_Trace_label-label: \"Log\"; -VMR_E-Mail_label-label: \"Mail\"; "
        "-VMR_Restore_label-label: \"Back to\"; }");
    EXPECT_EQ(text(trace), "Log");
    EXPECT_EQ(text(mail), "Mail");
    // The sheet replaces only the styled part and the appended text survives: "Back to" and "
    // 0A1B2C" are joined again.
    EXPECT_EQ(text(restore), "Back to 0A1B2C");
  }
  EXPECT_EQ(text(trace), "Trace");
  EXPECT_EQ(text(mail), "E-Mail");
  EXPECT_EQ(text(restore), "Restore 0A1B2C");
  gtk_widget_destroy(window);
}

}  // namespace
