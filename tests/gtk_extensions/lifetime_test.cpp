// String lists, string vectors, checked destruction and weak references.
#include <gtest/gtest.h>

#include "glib/chars_ptr_vectors.hpp"
#include "glib/object.hpp"
#include "glib/object/checked_destroy.hpp"
#include "glib/object/weak_references.hpp"
#include "gtk/enums/string_lists.hpp"

using gtk::enums::string_lists::controlled_string_list;

namespace {

// Copies every text, so the result does not depend on what later happens to the list. A null list
// gives an empty vector.
std::vector<std::string> texts(GList* list) {
  std::vector<std::string> result;
  for (GList* cell = list; cell != nullptr; cell = cell->next) {
    result.emplace_back(static_cast<const char*>(cell->data));
  }
  return result;
}

// Counts the notifications of the object's end.
class counting_reference : public glib::object::weak_references::weak_reference<GtkWidget> {
public:
  // Belongs to each reference separately, which lets the test tell which registrations were
  // notified.
  int notified = 0;

protected:
  void notify() override { ++notified; }
};

}  // namespace

TEST(StringLists, JoinedTextsShareOneList) {
  using namespace gtk::enums::string_lists;
  // The left operand has to be a string_view, because C++ has no division of two string literals
  // and would find no overloaded operator.
  const controlled_string_list two = std::string_view("a") / "b";
  EXPECT_EQ(texts(get_glist(two)), (std::vector<std::string>{"a", "b"}));
  controlled_string_list three = std::string_view("a") / "b" / "c";
  EXPECT_EQ(texts(+three), (std::vector<std::string>{"a", "b", "c"}));

  controlled_string_list copy = three;
  const controlled_string_list longer = copy / "d";  // appends in place: every holder sees it
  EXPECT_EQ(texts(get_glist(three)), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(get_glist(longer), get_glist(three));
  // Assignment moves only this holder to the other list. It does not change the texts that three
  // and longer share.
  copy = two;
  EXPECT_EQ(texts(get_glist(copy)), (std::vector<std::string>{"a", "b"}));

  // A default list holds nothing at all, and both reading it and appending to it throw instead of
  // treating it as empty.
  const controlled_string_list none;
  EXPECT_THROW((void)get_glist(none), errors::constraint_error);
  EXPECT_THROW((void)(none / "x"), errors::constraint_error);
}

TEST(StringLists, VectorsAsArrays) {
  using namespace glib::chars_ptr_vectors;
  EXPECT_TRUE(convert(nullptr).empty());
  EXPECT_TRUE(convert_and_free(nullptr).empty());
  char** vector = g_strsplit("one,two", ",", -1);
  // The view borrows the strings, so it may be used only until convert_and_free releases them
  // below.
  const auto view = convert(vector);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0], vector[0]);  // GLib's own pointers
  EXPECT_EQ(convert_and_free(vector), (std::vector<std::string>{"one", "two"}));
  // A vector with nothing but its terminating null still has an array to free.
  EXPECT_TRUE(convert_and_free(g_new0(char*, 1)).empty());  // freed, empty
}

TEST(Lifetime, CheckedDestroyTwiceDestroysOnce) {
  // With no container the label has only its floating reference, so no parent would ever destroy
  // it.
  GtkWidget* floating = gtk_label_new("never added");
  int destroyed = 0;
  g_signal_connect(floating, "destroy", G_CALLBACK(+[](GtkWidget*, int* count) { ++*count; }),
                   &destroyed);
  glib::object::checked_destroy::checked_destroy(floating);
  // The call takes the pointer by reference and clears it. The second call then meets null and
  // does nothing, so the count stays at 1.
  EXPECT_EQ(floating, nullptr);
  EXPECT_EQ(destroyed, 1);
  glib::object::checked_destroy::checked_destroy(floating);
  EXPECT_EQ(destroyed, 1);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  glib::object::checked_destroy::checked_destroy(window);
  EXPECT_EQ(window, nullptr);
}

TEST(Lifetime, WeakReferencesEmptyThemselves) {
  using namespace glib::object::weak_references;
  GtkWidget* widget = gtk_label_new("x");
  // Makes the test the sole owner, so that the single unref below finalizes the widget.
  g_object_ref_sink(widget);
  counting_reference first;
  first.set(widget);
  counting_reference copy = first;  // its own registration
  { counting_reference short_lived = first; }
  // The short-lived copy has ended and taken only its own registration with it. One left behind
  // would notify a dead object when the widget ends.
  EXPECT_TRUE(first.is_valid());
  EXPECT_EQ(copy.get(), widget);

  counting_reference dropped;
  dropped.set(widget);
  dropped.set(widget);  // the same object: nothing changes
  // Giving up the reference also ends its registration, which is why dropped.notified is still 0
  // after the widget's end.
  dropped.invalidate();
  dropped.invalidate();  // empty: nothing

  auto plain = ref(widget);
  EXPECT_TRUE(plain.is_valid());
  g_object_unref(widget);  // finalized
  EXPECT_FALSE(first.is_valid());
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(first.notified, 1);
  EXPECT_EQ(copy.notified, 1);
  EXPECT_EQ(dropped.notified, 0);
  EXPECT_FALSE(plain.is_valid());
  // Null is refused as a target; invalidate() is the way to empty a reference.
  EXPECT_THROW(first.set(nullptr), errors::constraint_error);
}

namespace {

// A program object bound to a GObject of a type registered under its own name.
struct bound_record : glib::object::record {
  // Binding happens in the constructor, and from then on the GObject decides when the record is
  // deleted. It must therefore come from new, and the flag must live outside it to be readable
  // afterwards.
  explicit bound_record(GObject* object, bool& deleted) : deleted_(deleted) { set_object(object); }
  ~bound_record() override { deleted_ = true; }
  bool& deleted_;
};

}  // namespace

TEST(Lifetime, RecordsLiveAsLongAsTheirObjectAndTypesRegisterOnce) {
  const GType type = glib::object::register_type({"VarmoraTestThing", G_TYPE_OBJECT});
  // GLib refuses to register one name twice, so the second call has to return the type already
  // registered.
  EXPECT_EQ(glib::object::register_type({"VarmoraTestThing", G_TYPE_OBJECT}), type);
  EXPECT_STREQ(g_type_name(type), "VarmoraTestThing");
  GObject* object = G_OBJECT(g_object_new(type, nullptr));
  bool deleted = false;
  auto* r = new bound_record(object, deleted);
  EXPECT_EQ(glib::object::find(object), r);
  EXPECT_EQ(glib::object::find_as<bound_record>(object), r);
  // The record hangs on the object as data under this quark, so the name must match the one the
  // library uses.
  EXPECT_EQ(g_object_get_qdata(object, g_quark_from_string("_Lumbra")), r);
  // Drops the only reference, which deletes the record too. r dangles from here on, and a delete
  // in the test would free it twice.
  g_object_unref(object);
  EXPECT_TRUE(deleted);
}
