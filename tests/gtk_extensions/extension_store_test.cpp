// gtk.tree_model.extension_store over real GtkTreeStores: columns, the mirror following
// the reference model's signals, a differential run against a plain store of all columns,
// and sorts and filters over the store in realised views.
#include "gtk/tree_model/extension_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

namespace ext = gtk::tree_model::extension_store;
using gtk::missed::path_ptr;

namespace {

// gtk_tree_path_to_string gives null for a path of depth 0, the root, so that case is turned into
// an empty text before the conversion.
std::string path_text(GtkTreePath* path) {
  if (gtk_tree_path_get_depth(path) == 0) return "";
  return glib::object::take(gtk_tree_path_to_string(path));
}

// The row signals of a model, as texts in the order they came.
class signal_log {
public:
  // Every handler gets this object as its data, so the log must stay at one address while
  // connected; copying is deleted for that reason. The reference taken here keeps the model alive
  // until the destructor has disconnected.
  explicit signal_log(GtkTreeModel* model) : model_(GTK_TREE_MODEL(g_object_ref(model))) {
    ids_.push_back(g_signal_connect(model, "row-inserted", G_CALLBACK(&on_row), this));
    ids_.push_back(g_signal_connect(model, "row-changed", G_CALLBACK(&on_changed), this));
    ids_.push_back(g_signal_connect(model, "row-deleted", G_CALLBACK(&on_deleted), this));
    ids_.push_back(g_signal_connect(model, "row-has-child-toggled", G_CALLBACK(&on_toggled), this));
    ids_.push_back(g_signal_connect(model, "rows-reordered", G_CALLBACK(&on_reordered), this));
  }
  // Disconnects before dropping the reference, since the unref may be the one that ends the model.
  ~signal_log() {
    for (gulong id : ids_) g_signal_handler_disconnect(model_, id);
    g_object_unref(model_);
  }
  signal_log(const signal_log&) = delete;
  signal_log& operator=(const signal_log&) = delete;

  // Returns the entries and leaves the list empty, so each check sees only what was announced
  // since the previous one.
  std::vector<std::string> take() { return std::exchange(entries_, {}); }

private:
  static void on_row(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self) {
    static_cast<signal_log*>(self)->entries_.push_back("inserted " + path_text(path));
  }
  static void on_changed(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self) {
    static_cast<signal_log*>(self)->entries_.push_back("changed " + path_text(path));
  }
  // row-deleted carries no iterator, as the row is already gone, so this handler has one parameter
  // fewer than its neighbours.
  static void on_deleted(GtkTreeModel*, GtkTreePath* path, gpointer self) {
    static_cast<signal_log*>(self)->entries_.push_back("deleted " + path_text(path));
  }
  static void on_toggled(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self) {
    static_cast<signal_log*>(self)->entries_.push_back("toggled " + path_text(path));
  }
  // The order array has one entry per child of the reordered row, hence the child count; a null
  // iterator stands for the root level. Entry i is the old position of the row now at i. At the
  // root the path text is empty, which leaves two blanks, as in "reordered  2 0 1".
  static void on_reordered(GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* iter,
                           gint* order, gpointer self) {
    std::string text = "reordered " + path_text(path);
    const int n = gtk_tree_model_iter_n_children(model, iter);
    for (int i = 0; i < n; ++i) text += " " + std::to_string(order[i]);
    static_cast<signal_log*>(self)->entries_.push_back(text);
  }

  GtkTreeModel* model_;
  std::vector<gulong> ids_;
  std::vector<std::string> entries_;
};

// Every cell of every row as text, depth first, each row prefixed by its path.
std::string dump(GtkTreeModel* model, GtkTreeIter* parent = nullptr) {
  std::string text;
  GtkTreeIter row;
  // A level without rows ends the recursion with an empty text.
  if (!gtk_tree_model_iter_children(model, &row, parent)) return text;
  do {
    path_ptr path(gtk_tree_model_get_path(model, &row));
    text += path_text(path.get()) + ":";
    for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c) {
      // gtk_tree_model_get_value initialises the value itself and needs it zeroed, so a fresh one
      // is used per cell and unset afterwards.
      GValue value = G_VALUE_INIT;
      gtk_tree_model_get_value(model, &row, c, &value);
      // The contents are written with strings in quotes and a null string as NULL, so an empty and
      // a missing text stay different in a comparison.
      text += " " + glib::object::take(g_strdup_value_contents(&value));
      g_value_unset(&value);
    }
    // The children's lines follow their parent's line directly, so two dumps are equal only if
    // rows, nesting and order agree.
    text += "\n" + dump(model, &row);
  } while (gtk_tree_model_iter_next(model, &row));
  return text;
}

// Lists paths depth first, a parent before its children and siblings in order, for example "0",
// "0:0", "0:1", "1". The rebinding step of the random test builds its expected signals on this
// order.
std::vector<std::string> all_paths(GtkTreeModel* model, GtkTreeIter* parent = nullptr) {
  std::vector<std::string> paths;
  GtkTreeIter row;
  if (!gtk_tree_model_iter_children(model, &row, parent)) return paths;
  do {
    path_ptr path(gtk_tree_model_get_path(model, &row));
    paths.push_back(path_text(path.get()));
    for (auto& p : all_paths(model, &row)) paths.push_back(p);
  } while (gtk_tree_model_iter_next(model, &row));
  return paths;
}

// A missing path is recorded as a non-fatal failure, because gtest's fatal checks cannot be used
// in a function that returns a value. The test then goes on with an iterator that points at no
// row.
GtkTreeIter iter_at(GtkTreeModel* model, const std::string& path) {
  GtkTreeIter iter{};
  EXPECT_TRUE(gtk_tree_model_get_iter_from_string(model, &iter, path.c_str())) << path;
  return iter;
}

// Takes over the reference the caller holds and gives it back at the end of the scope. Copying is
// deleted so that this happens once.
struct store_ref {
  explicit store_ref(ext::gtk_extension_store s) : store(s) {}
  ~store_ref() { store->unref(); }
  store_ref(const store_ref&) = delete;
  store_ref& operator=(const store_ref&) = delete;
  ext::gtk_extension_store operator->() const { return store; }
  ext::gtk_extension_store store;
};

// Reference rows: an integer and a text.
GtkTreeStore* new_reference() {
  // With two reference columns, 0 and 1, the first extension column of a store over this model is
  // column 2.
  return gtk_tree_store_new(2, G_TYPE_INT, G_TYPE_STRING);
}

// Appends a row, since position -1 means the end. The values are set in the same call, so the row
// is announced with its cells already filled instead of as an insertion followed by a change.
GtkTreeIter add(GtkTreeStore* reference, GtkTreeIter* parent, int number) {
  GtkTreeIter row;
  gtk_tree_store_insert_with_values(reference, &row, parent, -1, 0, number, 1,
                                    std::to_string(number).c_str(), -1);
  return row;
}

class ExtensionStore : public testing::Test {
protected:
  // Drops faults left over from an earlier test, so that a later take_faults shows only this
  // test's own.
  void SetUp() override { gtk_test::take_faults(); }
  void TearDown() override {
    // Each test also fails if the guard caught a toolkit message. The streamed front() is
    // evaluated only when the check fails, that is when the list has an entry.
    EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
  }
  toolkit_log_guard toolkit;
};

// Follows deletions through the hook, reading the row while it is still there.
class watching_store : public ext::gtk_extension_store_record {
public:
  // Construction and initialisation are two steps; the store has one extension column, a string.
  static watching_store* create(GtkTreeModel* reference) {
    auto* store = new watching_store();
    store->initialize(reference, {G_TYPE_STRING});
    return store;
  }
  std::vector<std::string> seen;
  void deleting(GtkTreePath* path, const GtkTreeIter& iter) override {
    GValue value = G_VALUE_INIT;
    // Column 2 is the extension column behind the two reference columns. The cast is needed
    // because GTK takes a non-const iterator even for reading.
    gtk_tree_model_get_value(get_model(), const_cast<GtkTreeIter*>(&iter), 2, &value);
    seen.push_back(path_text(path) + "=" + glib::object::copy(g_value_get_string(&value)));
    g_value_unset(&value);
  }
  void changed(GtkTreePath* path, const GtkTreeIter& iter) override {
    seen.push_back("changed " + path_text(path));
    // Hands the call on to the base class, so that noting the change adds to the usual handling
    // and does not replace it.
    ext::gtk_extension_store_record::changed(path, iter);
  }
};

}  // namespace

TEST_F(ExtensionStore, ExtensionColumnsFollowTheReferenceColumns) {
  // A list store of three columns, so the extensions land at columns 3 and 4. It also shows that
  // the reference need not be a tree store.
  GtkListStore* reference = gtk_list_store_new(3, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE);
  GtkTreeIter row;
  gtk_list_store_insert_with_values(reference, &row, -1, 0, 7, 1, "seven", 2, 7.5, -1);
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference),
                                                           {G_TYPE_BOOLEAN, G_TYPE_STRING}));
  GtkTreeModel* model = store->get_model();
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(model), "GtkExtensionStore");
  EXPECT_EQ(gtk_tree_model_get_n_columns(model), 5);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 2), G_TYPE_DOUBLE);
  EXPECT_EQ(gtk_tree_model_get_column_type(model, 3), G_TYPE_BOOLEAN);
  const ext::extension_types types = store->get_extension_types();
  EXPECT_EQ(types.first, 3);
  EXPECT_EQ(types.types, (std::vector<GType>{G_TYPE_BOOLEAN, G_TYPE_STRING}));
  GtkTreeIter first = iter_at(model, "0");
  // Extension columns are numbered from 1 here: 1 is model column 3 and 2 is model column 4, as
  // the dump below confirms.
  store->set_extension(first, 1, true);
  store->set_extension(first, 2, "extra");
  EXPECT_EQ(dump(model), "0: 7 \"seven\" 7.500000 TRUE \"extra\"\n");
  EXPECT_EQ(gtk_tree_model_get_flags(model), gtk_tree_model_get_flags(GTK_TREE_MODEL(reference)));
  g_object_unref(reference);
}

TEST_F(ExtensionStore, WithoutExtensionsOrReferenceTheStoreShowsWhatItHas) {
  GtkTreeStore* reference = new_reference();
  GtkTreeIter top = add(reference, nullptr, 1);
  add(reference, &top, 2);
  // An empty list of extension types must give a model whose dump equals that of the reference
  // itself, nested row included.
  store_ref plain(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {}));
  EXPECT_TRUE(plain->get_extension_types().types.empty());
  EXPECT_EQ(dump(plain->get_model()), dump(GTK_TREE_MODEL(reference)));
  // Without a reference model the store has just its extension columns and no rows.
  store_ref unbound(ext::gtk_extension_store_record::gtk_new({G_TYPE_INT, G_TYPE_INT}));
  EXPECT_EQ(gtk_tree_model_get_n_columns(unbound->get_model()), 2);
  EXPECT_EQ(gtk_tree_model_iter_n_children(unbound->get_model(), nullptr), 0);
  EXPECT_EQ(unbound->get_reference(), nullptr);
  g_object_unref(reference);
}

TEST_F(ExtensionStore, RowsInsertedChangedAndDeletedReachTheStoresViews) {
  GtkTreeStore* reference = new_reference();
  GtkTreeIter top = add(reference, nullptr, 1);
  add(reference, &top, 10);
  add(reference, &top, 11);
  // The typed pointer is kept for reading what the hooks saw; the store_ref next to it looks after
  // the reference.
  auto* watcher = watching_store::create(GTK_TREE_MODEL(reference));
  store_ref store(watcher);
  signal_log log(store->get_model());

  GtkTreeIter row;
  // Row 0 already has two children, so the third one changes nothing about its having children and
  // a single signal is expected, without a toggle.
  gtk_tree_store_insert_with_values(reference, &row, &top, 2, 0, 12, 1, "12", -1);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"inserted 0:2"}));
  GValue value = G_VALUE_INIT;
  GtkTreeIter added = iter_at(store->get_model(), "0:2");
  gtk_tree_model_get_value(store->get_model(), &added, 2, &value);
  EXPECT_EQ(g_value_get_string(&value), nullptr);  // a new row's extension is empty
  g_value_unset(&value);

  // Gives the row an extension value that the deletion hook must still be able to read.
  store->set_extension(iter_at(store->get_model(), "0"), 1, "top");
  // Removing a row with three children announces the row itself and not its descendants, so one
  // signal and one hook call are expected.
  gtk_tree_store_remove(reference, &top);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"deleted 0"}));
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"0=top"}));
  EXPECT_EQ(gtk_tree_model_iter_n_children(store->get_model(), nullptr), 0);

  // A row the mirror lacks: announced inserted, then changed.
  g_signal_handlers_block_matched(reference, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, watcher);
  // Added while the store's handlers are blocked, so the mirror misses the insertion. The handlers
  // are found by their user data, which relies on the store connecting them with itself as data.
  GtkTreeIter lone = add(reference, nullptr, 5);
  g_signal_handlers_unblock_matched(reference, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    watcher);
  watcher->seen.clear();
  // The change signal names path 0, which the mirror does not have yet; the store has to add the
  // row before it can announce the change.
  gtk_tree_store_set(reference, &lone, 0, 6, -1);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"inserted 0", "changed 0"}));
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"changed 0"}));
  EXPECT_TRUE(gtk_test::take_faults().empty());
  g_object_unref(reference);
}

TEST_F(ExtensionStore, ReorderingKeepsExtensionValuesWithTheirRows) {
  GtkTreeStore* reference = new_reference();
  for (int i = 0; i < 3; ++i) add(reference, nullptr, i);
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT}));
  // Extension values 100, 101 and 102 tie each one to the reference row it belongs to.
  for (int i = 0; i < 3; ++i) {
    store->set_extension(iter_at(store->get_model(), std::to_string(i)), 1, 100 + i);
  }
  signal_log log(store->get_model());
  // Entry i names the old position of the row that moves to i: old row 2 comes first, then 0, then
  // 1. The extension values must follow as 102, 100, 101.
  int order[] = {2, 0, 1};
  gtk_tree_store_reorder(reference, nullptr, order);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"reordered  2 0 1"}));
  EXPECT_EQ(dump(store->get_model()), "0: 2 \"2\" 102\n1: 0 \"0\" 100\n2: 1 \"1\" 101\n");
  g_object_unref(reference);
}

TEST_F(ExtensionStore, RebindingAnnouncesEveryRowAndEmptiesTheExtensions) {
  GtkTreeStore* reference = new_reference();
  GtkTreeIter a = add(reference, nullptr, 1);
  add(reference, &a, 2);
  add(reference, &a, 3);
  add(reference, nullptr, 4);
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT}));
  // A value that must be gone after rebinding, where the dump shows 0 for row 0:1.
  store->set_extension(iter_at(store->get_model(), "0:1"), 1, 9);
  signal_log log(store->get_model());
  g_object_unref(reference);  // the store's own reference keeps it
  store->set_reference(GTK_TREE_MODEL(reference));
  // Deletions run from the last row to the first with children before their parent, so every
  // announced path is still valid at that moment. Insertions run the other way, and the parent's
  // toggle follows its first child.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"deleted 1", "deleted 0:1", "deleted 0:0",
                                                  "deleted 0", "inserted 0", "inserted 0:0",
                                                  "toggled 0", "inserted 0:1", "inserted 1"}));
  EXPECT_EQ(dump(store->get_model()),
            "0: 1 \"1\" 0\n0:0: 2 \"2\" 0\n0:1: 3 \"3\" 0\n1: 4 \"4\" 0\n");
  // Dropping the reference deletes the four rows and leaves one column, the extension.
  store->set_null_reference();
  EXPECT_EQ(log.take().size(), 4u);
  EXPECT_EQ(gtk_tree_model_get_n_columns(store->get_model()), 1);
}

TEST_F(ExtensionStore, AReferenceRowThatIsGoneIsLoggedAndGivesATypedValue) {
  GtkTreeStore* reference = new_reference();
  GtkTreeIter top = add(reference, nullptr, 1);
  add(reference, &top, 2);
  add(reference, &top, 3);
  GtkTreeIter last = add(reference, &top, 4);
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT}));
  // With its handlers blocked the store does not hear of the removal, so its row 0:2 stays behind
  // without a counterpart in the reference.
  g_signal_handlers_block_matched(reference, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                  store.store);
  gtk_tree_store_remove(reference, &last);
  GValue value = G_VALUE_INIT;
  GtkTreeIter orphan = iter_at(store->get_model(), "0:2");
  // Column 1 belongs to the reference and cannot be looked up any more, yet the value must come
  // back initialised as a string, since callers unset it and read it by its type.
  gtk_tree_model_get_value(store->get_model(), &orphan, 1, &value);
  EXPECT_TRUE(G_VALUE_HOLDS_STRING(&value));
  g_value_unset(&value);
  // Column 2 is the store's own extension, so reading it works without the reference row and adds
  // no fault to the two expected below.
  gtk_tree_model_get_value(store->get_model(), &orphan, 2, &value);
  g_value_unset(&value);
  EXPECT_EQ(gtk_test::take_faults(),
            (std::vector<std::string>{
                "Path 0:2 has no iterator in Gtk.Tree_Model.Extension_Store.From_Extension",
                "Null iterator of the reference column 1 in Gtk.Tree_Model.Extension_Store.Get_Value"}));
  // An iterator of all zeros stands for no row. The value was unset just before, so it can be
  // passed in again, and it must come back holding the column's type, an integer.
  GtkTreeIter null{};
  store->get_value(null, 2, &value);
  EXPECT_TRUE(G_VALUE_HOLDS_INT(&value));
  g_value_unset(&value);
  EXPECT_EQ(gtk_test::take_faults(),
            (std::vector<std::string>{
                "Null extension model iterator 2 in Gtk.Tree_Model.Extension_Store.Get_Value"}));
  // Undoes the block before the test lets go of the reference model and the store.
  g_signal_handlers_unblock_matched(reference, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                    store.store);
  g_object_unref(reference);
}

// A reference cell read through a store row is the reference model's cell at that row's
// path, whatever order the rows are read in and whatever changed between the reads.
TEST_F(ExtensionStore, ReferenceCellsInAnyReadingOrderAreThoseAtTheSamePath) {
  // Builds three top rows with three children each and one grandchild below 1:1, 13 rows in all.
  // Every row gets its own number, so equal cells mean that the same row was reached.
  GtkTreeStore* reference = new_reference();
  int counter = 0;
  for (int top = 0; top < 3; ++top) {
    GtkTreeIter row = add(reference, nullptr, ++counter);
    for (int child = 0; child < 3; ++child) {
      GtkTreeIter inner = add(reference, &row, ++counter);
      if (top == 1 && child == 1) add(reference, &inner, ++counter);
    }
  }
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT}));
  GtkTreeModel* model = store->get_model();
  const auto cell = [](GtkTreeModel* of, const std::string& path) {
    GtkTreeIter row = iter_at(of, path);
    GValue value = G_VALUE_INIT;
    gtk_tree_model_get_value(of, &row, 0, &value);
    const int number = g_value_get_int(&value);
    g_value_unset(&value);
    return number;
  };
  // The fixed seed makes the shuffles repeatable.
  std::mt19937 random(5);
  // The changes run in turn on the same model, each starting from what the one before left. The
  // first does nothing and checks the plain reading orders.
  const std::function<void()> changes[] = {
      [] {},
      [&] { add(reference, nullptr, ++counter); },
      [&] {
        // Inserting at position 0 shifts the siblings, so the former 0:0 is now 0:1 and any
        // remembered position under row 0 is out of date.
        GtkTreeIter first = iter_at(GTK_TREE_MODEL(reference), "0");
        gtk_tree_store_insert_with_values(reference, nullptr, &first, 0, 0, ++counter, -1);
      },
      [&] {
        // Removing 1:0 moves the former 1:1 up to 1:0 together with its child.
        GtkTreeIter row = iter_at(GTK_TREE_MODEL(reference), "1:0");
        gtk_tree_store_remove(reference, &row);
      },
      [&] {
        const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(reference), nullptr);
        std::vector<int> order(static_cast<std::size_t>(n));
        // Filling through reverse iterators counts up from the end; with the four top rows present
        // at this step the order becomes 3, 2, 1, 0.
        std::iota(order.rbegin(), order.rend(), 0);
        gtk_tree_store_reorder(reference, nullptr, order.data());
      },
      [&] {
        GtkTreeIter row = iter_at(GTK_TREE_MODEL(reference), "0");
        gtk_tree_store_remove(reference, &row);
      },
      [&] { store->set_reference(GTK_TREE_MODEL(reference)); },
  };
  for (std::size_t step = 0; step < std::size(changes); ++step) {
    // A cell read before the change, so that the store has a row in mind.
    const auto before = all_paths(model);
    if (!before.empty()) static_cast<void>(cell(model, before.back()));
    changes[step]();
    const auto paths = all_paths(GTK_TREE_MODEL(reference));
    // A fatal check, because comparing cells makes sense only once both models have the same
    // paths.
    ASSERT_EQ(all_paths(model), paths) << "change " << step;
    // Every path is read three times: forwards, backwards and shuffled. This covers steps to the
    // next row, to the previous one, up to a parent and jumps between levels.
    std::vector<std::string> order(paths);
    std::vector<std::string> shuffled(paths);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    order.insert(order.end(), paths.rbegin(), paths.rend());  // previous rows, parents
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    for (const std::string& path : order) {
      EXPECT_EQ(cell(model, path), cell(GTK_TREE_MODEL(reference), path))
          << path << " after change " << step;
    }
  }
  EXPECT_TRUE(gtk_test::take_faults().empty());
  g_object_unref(reference);
}

TEST_F(ExtensionStore, ADestroyedStoreLeavesNoHandlerOnTheReference) {
  GtkTreeStore* reference = new_reference();
  add(reference, nullptr, 1);
  auto* store = ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT});
  EXPECT_EQ(g_signal_handlers_disconnect_matched(reference, G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                                 nullptr, nullptr),
            0u);
  // Ends the store while the reference lives on. The insertion and the clearing that follow emit
  // signals that would reach a handler left behind.
  store->unref();
  add(reference, nullptr, 2);
  gtk_tree_store_clear(reference);
  // A count of 1 is the test's own reference, so the store has given back the one it held.
  EXPECT_EQ(G_OBJECT(reference)->ref_count, 1u);
  g_object_unref(reference);
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

// Random edits of the reference model, mirrored on a plain store of all columns: after
// every step both show the same rows and cells and announced the same changes.
TEST_F(ExtensionStore, BehavesLikeAPlainStoreOfAllColumns) {
  GtkTreeStore* reference = new_reference();
  // Holds the reference columns as 0 and 1 and the extensions as 2 and 3, the layout the store is
  // expected to show.
  GtkTreeStore* mirror = gtk_tree_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING);
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference),
                                                           {G_TYPE_INT, G_TYPE_STRING}));
  GtkTreeModel* model = store->get_model();
  signal_log store_log(model);
  signal_log mirror_log(GTK_TREE_MODEL(mirror));
  // The fixed seed makes a failing step number reproducible.
  std::mt19937 random(23);
  // Needs a non-empty list, as it takes a remainder by its size; callers make sure that there are
  // rows.
  auto pick = [&](const std::vector<std::string>& paths) {
    return paths[random() % paths.size()];
  };
  int counter = 0;
  for (int step = 0; step < 400; ++step) {
    const auto paths = all_paths(GTK_TREE_MODEL(reference));
    // An empty tree leaves only insertion. Otherwise, out of ten, four draws insert, one deletes,
    // one reorders, two change, one sets extensions and one may rebind.
    const int action = paths.empty() ? 0 : static_cast<int>(random() % 10);
    std::string what;
    if (action <= 3) {  // insert under the root or a row, anywhere among its children
      const bool top = paths.empty() || random() % 3 == 0;
      const std::string parent = top ? "" : pick(paths);
      // The same row needs an iterator of its own in each model, since an iterator is valid only
      // for the model that made it. For the root the pair stays unused and null is passed instead.
      GtkTreeIter rp = top ? GtkTreeIter{} : iter_at(GTK_TREE_MODEL(reference), parent);
      GtkTreeIter mp = top ? GtkTreeIter{} : iter_at(GTK_TREE_MODEL(mirror), parent);
      const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(reference), top ? nullptr : &rp);
      // With n children there are n + 1 places: for n = 2 the positions 0, 1 and 2, the last one
      // being the end.
      const int position = static_cast<int>(random() % (n + 1));
      const int number = ++counter;
      const std::string text = "r" + std::to_string(number);
      GtkTreeIter row;
      gtk_tree_store_insert_with_values(reference, &row, top ? nullptr : &rp, position, 0, number,
                                        1, text.c_str(), -1);
      gtk_tree_store_insert_with_values(mirror, &row, top ? nullptr : &mp, position, 0, number, 1,
                                        text.c_str(), -1);
      what = "insert under '" + parent + "'";
    } else if (action == 4) {
      const std::string path = pick(paths);
      GtkTreeIter r = iter_at(GTK_TREE_MODEL(reference), path);
      GtkTreeIter m = iter_at(GTK_TREE_MODEL(mirror), path);
      gtk_tree_store_remove(reference, &r);
      gtk_tree_store_remove(mirror, &m);
      what = "delete " + path;
    } else if (action == 5) {  // reorder the children of a row or of the root
      std::string parent = random() % 2 ? "" : pick(paths);
      GtkTreeIter rp = parent.empty() ? GtkTreeIter{} : iter_at(GTK_TREE_MODEL(reference), parent);
      GtkTreeIter mp = parent.empty() ? GtkTreeIter{} : iter_at(GTK_TREE_MODEL(mirror), parent);
      const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(reference),
                                                   parent.empty() ? nullptr : &rp);
      // Fewer than two rows cannot change places. Skipping is harmless because nothing was changed
      // and both logs are still empty.
      if (n < 2) continue;
      std::vector<int> order(static_cast<std::size_t>(n));
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), random);
      gtk_tree_store_reorder(reference, parent.empty() ? nullptr : &rp, order.data());
      gtk_tree_store_reorder(mirror, parent.empty() ? nullptr : &mp, order.data());
      what = "reorder '" + parent + "'";
    } else if (action <= 7) {
      const std::string path = pick(paths);
      GtkTreeIter r = iter_at(GTK_TREE_MODEL(reference), path);
      GtkTreeIter m = iter_at(GTK_TREE_MODEL(mirror), path);
      // Gives 0 down to -999, so a changed cell mostly differs from the positive numbers of
      // inserted rows.
      const int number = -static_cast<int>(random() % 1000);
      gtk_tree_store_set(reference, &r, 0, number, -1);
      gtk_tree_store_set(mirror, &m, 0, number, -1);
      what = "change " + path;
    } else if (action == 8) {  // extension values announce nothing
      const std::string path = pick(paths);
      GtkTreeIter m = iter_at(GTK_TREE_MODEL(mirror), path);
      const int number = static_cast<int>(random() % 1000);
      const std::string text = "x" + std::to_string(number);
      store->set_extension(iter_at(model, path), 1, number);
      store->set_extension(iter_at(model, path), 2, text);
      gtk_tree_store_set(mirror, &m, 2, number, 3, text.c_str(), -1);
      // Setting the mirror's cells emits a change signal that the store does not send for
      // extensions. Dropping it here makes the comparison below demand that the store's log is
      // empty.
      mirror_log.take();
      what = "extend " + path;
    } else if (step % 3 == 0) {  // rebind: every row deleted, then inserted afresh
      std::vector<std::string> expected;
      // Predicts the deletions by walking the mirror from the last child to the first. One path
      // serves as cursor: the index is appended on the way down and removed with gtk_tree_path_up
      // on the way back.
      std::function<void(GtkTreeIter*, GtkTreePath*)> erase = [&](GtkTreeIter* parent,
                                                                   GtkTreePath* cursor) {
        const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(mirror), parent);
        for (int i = n - 1; i >= 0; --i) {
          GtkTreeIter child;
          gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(mirror), &child, parent, i);
          gtk_tree_path_append_index(cursor, i);
          // Descends before noting the row itself, so children come before their parent: "deleted
          // 0:1", "deleted 0:0", "deleted 0".
          erase(&child, cursor);
          expected.push_back("deleted " + path_text(cursor));
          gtk_tree_path_up(cursor);
        }
      };
      path_ptr cursor(gtk_tree_path_new());
      erase(nullptr, cursor.get());
      for (const auto& path : paths) {
        expected.push_back("inserted " + path);
        // A path ending in ":0" is a first child, whose arrival toggles its parent: "inserted 0:0"
        // is followed by "toggled 0". The colon keeps "0:10" out, and the length test keeps out
        // the top row "0".
        if (path.size() > 2 && path.substr(path.size() - 2) == ":0") {
          expected.push_back("toggled " + path.substr(0, path.size() - 2));
        }
        GtkTreeIter m = iter_at(GTK_TREE_MODEL(mirror), path);
        // Puts 0 and null into the mirror's extension cells, the values that freshly inserted rows
        // show in the store.
        gtk_tree_store_set(mirror, &m, 2, 0, 3, nullptr, -1);
      }
      // Drops the change signals caused by this reset, which have no counterpart in the store.
      mirror_log.take();
      store->set_reference(GTK_TREE_MODEL(reference));
      ASSERT_EQ(store_log.take(), expected) << "rebind at step " << step;
      // Skips the common comparison, as the mirror was never rebuilt and its log would differ. The
      // cells are compared at the next step that reaches it.
      continue;
    } else {
      continue;
    }
    // The cells are compared as well as the signals, because a store can announce the right
    // changes and still show wrong values.
    ASSERT_EQ(dump(model), dump(GTK_TREE_MODEL(mirror))) << what << " at step " << step;
    ASSERT_EQ(store_log.take(), mirror_log.take()) << what << " at step " << step;
  }
  EXPECT_TRUE(gtk_test::take_faults().empty());
  // The logs hold their own references, so both models outlive these calls until the logs have
  // disconnected.
  g_object_unref(mirror);
  g_object_unref(reference);
}

// Sorts and filters over the store, shown expanded in realised views, follow random edits
// of the reference model without a word from GTK.
TEST_F(ExtensionStore, SortsAndFiltersInRealisedViewsStayInStep) {
  GtkTreeStore* reference = new_reference();
  store_ref store(ext::gtk_extension_store_record::gtk_new(GTK_TREE_MODEL(reference), {G_TYPE_INT}));
  // The sort and the filter both sit on the store and not on the reference, so they depend on the
  // store's signals being exact.
  GtkTreeModel* sorted = gtk_tree_model_sort_new_with_model(store->get_model());
  // Sorting by the reference number means that a changed cell can also move its row in the sorted
  // model.
  gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(sorted), 0, GTK_SORT_DESCENDING);
  GtkTreeModel* filtered = gtk_tree_model_filter_new(store->get_model(), nullptr);
  // Hides rows whose number is a multiple of 3, so changing a number can make a row appear or
  // vanish in the filter. The lambda captures nothing, which lets it pass as a C callback.
  gtk_tree_model_filter_set_visible_func(
      GTK_TREE_MODEL_FILTER(filtered),
      [](GtkTreeModel* model, GtkTreeIter* iter, gpointer) -> gboolean {
        int number = 0;
        gtk_tree_model_get(model, iter, 0, &number, -1);
        return number % 3 != 0;
      },
      nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  std::vector<GtkTreeView*> views;
  // One view each for the store, the sort and the filter, all in one window. The box owns the
  // views; the vector only remembers them for expanding.
  for (GtkTreeModel* model : {store->get_model(), sorted, filtered}) {
    GtkWidget* view = gtk_tree_view_new_with_model(model);
    // Shows the two reference columns and the extension column, so drawing reads cells of both
    // kinds.
    for (int c = 0; c < 3; ++c) {
      gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "", gtk_cell_renderer_text_new(),
                                                  "text", c, nullptr);
    }
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    views.push_back(GTK_TREE_VIEW(view));
  }
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
  gtk_widget_show_all(window);
  // The edits start only when the window is mapped, so that the views are realised and follow the
  // signals as they would on screen.
  ASSERT_TRUE(gtk_test::pump_until([&] { return gtk_widget_get_mapped(window) != 0; }));

  std::mt19937 random(8);
  int counter = 0;
  for (int step = 0; step < 150; ++step) {
    const auto paths = all_paths(GTK_TREE_MODEL(reference));
    // An empty tree again leaves only insertion. Draws 0 to 2 insert, 3 removes, 4 reorders the
    // top rows and 5 rebinds on every tenth step; 6, 7 and the other draws of 5 change a number.
    const int action = paths.empty() ? 0 : static_cast<int>(random() % 8);
    if (action <= 2) {
      GtkTreeIter parent;
      const bool top = paths.empty() || random() % 2 == 0;
      // Filled only for a nested insertion; for the root, null is passed and the iterator is not
      // read.
      if (!top) parent = iter_at(GTK_TREE_MODEL(reference), paths[random() % paths.size()]);
      GtkTreeIter row;
      // Positions 0 to 2 may lie beyond the existing children, in which case GTK appends the row.
      gtk_tree_store_insert_with_values(reference, &row, top ? nullptr : &parent,
                                        static_cast<int>(random() % 3), 0, ++counter, 1, "row",
                                        -1);
    } else if (action == 3) {
      GtkTreeIter row = iter_at(GTK_TREE_MODEL(reference), paths[random() % paths.size()]);
      gtk_tree_store_remove(reference, &row);
    } else if (action == 4) {
      const int n = gtk_tree_model_iter_n_children(GTK_TREE_MODEL(reference), nullptr);
      if (n >= 2) {
        std::vector<int> order(static_cast<std::size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), random);
        gtk_tree_store_reorder(reference, nullptr, order.data());
      }
    } else if (action == 5 && step % 10 == 0) {
      store->set_reference(GTK_TREE_MODEL(reference));
    } else {
      GtkTreeIter row = iter_at(GTK_TREE_MODEL(reference), paths[random() % paths.size()]);
      gtk_tree_store_set(reference, &row, 0, static_cast<int>(random() % 100), -1);
    }
    // Expands again every tenth step, because rows inserted since then start out collapsed. The
    // short run of the main loop lets the views handle pending work between edits.
    if (step % 10 == 0) {
      for (GtkTreeView* view : views) gtk_tree_view_expand_all(view);
      gtk_test::pump_for(std::chrono::milliseconds(5));
    }
    // Checked after every step, so a message from GTK is tied to the edit that brought it on.
    ASSERT_TRUE(toolkit.messages.empty()) << toolkit.messages.front() << " at step " << step;
  }
  // The sort shows exactly the store's rows.
  EXPECT_EQ(gtk_tree_model_iter_n_children(sorted, nullptr),
            gtk_tree_model_iter_n_children(store->get_model(), nullptr));
  // Compares the number of rows at all levels. The filter is left out, as it hides rows by design.
  EXPECT_EQ(all_paths(sorted).size(), all_paths(GTK_TREE_MODEL(reference)).size());
  // The views go first, then the sort and the filter, and the reference model last; the store is
  // let go at the end of the scope.
  gtk_widget_destroy(window);
  g_object_unref(sorted);
  g_object_unref(filtered);
  g_object_unref(reference);
  EXPECT_TRUE(gtk_test::take_faults().empty());
}
