#include "object/archived.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "object/archived/sets.hpp"
#include "test_helpers.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/unbounded_string_streams.hpp"

namespace {

namespace archived = object::archived;
using archived::backward_link;
using archived::deposit;
using archived::deposit_container;
using archived::link_handles;
using archived::sets::deposit_set;
using textora::unbounded_string_streams::unbounded_string_stream;

// A deposit whose data is a text; it counts the attempts of its text store.
class note : public deposit {
public:
  explicit note(std::string text = {}) : text(std::move(text)) {}
  [[nodiscard]] std::string get_class() const override { return "note"; }
  using deposit::store;
  void store(std::span<char> destination, std::size_t& pointer) const override {
    ++attempts;
    if (fail) throw errors::data_error("no text");
    textora::put(destination, pointer, text);
  }
  std::string text;
  bool fail = false;
  mutable int attempts = 0;
};

std::vector<std::string> events;

// A link that logs what it hears and acts as the test asks.
class probe : public backward_link {
public:
  explicit probe(std::string name, std::function<void(probe&)> on_deleted = {})
      : name(std::move(name)), on_deleted(std::move(on_deleted)) {}
  ~probe() noexcept(false) override { events.push_back("~" + name); }
  void deleted(deposit_container&) override {
    events.push_back("deleted " + name);
    if (on_deleted) on_deleted(*this);
  }
  void destroyed() override { events.push_back("destroyed " + name); }
  std::string name;
  std::function<void(probe&)> on_deleted;
};

// The ring of `d` from its first link, after checking every invariant.
std::vector<std::string> ring(const deposit& d) {
  std::vector<std::string> names;
  const backward_link* first = d.delivery();
  if (first == nullptr) return names;
  const backward_link* link = first;
  do {
    EXPECT_EQ(link->object(), &d);
    EXPECT_EQ(link->next()->prev(), link);
    EXPECT_EQ(link->prev()->next(), link);
    const auto* p = dynamic_cast<const probe*>(link);
    names.push_back(p ? p->name : "stub");
    link = link->next();
  } while (link != first && names.size() < 100);
  return names;
}

using names = std::vector<std::string>;

class Archived : public ::testing::Test {
protected:
  void SetUp() override { events.clear(); }
};

TEST_F(Archived, LinksJoinTheRingInOrderAndLeaveIt) {
  note a;
  note b;
  probe one("1"), two("2"), three("3");
  archived::attach(&one, &a);
  archived::attach(&two, &a);
  archived::attach(&three, &a);
  EXPECT_EQ(ring(a), (names{"1", "2", "3"}));
  EXPECT_EQ(a.delivery(), &one);
  EXPECT_EQ(two.self(), &two);
  EXPECT_EQ(two.this_(), &a);
  one.detach();
  EXPECT_EQ(ring(a), (names{"2", "3"}));
  EXPECT_THROW((void)one.self(), errors::constraint_error);
  EXPECT_THROW((void)one.this_(), errors::constraint_error);
  archived::attach(&three, &b);  // leaves a's ring
  EXPECT_EQ(ring(a), (names{"2"}));
  EXPECT_EQ(ring(b), (names{"3"}));
  archived::attach(&two, nullptr);  // only detaches
  EXPECT_EQ(a.delivery(), nullptr);
  EXPECT_EQ(two.object(), nullptr);
  EXPECT_THROW(archived::attach(nullptr, &a), errors::constraint_error);
  three.detach();
}

// A probe owned by the handle returned (its share keeps it alive while the test runs).
link_handles held_probe(std::string name, std::function<void(probe&)> on_deleted = {}) {
  return link_handles::ref(new probe(std::move(name), std::move(on_deleted)));
}

TEST_F(Archived, CloseTellsEveryLinkOnceAndDestroysThoseNobodyHolds) {
  note d;
  link_handles held = held_probe("held");
  archived::attach(held.ptr(), &d);
  archived::attach(new probe("free"), &d);
  archived::close(d);
  EXPECT_EQ(events, (names{"destroyed held", "destroyed free", "~free"}));
  EXPECT_EQ(d.delivery(), nullptr);
  EXPECT_EQ(held->object(), nullptr);
  EXPECT_EQ(held->use_count(), 1);
  events.clear();
  archived::close(d);
  archived::delete_(d);
  EXPECT_TRUE(events.empty());
}

TEST_F(Archived, DestroyingADepositClosesItsRing) {
  archived::handles h = archived::handles::ref(new note("x"));
  archived::attach(new probe("a"), h.ptr());
  archived::attach(new probe("b"), h.ptr());
  h.invalidate();
  EXPECT_EQ(events, (names{"destroyed a", "~a", "destroyed b", "~b"}));
}

TEST_F(Archived, DeleteWalksHeldLinksAndLeavesTheRingAsItWas) {
  note d;
  std::vector<link_handles> keep;
  for (const char* n : {"1", "2", "3"}) {
    keep.push_back(held_probe(n));
    archived::attach(keep.back().ptr(), &d);
  }
  archived::delete_(d);
  EXPECT_EQ(events, (names{"deleted 1", "deleted 2", "deleted 3"}));
  EXPECT_EQ(ring(d), (names{"1", "2", "3"}));
  for (auto& k : keep) k->detach();
}

TEST_F(Archived, DeleteLetsUnheldLinksGoAsItPassesThem) {
  note d;
  for (const char* n : {"1", "2", "3"}) archived::attach(new probe(n), &d);
  archived::delete_(d);
  EXPECT_EQ(events, (names{"deleted 1", "~1", "deleted 2", "~2", "deleted 3", "~3"}));
  EXPECT_EQ(d.delivery(), nullptr);
}

TEST_F(Archived, DeleteEndsWhenLinksDetachThemselves) {
  const std::function<void(probe&)> detach_self = [](probe& p) { p.detach(); };
  struct Case {
    std::vector<bool> detaching;
    names remaining;
  };
  // The first link leaving while others stay is the case in which a walk that waits for
  // its marker to come round to the first link again would never end.
  const Case cases[] = {
      {{true, true, true}, {}},           {{true, false, false}, {"2", "3"}},
      {{true, false, true}, {"2"}},       {{false, true, false}, {"1", "3"}},
      {{false, false, true}, {"1", "2"}}, {{true}, {}},
  };
  for (const Case& c : cases) {
    events.clear();
    note d;
    std::vector<link_handles> keep;
    names expected;
    for (std::size_t i = 0; i < c.detaching.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      keep.push_back(held_probe(n, c.detaching[i] ? detach_self : std::function<void(probe&)>()));
      archived::attach(keep.back().ptr(), &d);
      expected.push_back("deleted " + n);
    }
    archived::delete_(d);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ring(d), c.remaining);
    for (auto& k : keep) k->detach();
  }
}

TEST_F(Archived, DeleteSkipsLinksAttachedDuringTheWalkAndSurvivesOthersLeaving) {
  note d;
  link_handles late = held_probe("late");
  link_handles three = held_probe("3");
  link_handles two = held_probe("2", [&](probe&) { three->detach(); });
  link_handles one = held_probe("1", [&](probe&) { archived::attach(late.ptr(), &d); });
  for (const link_handles* k : {&one, &two, &three}) archived::attach(k->ptr(), &d);
  archived::delete_(d);
  EXPECT_EQ(events, (names{"deleted 1", "deleted 2"}));
  EXPECT_EQ(ring(d), (names{"1", "2", "late"}));
  for (const link_handles* k : {&one, &two, &late}) (*k)->detach();
}

TEST_F(Archived, AFailingLinkStopsTheDeleteWalkWithoutLeavingAMarker) {
  note d;
  std::vector<link_handles> keep;
  keep.push_back(held_probe("1"));
  keep.push_back(held_probe("2", [](probe&) { throw errors::status_error("busy"); }));
  keep.push_back(held_probe("3"));
  for (auto& k : keep) archived::attach(k.ptr(), &d);
  EXPECT_THROW(archived::delete_(d), errors::status_error);
  EXPECT_EQ(events, (names{"deleted 1", "deleted 2"}));
  EXPECT_EQ(ring(d), (names{"1", "2", "3"}));
  for (auto& k : keep) k->detach();
}

// Puts a deposit into the walk's temps.
class holder : public backward_link {
public:
  explicit holder(deposit* x) : x(x) {}
  void deleted(deposit_container& temps) override { temps.add(x, false); }
  void destroyed() override {}
  deposit* x;
};

TEST_F(Archived, TempsHoldDepositsUntilTheWalkEnds) {
  note d;
  archived::handles extra = archived::handles::ref(new note("kept"));
  link_handles h = link_handles::ref(new holder(extra.ptr()));
  link_handles checker = held_probe("checker", [&](probe&) { EXPECT_EQ(extra->use_count(), 2); });
  archived::attach(h.ptr(), &d);
  archived::attach(checker.ptr(), &d);
  archived::delete_(d);
  EXPECT_EQ(events, (names{"deleted checker"}));
  EXPECT_EQ(extra->use_count(), 1);  // temps gave its share back
  h->detach();
  checker->detach();
}

// A link that lets go of the deposit's last share while it is told of the deletion: the walk
// holds a share of its own, so it ends over a live ring, and the deposit dies after it,
// telling the links still attached that it is destroyed.
TEST_F(Archived, ADepositReleasedDuringItsDeleteWalkOutlivesTheWalk) {
  archived::handles d = archived::handles::ref(new note("last"));
  link_handles releasing = held_probe("releasing", [&](probe&) { d.invalidate(); });
  link_handles after = held_probe("after");
  archived::attach(releasing.ptr(), d.ptr());
  archived::attach(after.ptr(), d.ptr());
  archived::delete_(*d.ptr());
  EXPECT_FALSE(d.is_valid());
  EXPECT_EQ(events, (names{"deleted releasing", "deleted after", "destroyed releasing",
                           "destroyed after"}));
  EXPECT_EQ(releasing->object(), nullptr);
  EXPECT_EQ(after->object(), nullptr);
}

TEST_F(Archived, LinkPointerOrder) {
  probe a("a"), b("b");
  backward_link* low = &a < &b ? static_cast<backward_link*>(&a) : &b;
  backward_link* high = low == &a ? static_cast<backward_link*>(&b) : &a;
  EXPECT_FALSE(archived::less(nullptr, nullptr));
  EXPECT_TRUE(archived::less(nullptr, &a));
  EXPECT_FALSE(archived::less(&a, nullptr));
  EXPECT_TRUE(archived::less(low, high));
  EXPECT_FALSE(archived::less(high, low));
  EXPECT_EQ(archived::to_object_ptr(&a), &a);
}

TEST_F(Archived, FreeDestroysWhateverTheCount) {
  deposit* d = new note("x");
  archived::attach(new probe("p"), d);
  archived::free(d);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(events, (names{"destroyed p", "~p"}));
  deposit* shared = new note("y");
  shared->increment_count();
  EXPECT_THROW(archived::free(shared), errors::program_error);
  EXPECT_EQ(shared, nullptr);
}

// ---------------------------------------------------------------------------- registry

deposit* note_from_text(std::string_view source, std::size_t& pointer, std::string_view,
                        deposit_container&) {
  auto* n = new note(std::string(source.substr(pointer)));
  pointer = source.size();
  return n;
}
deposit* other_from_text(std::string_view, std::size_t&, std::string_view, deposit_container&) {
  return nullptr;
}
// Reads five octets, or none when `class_name` says so.
deposit* note_from_stream(textora::octet_stream& source, std::string_view class_name,
                          deposit_container&, archived::restore_context&) {
  std::uint8_t buffer[5];
  const std::size_t got = class_name == "empty stream" ? 0 : source.read(buffer);
  return new note(std::string(reinterpret_cast<const char*>(buffer), got));
}

TEST(ArchivedRegistry, RegistersOnceAndKeepsTheFirstEntry) {
  EXPECT_FALSE(archived::is_registered("Unit"));
  archived::register_class("Unit", &note_from_text);
  EXPECT_TRUE(archived::is_registered("Unit"));
  EXPECT_FALSE(archived::is_registered("unit"));
  EXPECT_NO_THROW(archived::register_class("Unit", &note_from_text));
  EXPECT_THROW(archived::register_class("Unit", &other_from_text), errors::name_error);
  EXPECT_THROW(archived::register_class("Unit", &note_from_stream), errors::name_error);
  deposit_set list;
  std::size_t pointer = 2;
  deposit* made = archived::create("..abc", pointer, "Unit", list);
  EXPECT_EQ(static_cast<note*>(made)->text, "abc");  // still the first constructor
  EXPECT_EQ(pointer, 5u);
  archived::free(made);
}

TEST(ArchivedRegistry, UnregisteredClassesAreNameErrors) {
  deposit_set list;
  std::size_t pointer = 1;
  EXPECT_THROW((void)archived::create("abc", pointer, "never registered", list),
               errors::name_error);
  EXPECT_EQ(pointer, 1u);
  unbounded_string_stream stream;
  archived::null_context context;
  EXPECT_THROW((void)archived::create(stream, "never registered", list, context),
               errors::name_error);
}

TEST(ArchivedRegistry, TextFormOverAStreamConstructorMovesByWhatItRead) {
  archived::register_class("five", &note_from_stream);
  archived::register_class("empty stream", &note_from_stream);
  deposit_set list;
  std::size_t pointer = 1;
  deposit* made = archived::create("x0123456789", pointer, "five", list);
  EXPECT_EQ(static_cast<note*>(made)->text, "01234");
  EXPECT_EQ(pointer, 6u);
  archived::free(made);
  made = archived::create("x0123456789", pointer, "empty stream", list);
  EXPECT_EQ(pointer, 6u);
  archived::free(made);
  pointer = 11;  // at the end: an empty stream
  made = archived::create("x0123456789", pointer, "empty stream", list);
  EXPECT_EQ(pointer, 11u);
  archived::free(made);
}

std::string stored(const note& n) {
  unbounded_string_stream stream;
  n.store(stream);
  return std::string(stream.unread());
}

TEST(ArchivedStore, DoublesTheBufferAndWritesTheStreamTextForm) {
  test_support::temp_dir dir;
  note big(std::string(1500, 'q').replace(0, 3, "abc"));
  const std::string data = stored(big);
  EXPECT_EQ(big.attempts, 2);  // 1024 failed, 2048 held it
  note empty;
  const std::string nothing = stored(empty);
  EXPECT_EQ(empty.attempts, 1);
  test_support::write_file(dir.path() / "big", data);
  test_support::write_file(dir.path() / "empty", nothing);
  const std::string out = test_support::python(dir, R"(
import struct, sys
for name in ('big', 'empty'):
    data = open(sys.argv[0].rsplit('/', 1)[0] + '/' + name, 'rb').read()
    first, last = struct.unpack('<ii', data[:8])
    body = data[8:]
    print(first, last, len(body), body[:4].decode(), body == b'abc' + b'q' * 1497)
)");
  EXPECT_EQ(out, "1 1500 1500 abcq True\n1 0 0  False\n");
}

TEST(ArchivedStore, OtherFailuresWriteNothing) {
  note failing("abc");
  failing.fail = true;
  unbounded_string_stream stream;
  EXPECT_THROW(failing.store(stream), errors::data_error);
  EXPECT_EQ(stream.get_size(), 0u);
}

TEST(ArchivedStore, StreamFormReadBackThroughATextConstructor) {
  archived::register_class("note", &note_from_text);
  deposit_set list;
  archived::null_context context;
  note n("hello, deposit");
  unbounded_string_stream stream;
  n.store(stream);
  deposit* made = archived::create(stream, "note", list, context);
  EXPECT_EQ(static_cast<note*>(made)->text, "hello, deposit");
  archived::free(made);

  const auto form = [](std::int32_t first, std::int32_t last, std::string body) {
    std::string out;
    for (std::int32_t v : {first, last})
      for (int s = 0; s < 32; s += 8) out += static_cast<char>(static_cast<std::uint32_t>(v) >> s);
    return out + body;
  };
  struct Case {
    std::string data;
    const char* kind;
  };
  const Case cases[] = {
      {form(1, 5, "abc"), "end_error"},
      {form(1, 5, "").substr(0, 6), "end_error"},
      {form(0, 2, "abc"), "constraint_error"},
      {form(-3, 2, "abcdef"), "constraint_error"},
      {form(1, 2147483647, "abc"), "end_error"},
      {form(5, 4, ""), nullptr},
      {form(3, 5, "xyz"), nullptr},
  };
  for (const Case& c : cases) {
    unbounded_string_stream input;
    input.write(textora::as_octets(c.data));
    try {
      deposit* d = archived::create(input, "note", list, context);
      EXPECT_EQ(c.kind, nullptr);
      archived::free(d);
    } catch (const errors::error& failure) {
      ASSERT_NE(c.kind, nullptr);
      EXPECT_STREQ(failure.kind(), c.kind);
    }
  }
}

}  // namespace
