// Styled buttons of a class of the test's own, restyled by style sheets at run time.
#include "gtk/generic_style_button.hpp"

#include <gtest/gtest.h>

#include "gtk/widget/styles.hpp"
#include "gtk_test_main.hpp"
#include "style_sheet.hpp"

namespace button = gtk::generic_style_button;
namespace styles = gtk::widget::styles;
using style_test::children_of;
using style_test::style_sheet;

namespace {

// The values become the defaults of the class's style properties; NewButtonShowsTheDefaults reads
// them back from a button without a style sheet.
struct probe_parameters {
  static button::parameters values() {
    return {"Probe_Style_Buttons", "", "gtk-add", true, GTK_ICON_SIZE_SMALL_TOOLBAR, 3,
            "Add a new probe", GTK_RELIEF_NONE};
  }
};
using probe_buttons = button::generic_style_button<probe_parameters>;

// Differs from the probe's parameters in the class name and the tip alone, so a sheet that reaches
// the wrong class shows up as a change from the same defaults.
struct other_parameters {
  static button::parameters values() {
    return {"Other_Style_Buttons", "", "gtk-add", true, GTK_ICON_SIZE_SMALL_TOOLBAR, 3, "Other",
            GTK_RELIEF_NONE};
  }
};
using other_buttons = button::generic_style_button<other_parameters>;

// Puts one button of each class into a shown window. A sheet made in a test's body is gone again
// before TearDown(), so it is always removed while the buttons still exist.
class StyleButtonTest : public testing::Test {
protected:
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    probe_ = probe_buttons::gtk_new();
    other_ = other_buttons::gtk_new();
    gtk_container_add(GTK_CONTAINER(box), probe_->get_widget());
    gtk_container_add(GTK_CONTAINER(box), other_->get_widget());
    gtk_widget_show_all(window_);
    // Lets the first styling finish, so that each test starts from settled content.
    style_sheet::settle();
  }
  // Destroying the window destroys both buttons with it; `probe_` and `other_` must not be used
  // after this.
  void TearDown() override { gtk_widget_destroy(window_); }

  // The box's children as "image" and "label:<text>", in order.
  static std::vector<std::string> content(button::gtk_style_button b) {
    std::vector<std::string> result;
    for (GtkWidget* child : children_of(b->get_box())) {
      if (GTK_IS_IMAGE(child)) {
        result.push_back("image");
      } else if (GTK_IS_LABEL(child)) {
        result.push_back(std::string("label:") + gtk_label_get_text(GTK_LABEL(child)));
      } else {
        // Keeps a child of another kind in the list, so that it fails the comparison instead of
        // going unseen.
        result.push_back("other");
      }
    }
    return result;
  }

  GtkWidget* window_ = nullptr;
  button::gtk_style_button probe_ = nullptr;
  button::gtk_style_button other_ = nullptr;
};

using content_list = std::vector<std::string>;

TEST_F(StyleButtonTest, NewButtonShowsTheDefaults) {
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(probe_->get_widget()), "Probe_Style_Buttons");
  EXPECT_TRUE(GTK_IS_BUTTON(probe_->get_widget()));
  EXPECT_EQ(content(probe_), content_list{"image"});
  GtkWidget* image = children_of(probe_->get_box()).front();
  gchar* stock = nullptr;
  GtkIconSize size = GTK_ICON_SIZE_INVALID;
  // The stock id is lent by the image and must not be freed, whereas the tooltip text read below
  // is a copy that the caller frees.
  gtk_image_get_stock(GTK_IMAGE(image), &stock, &size);
  EXPECT_STREQ(stock, "gtk-add");
  EXPECT_EQ(size, GTK_ICON_SIZE_SMALL_TOOLBAR);
  EXPECT_EQ(probe_->get_label_widget(), nullptr);
  EXPECT_EQ(probe_->get_label(), "");
  EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(probe_->get_widget())), GTK_RELIEF_NONE);
  gchar* tip = gtk_widget_get_tooltip_text(probe_->get_widget());
  EXPECT_STREQ(tip, "Add a new probe");
  g_free(tip);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(probe_->get_box())), 3);
}

TEST_F(StyleButtonTest, StyleSheetRestylesItsClassOnly) {
  {
    // The selector matches every button. What limits the sheet to one class is the class name in
    // front of each property, which is how GTK names a widget class's style properties in CSS.
    style_sheet sheet(
        "button { -Probe_Style_Buttons-label: \"Go\"; -Probe_Style_Buttons-spacing: 7; "
        "-Probe_Style_Buttons-icon-id: \"gtk-remove\"; -Probe_Style_Buttons-icon-size: DIALOG; "
        "-Probe_Style_Buttons-relief-style: RELIEF_NORMAL; -Probe_Style_Buttons-tip: \"New\"; }");
    EXPECT_EQ(content(probe_), (content_list{"image", "label:Go"}));
    EXPECT_EQ(probe_->get_label(), "Go");
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(probe_->get_box())), 7);
    gchar* stock = nullptr;
    GtkIconSize size = GTK_ICON_SIZE_INVALID;
    gtk_image_get_stock(GTK_IMAGE(children_of(probe_->get_box()).front()), &stock, &size);
    EXPECT_STREQ(stock, "gtk-remove");
    EXPECT_EQ(size, GTK_ICON_SIZE_DIALOG);
    EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(probe_->get_widget())), GTK_RELIEF_NORMAL);
    gchar* tip = gtk_widget_get_tooltip_text(probe_->get_widget());
    EXPECT_STREQ(tip, "New");
    g_free(tip);
    // The other class keeps its defaults.
    EXPECT_EQ(content(other_), content_list{"image"});
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(other_->get_box())), 3);
  }
  // Removing the sheet brings the defaults back.
  EXPECT_EQ(content(probe_), content_list{"image"});
  EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(probe_->get_widget())), GTK_RELIEF_NONE);
}

TEST_F(StyleButtonTest, IconLeftFalsePutsTheLabelFirst) {
  style_sheet label("button { -Probe_Style_Buttons-label: \"Go\"; }");
  EXPECT_EQ(content(probe_), (content_list{"image", "label:Go"}));
  // Kept to tell a label that was moved from one that was made anew with the same text.
  GtkWidget* first_label = probe_->get_label_widget();
  {
    // Sets only the icon's side, so the label still comes from the outer sheet. After the block
    // the order is back to image first.
    style_sheet right("button { -Probe_Style_Buttons-icon-left: false; }");
    EXPECT_EQ(content(probe_), (content_list{"label:Go", "image"}));
    // The label widget survives rebuilds.
    EXPECT_EQ(probe_->get_label_widget(), first_label);
  }
  EXPECT_EQ(content(probe_), (content_list{"image", "label:Go"}));
  {
    // Overrides the same property of the outer sheet while it lives. The button then has no label
    // widget at all, and get_label_widget() gives null.
    style_sheet empty("button { -Probe_Style_Buttons-label: \"\"; }");
    EXPECT_EQ(content(probe_), content_list{"image"});
    EXPECT_EQ(probe_->get_label_widget(), nullptr);
  }
}

TEST_F(StyleButtonTest, RepeatedStyleUpdatesKeepOneImageAndOneLabel) {
  style_sheet sheet("button { -Probe_Style_Buttons-label: \"Go\"; }");
  for (int round = 0; round < 5; ++round) {
    // Both calls make the button take its style again. A rebuild that added children without
    // removing the old ones would leave a growing row of images and labels after five rounds.
    gtk_widget_reset_style(probe_->get_widget());
    g_signal_emit_by_name(probe_->get_widget(), "style-updated");
  }
  style_sheet::settle();
  EXPECT_EQ(content(probe_), (content_list{"image", "label:Go"}));
}

// A change of state restyles the button (the focus, the pointer, the window losing the
// focus) but leaves its content alone: a new image would be drawn anew from its icon, for
// every button of the window at every move of the focus. A new icon still makes a new one.
TEST_F(StyleButtonTest, AChangeOfStateKeepsTheImageANewIconReplacesIt) {
  // The cast in the last return is needed: a lambda's returns must all deduce the same type, and a
  // plain nullptr would not be a GtkWidget*.
  const auto image = [&] {
    for (GtkWidget* child : children_of(probe_->get_box())) {
      if (GTK_IS_IMAGE(child)) return child;
    }
    return static_cast<GtkWidget*>(nullptr);
  };
  // Null once the image is gone (a new one may take its place in memory).
  GtkWidget* first = image();
  ASSERT_NE(first, nullptr);
  // GObject sets `first` to null when the image goes away. Comparing addresses alone could take a
  // new image at the old address for the same one.
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  // States set on the window pass down to its children, so the buttons change too. Each change is
  // settled by itself; setting and unsetting without a pause could cancel out before anything was
  // restyled.
  for (const GtkStateFlags state : {GTK_STATE_FLAG_PRELIGHT, GTK_STATE_FLAG_BACKDROP}) {
    gtk_widget_set_state_flags(window_, state, FALSE);
    style_sheet::settle();
    gtk_widget_unset_state_flags(window_, state);
    style_sheet::settle();
  }
  // Checked before the comparison, because with the image gone and none in its place both sides
  // would be null and count as equal.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(image(), first);
  style_sheet sheet("button { -Probe_Style_Buttons-icon-id: \"gtk-remove\"; }");
  // Null here means that the old image was really released, not just taken out of the box.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(content(probe_), content_list{"image"});
  // Runs only if the expectation above failed. `first` is a local variable, and a weak pointer
  // still registered would have GObject write to it after the test has returned.
  if (first != nullptr) g_object_remove_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
}

// Once set_label() was called, the program's text wins over any sheet's label. That also holds for
// an empty text: it removes the label, and a later sheet does not bring one back.
TEST_F(StyleButtonTest, SetLabelTakesTheTextForGood) {
  probe_->set_label("Mine");
  EXPECT_EQ(content(probe_), (content_list{"image", "label:Mine"}));
  {
    style_sheet sheet("button { -Probe_Style_Buttons-label: \"Sheet\"; }");
    EXPECT_EQ(content(probe_), (content_list{"image", "label:Mine"}));
  }
  probe_->set_label("");
  EXPECT_EQ(content(probe_), content_list{"image"});
  style_sheet sheet("button { -Probe_Style_Buttons-label: \"Sheet\"; }");
  EXPECT_EQ(content(probe_), content_list{"image"});
}

TEST_F(StyleButtonTest, SetLabelHonoursIconLeft) {
  // The sheet is in force before the label exists, so set_label() itself has to place the label by
  // the current value of icon-left.
  style_sheet sheet("button { -Probe_Style_Buttons-icon-left: false; }");
  probe_->set_label("Mine");
  EXPECT_EQ(content(probe_), (content_list{"label:Mine", "image"}));
}

TEST(StyleButtonType, SecondRegistrationInstallsNothing) {
  const GType type = probe_buttons::get_type();
  EXPECT_EQ(probe_buttons::get_type(), type);
  // Another registration under the same name, with other defaults, finds the first class
  // and leaves its defaults alone.
  button::parameters changed = probe_parameters::values();
  changed.tip = "Changed";
  EXPECT_EQ(button::register_class(changed), type);
  // Peeking takes no reference to the class, so there is none to give back at the end.
  auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_peek(type));
  GParamSpec* tip = gtk_widget_class_find_style_property(widget_class, "tip");
  ASSERT_NE(tip, nullptr);
  // Still the tip of the first registration, not "Changed".
  EXPECT_STREQ(G_PARAM_SPEC_STRING(tip)->default_value, "Add a new probe");
  int own = 0;
  for (GParamSpec* spec : styles::class_list_style_properties(widget_class)) {
    // The list also holds the style properties inherited from GtkButton and GtkWidget; the owner
    // tells the class's own from those. The seven are the ones listed in the next test.
    if (spec->owner_type == type) ++own;
  }
  EXPECT_EQ(own, 7);
}

TEST(StyleButtonType, PropertiesWithTheirTexts) {
  // Taking a reference creates the class if no button has been made yet, so this test does not
  // depend on the others having run. It is given back only after the last use of the specs.
  auto* widget_class = static_cast<GtkWidgetClass*>(g_type_class_ref(probe_buttons::get_type()));
  // The order counts: `own` is filled in the same order and read by index below.
  const struct {
    const char* name;
    const char* nick;
    const char* blurb;
    const char* type;
  } expected[] = {
      {"icon-left", "Left", "Button icon located left of the label", "gboolean"},
      {"icon-id", "Icon", "Button icon (stock id)", "gchararray"},
      {"icon-size", "Size", "Button icon size", "icon-size"},
      {"label", "Label", "Button label", "gchararray"},
      {"relief-style", "Relief", "Button relief style", "relief-style"},
      {"spacing", "Spacing", "Spacing between icon and label", "guint"},
      {"tip", "Tip", "Button tip", "gchararray"},
  };
  std::vector<GParamSpec*> own;
  for (const auto& property : expected) {
    own.push_back(gtk_widget_class_find_style_property(widget_class, property.name));
    // Stops at the first property not found, so the loop below never reads through a null spec.
    ASSERT_NE(own.back(), nullptr) << property.name;
    EXPECT_EQ(own.back()->owner_type, probe_buttons::get_type());
  }
  for (std::size_t index = 0; index < own.size(); ++index) {
    EXPECT_STREQ(g_param_spec_get_name(own[index]), expected[index].name);
    EXPECT_STREQ(g_param_spec_get_nick(own[index]), expected[index].nick);
    EXPECT_STREQ(g_param_spec_get_blurb(own[index]), expected[index].blurb);
    // Compares names of registered types: "icon-size" and "relief-style" here are types of their
    // own, not GtkIconSize and GtkReliefStyle.
    EXPECT_STREQ(g_type_name(G_PARAM_SPEC_VALUE_TYPE(own[index])), expected[index].type);
    // Masked, because a spec may carry other flags besides reading and writing.
    EXPECT_EQ(own[index]->flags & G_PARAM_READWRITE, G_PARAM_READWRITE);
  }
  // Index 5 is "spacing", counted from "icon-left" at 0; a row added above it in the table would
  // shift this. The limit is the largest gint, the type in which GtkBox takes its spacing.
  EXPECT_EQ(G_PARAM_SPEC_UINT(own[5])->maximum, 2147483647U);
  g_type_class_unref(widget_class);
}

}  // namespace
