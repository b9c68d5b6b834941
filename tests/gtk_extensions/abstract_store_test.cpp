// gtk.tree_model.abstract_store: a flat model written as a class, reached through GTK's
// tree-model calls, with its faults and the records they leave.
#include "gtk/tree_model/abstract_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

namespace store = gtk::tree_model::abstract_store;

namespace {

// The numbers are stored as pointer bits and are never dereferenced; they only have to come back
// unchanged.
GtkTreeIter make_iter(gint stamp, std::uintptr_t a, std::uintptr_t b = 0, std::uintptr_t c = 0) {
  return {stamp, reinterpret_cast<gpointer>(a), reinterpret_cast<gpointer>(b),
          reinterpret_cast<gpointer>(c)};
}

// Counts destructor runs across the whole test program, so a test that reads it must set it to
// zero first.
int destroyed = 0;

// A flat list of `rows` integers (the row number times 10) in one column. Row k is the
// iterator stamp 1, user data k + 1. The switches make operations misbehave.
class flat_model : public store::gtk_abstract_model_record {
public:
  // The type is registered once, at the first call, because GLib type names are unique in a
  // process; later models share it. The constructor is private, so each flat_model passes through
  // initialize before a test sees it. Tests give a model up with unref, not delete.
  static flat_model* create(int rows) {
    static const GType type = store::register_("VarmoraTestFlatModel");
    auto* model = new flat_model(rows);
    model->initialize(type);
    return model;
  }
  ~flat_model() override { ++destroyed; }

  // Thrown before the GValue gets a type, so the caller has to supply one.
  bool get_value_raises = false;
  bool finalize_raises = false;
  bool get_iter_gives_stamp_zero = false;
  // Starts as a value no test passes as parent, so reading the null iterator here proves that the
  // operation really ran.
  GtkTreeIter last_parent = make_iter(-5, 5);

  // The null iterator stands for the root, whose first child is row 0 unless the list is empty. A
  // real row has no children.
  GtkTreeIter children(const GtkTreeIter& parent) override {
    last_parent = parent;
    return store::is_null(parent) && rows_ > 0 ? row(0) : store::null_iter;
  }
  void finalize() override {
    if (finalize_raises) throw errors::use_error("finalize failed");
  }
  GType get_column_type(int) override { return G_TYPE_INT; }
  GtkTreeModelFlags get_flags() override { return GTK_TREE_MODEL_LIST_ONLY; }
  // Only the first index of the path is used, as the list has one level. The switch returns stamp
  // 0 with user data that is not zero, to show that the stamp alone marks an iterator as null.
  GtkTreeIter get_iter(GtkTreePath* path) override {
    if (get_iter_gives_stamp_zero) return make_iter(0, 99, 98, 97);
    const int k = gtk_tree_path_get_indices(path)[0];
    return k < rows_ ? row(k) : store::null_iter;
  }
  int get_n_columns() override { return 1; }
  // The inverse of get_iter: user data 3 is index 2 and gives the path "2". The -1 ends the index
  // list.
  gtk::missed::path_ptr get_path(const GtkTreeIter& iter) override {
    return gtk::missed::path_ptr(gtk_tree_path_new_from_indices(index(iter), -1));
  }
  void get_value(const GtkTreeIter& iter, int, GValue* value) override {
    if (get_value_raises) throw std::runtime_error("cell unreadable");
    g_value_init(value, G_TYPE_INT);
    g_value_set_int(value, index(iter) * 10);
  }
  bool has_child(const GtkTreeIter&) override { return false; }
  // Turns the iterator null past the last row: with 3 rows, user data 3 is index 2, and 2 + 1 < 3
  // fails.
  void next(GtkTreeIter& iter) override {
    iter = index(iter) + 1 < rows_ ? row(index(iter) + 1) : store::null_iter;
  }
  // Records the parent before answering, as children and n_children do, so that a test can see
  // what GTK's null parent became.
  GtkTreeIter nth_child(const GtkTreeIter& parent, int n) override {
    last_parent = parent;
    return store::is_null(parent) && n < rows_ ? row(n) : store::null_iter;
  }
  int n_children(const GtkTreeIter& iter) override {
    last_parent = iter;
    return store::is_null(iter) ? rows_ : 0;
  }
  GtkTreeIter parent(const GtkTreeIter&) override { return store::null_iter; }
  void previous(GtkTreeIter& iter) override {
    iter = index(iter) > 0 ? row(index(iter) - 1) : store::null_iter;
  }

private:
  explicit flat_model(int rows) : rows_(rows) {}
  // The added 1 keeps the user data of row 0 from being null. index takes it off again, so both
  // must change together.
  static GtkTreeIter row(int k) { return make_iter(1, static_cast<std::uintptr_t>(k) + 1); }
  static int index(const GtkTreeIter& iter) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(iter.user_data)) - 1;
  }
  int rows_;
};

class AbstractStore : public testing::Test {
protected:
  // Drops faults left by earlier tests, since the tests compare exact counts of records.
  void SetUp() override { gtk_test::take_faults(); }
  // gtest evaluates the streamed text only when the check fails, so front() is not called on an
  // empty list.
  void TearDown() override { EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front(); }
  toolkit_log_guard toolkit;
};

}  // namespace

TEST_F(AbstractStore, IteratorImagesHaveABlankBeforeNonNegativeNumbers) {
  EXPECT_EQ(store::image(store::null_iter), " 0 0 0 0");
  // The minus sign takes the place of the blank.
  EXPECT_EQ(store::image(make_iter(-1, 0)), "-1 0 0 0");
  // User data 16 prints as 16, so the fields are written in decimal.
  EXPECT_EQ(store::image(make_iter(7, 16)), " 7 16 0 0");
  EXPECT_EQ(store::image(make_iter(3, 1, 2, 3)), " 3 1 2 3");
}

TEST_F(AbstractStore, RegistrationChecksSignalTableAndInstanceSize) {
  try {
    (void)store::register_("VarmoraTestMismatch", {"a", "b"},
                           {{G_TYPE_INT}, {G_TYPE_INT}, {G_TYPE_INT}});
    // Reached only when the registration returns instead of throwing.
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Signal and their parameter lists have different sizes 2 and 3");
  }
  // The sizes are compared before GLib learns the name, so a refused registration leaves no type
  // behind.
  EXPECT_EQ(g_type_from_name("VarmoraTestMismatch"), GType(0));
  // The size is given in bits: 64 becomes the 8 bytes of the message, which is less than a
  // GObject.
  try {
    (void)store::register_type("S", 64, {}, {});
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_EQ(std::string(e.what()), "GTK object instance of 'S' is smaller than parent 'GObject'  8< " +
                                         std::to_string(sizeof(GObject)));
  }
  EXPECT_EQ(g_type_from_name("S"), GType(0));
}

TEST_F(AbstractStore, SignalsTakeTheirRowsParametersUpToTheFirstNone) {
  // An empty table is accepted for any number of names and gives signals without parameters; only
  // a table that is filled must match the names in size.
  const GType bare = store::register_("VarmoraTestBareSignals", {"first", "second"}, {});
  // G_TYPE_NONE ends a row early. "none" starts with it and gets 0 parameters, "cut" has one type
  // before it and gets 1, and "full" has none of it and keeps all 3.
  const GType typed = store::register_(
      "VarmoraTestTypedSignals", {"none", "cut", "full"},
      {{G_TYPE_NONE, G_TYPE_INT}, {G_TYPE_INT, G_TYPE_NONE, G_TYPE_STRING},
       {G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE}});
  EXPECT_STREQ(g_type_name(typed), "VarmoraTestTypedSignals");
  EXPECT_TRUE(g_type_is_a(typed, GTK_TYPE_TREE_MODEL));
  const struct {
    GType type;
    const char* name;
    guint n_params;
  } cases[] = {{bare, "first", 0}, {bare, "second", 0}, {typed, "none", 0},
               {typed, "cut", 1},  {typed, "full", 3}};
  for (const auto& c : cases) {
    GSignalQuery query{};
    // No instance of either type exists yet, so the signals must already be there after
    // registration alone.
    g_signal_query(g_signal_lookup(c.name, c.type), &query);
    EXPECT_EQ(query.n_params, c.n_params) << c.name;
    // For an unknown signal the query stays zeroed, and 0 is not G_TYPE_NONE. This check therefore
    // catches a missing signal that an expected count of 0 would hide.
    EXPECT_EQ(query.return_type, G_TYPE_NONE);
  }
  // A signal with parameters reaches a handler with them.
  GObject* object = static_cast<GObject*>(g_object_new(typed, nullptr));
  int seen = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(object, "cut", G_CALLBACK(+[](GObject*, int n, gpointer out) {
                     *static_cast<int*>(out) = n;
                   }),
                   &seen);
  g_signal_emit_by_name(object, "cut", 17);
  EXPECT_EQ(seen, 17);
  g_object_unref(object);
  gtk_test::take_faults();  // the object has no model: its finalization says nothing
}

TEST_F(AbstractStore, GtkReadsTheModelThroughItsOperations) {
  flat_model* model = flat_model::create(3);
  GtkTreeModel* m = model->get_model();
  EXPECT_EQ(gtk_tree_model_get_n_columns(m), 1);
  EXPECT_EQ(gtk_tree_model_get_flags(m), GTK_TREE_MODEL_LIST_ONLY);
  EXPECT_EQ(gtk_tree_model_iter_n_children(m, nullptr), 3);
  // A null parent from GTK reaches the operation as the null iterator.
  EXPECT_EQ(store::image(model->last_parent), " 0 0 0 0");
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_iter_nth_child(m, &iter, nullptr, 2));
  EXPECT_EQ(store::image(model->last_parent), " 0 0 0 0");
  int cell = 0;
  gtk_tree_model_get(m, &iter, 0, &cell, -1);
  // Row 2 holds 2 * 10.
  EXPECT_EQ(cell, 20);
  // At the last row GTK's iterator still denotes it after next fails.
  EXPECT_FALSE(gtk_tree_model_iter_next(m, &iter));
  EXPECT_EQ(store::image(iter), " 1 3 0 0");
  // Works only because the failed next left the iterator at user data 3; from there previous gives
  // row 1, whose cell is 10.
  ASSERT_TRUE(gtk_tree_model_iter_previous(m, &iter));
  gtk_tree_model_get(m, &iter, 0, &cell, -1);
  EXPECT_EQ(cell, 10);
  model->unref();
}

TEST_F(AbstractStore, NullIteratorsFromOperationsMeanNoRow) {
  flat_model* model = flat_model::create(0);
  GtkTreeModel* m = model->get_model();
  // A stamp other than zero makes it visible whether a call overwrote the iterator.
  GtkTreeIter iter = make_iter(42, 1, 2, 3);
  // children writes GTK's iterator before telling there is none.
  EXPECT_FALSE(gtk_tree_model_iter_children(m, &iter, nullptr));
  EXPECT_EQ(iter.stamp, 0);
  model->get_iter_gives_stamp_zero = true;
  iter = make_iter(42, 1, 2, 3);
  GtkTreePath* path = gtk_tree_path_new_from_string("0");
  // Called directly: GTK's wrapper clears the iterator before it asks the model.
  EXPECT_FALSE(GTK_TREE_MODEL_GET_IFACE(m)->get_iter(m, &iter, path));
  gtk_tree_path_free(path);
  // Unlike children, get_iter leaves the caller's iterator alone when the answer is null: 99, 98
  // and 97 are not copied.
  EXPECT_EQ(store::image(iter), " 42 1 2 3");
  model->unref();
  // A null iterator is an ordinary answer, not a fault.
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

TEST_F(AbstractStore, AFaultyGetValueIsLoggedAndLeavesATypedValue) {
  flat_model* model = flat_model::create(2);
  GtkTreeModel* m = model->get_model();
  GtkTreeIter iter;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(m, &iter));
  model->get_value_raises = true;
  GValue value = G_VALUE_INIT;
  gtk_tree_model_get_value(m, &iter, 0, &value);
  // The operation threw before g_value_init, so the type comes from get_column_type's answer or an
  // equal one; without it the unset below would meet an untyped value.
  EXPECT_TRUE(G_VALUE_HOLDS_INT(&value));
  g_value_unset(&value);
  const auto faults = gtk_test::take_faults();
  // An exception leaves two records: its message with the operation's name, then a text holding
  // hexadecimal addresses.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0], "cell unreadable in Gtk.Tree_Model.Abstract_Store.On_Get_Value");
  EXPECT_NE(faults[1].find("0x"), std::string::npos) << faults[1];
  // One fault does not disable the model: the same iterator reads row 0 again, and the initial -1
  // tells a real 0 from a cell never written.
  model->get_value_raises = false;
  int cell = -1;
  gtk_tree_model_get(m, &iter, 0, &cell, -1);
  EXPECT_EQ(cell, 0);
  model->unref();
}

TEST_F(AbstractStore, AnObjectWithoutModelAnswersNeutrallyAndSaysSo) {
  static const GType type = store::register_("VarmoraTestUnbound");
  // Made by g_object_new without initialize, so no model record stands behind the object.
  GObject* object = static_cast<GObject*>(g_object_new(type, nullptr));
  EXPECT_EQ(gtk_tree_model_get_n_columns(GTK_TREE_MODEL(object)), 0);
  GtkTreeIter iter;
  EXPECT_FALSE(gtk_tree_model_iter_children(GTK_TREE_MODEL(object), &iter, nullptr));
  g_object_unref(object);  // finalizing without model logs nothing
  const auto faults = gtk_test::take_faults();
  // One record for each of the two calls; with no exception there is no second record of
  // addresses.
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0], "Null model in Gtk.Tree_Model.Abstract_Store.On_Get_N_Columns");
  EXPECT_EQ(faults[1], "Null model in Gtk.Tree_Model.Abstract_Store.On_Children");
}

TEST_F(AbstractStore, AFaultyFinalizeStillReleasesTheObjects) {
  destroyed = 0;
  flat_model* model = flat_model::create(1);
  model->finalize_raises = true;
  // The model must not be used after this: the exception from finalize is logged, and the
  // destructor still runs exactly once.
  model->unref();
  EXPECT_EQ(destroyed, 1);
  const auto faults = gtk_test::take_faults();
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0], "finalize failed in Gtk.Tree_Model.Abstract_Store.On_Delete");
}
